// An offline batch of a million addresses on a full-size City database, against the bare
// GeoIPEngine::lookup loop over the same addresses: the list parsed from its text, every
// address looked up and analysed with the RDAP summary empty (what a failed RDAP answer
// contributes), the IP CSV, the clustering and the cluster CSV. Also the peak resident memory
// that the run adds, against the size of the IP CSV it produces.
//
// Then the same batch through the decoded view of the database (before / after), against the
// view's bare loop (its find and the fields a row reads of the answer: the batch builds no
// details record), the view's build time on every core, its size against the file's, and the
// start of a run that maps it from the cache.
//
// Environment (scripts/bench.sh sets them): TARVELIN_BENCH_CITY, the City database;
// TARVELIN_BENCH_VIEW_CACHE, the folder the view is kept in.
// Argument: the number of addresses (default 1000000).
#include <sys/resource.h>
#include <time.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "address_list.h"
#include "analysis_engine/analysis_engine.h"
#include "export/batch_list.h"
#include "export/batch_run.h"
#include "export/map_svg.h"
#include "geo/decoded_view.h"
#include "geo/geo_fields.h"
#include "geo/geoip_engine.h"
#include "process_memory.h"

namespace {

using tarvelin::bench::list_text;
using tarvelin::bench::reset_peak_rss;
using tarvelin::bench::status_kib;

double cpu_seconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

double wall_seconds() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

struct Figure {
    double cpu = 0;
    double wall = 0;
};

template <typename F>
Figure timed(F&& work) {
    const double c = cpu_seconds();
    const double w = wall_seconds();
    work();
    return {cpu_seconds() - c, wall_seconds() - w};
}

}  // namespace

int main(int argc, char** argv) {
    const std::size_t count = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1'000'000;
    const char* city = std::getenv("TARVELIN_BENCH_CITY");
    tarvelin::GeoIPEngine geo;
    if (city == nullptr || geo.set_paths(city, "", "") || geo.metadata().empty()) {
        std::fprintf(stderr, "batch_bench: set TARVELIN_BENCH_CITY to a City database\n");
        return 1;
    }
    const tarvelin::AnalysisEngine analysis("/nonexistent-assets");
    const std::string text = list_text(count);
    const char* cache_env = std::getenv("TARVELIN_BENCH_VIEW_CACHE");
    const std::string view_cache = cache_env != nullptr ? cache_env : "";

    // The decoded view of the City database: built on every core without the cache (its
    // processor time counts every thread), then written to the cache and mapped from it by a
    // fresh engine, as the next run starts.
    std::shared_ptr<const tarvelin::GeoDecodedView> view;
    const Figure build = timed([&] {
        tarvelin::GeoViewOptions options;
        options.use_cache = false;
        view = tarvelin::GeoDecodedView::open(geo, options);
    });
    if (!view) {
        std::fprintf(stderr, "batch_bench: no decoded view of the City database\n");
        return 1;
    }
    tarvelin::GeoViewOptions cached;
    cached.cache_dir = view_cache;
    cached.use_cache = !view_cache.empty();
    tarvelin::GeoDecodedView::open(geo, cached);  // writes it when the cache lacks it
    tarvelin::GeoIPEngine fresh;
    std::shared_ptr<const tarvelin::GeoDecodedView> mapped;
    const Figure open_engine = timed([&] { fresh.set_paths(city, "", ""); });
    const Figure open_view = timed([&] { mapped = tarvelin::GeoDecodedView::open(fresh, cached); });
    const bool from_cache = mapped && mapped->sources().at(0).from_cache;
    const double file_bytes = static_cast<double>(std::filesystem::file_size(city));

    // The bare loops first, over the addresses the list gives, which also warms the file.
    const std::vector<std::string> ips = tarvelin::parse_batch_list(text);
    std::size_t found = 0;
    const Figure bare = timed([&] {
        for (const std::string& ip : ips) found += geo.lookup(ip).details.contains("city");
    });
    std::size_t view_found = 0;
    const Figure bare_view_details = timed([&] {
        for (const std::string& ip : ips) view_found += view->lookup(ip).details.contains("city");
    });
    // The batch through the view builds no details record: its bare loop is the view's find
    // and the fields a row reads of the answer, timed in turn with the batches below.
    std::size_t fields_found = 0;
    const auto bare_view_loop = [&] {
        fields_found = 0;
        for (const std::string& ip : ips) {
            const std::optional<tarvelin::IpAddress> address = tarvelin::parse_ip_address(ip);
            const tarvelin::GeoFields fields = tarvelin::geo_fields(*view, view->find(*address));
            fields_found += !fields.country_iso.empty() + !fields.latitude.text().empty();
        }
    };

    // One batch, from the list text to both CSV texts.
    const auto run = [&](const tarvelin::GeoDecodedView* geo_view,
                         tarvelin::BatchAccumulator::Summary counting) {
        const tarvelin::BatchList list = tarvelin::read_batch_list(text);
        tarvelin::BatchAccumulator acc(analysis, tarvelin::BatchAccumulator::Rows::Drop, counting);
        tarvelin::run_batch_lookups(
            list.ips, tarvelin::BatchSources{geo, nullptr, analysis, geo_view, 1, &list.ipv4}, acc);
        return acc;
    };

    // The batch through the tree walk (as it ran before the view), through the view, and
    // through the view without the summary's counting (below), taking turns three times with
    // the view's bare loop so that other work on the machine falls on all four; the fastest of
    // each counts.
    const auto faster = [](Figure& best, const Figure& f) {
        if (best.cpu == 0 || f.cpu < best.cpu) best = f;
    };
    Figure bare_view;
    Figure walked;
    Figure batch;
    Figure uncounted;
    // Peak memory counted from the first batch through the view.
    std::int64_t rss_before = 0;
    bool peak_known = false;
    std::int64_t peak_growth_kib = 0;
    std::size_t ip_csv_bytes = 0;
    std::size_t cluster_csv_bytes = 0;
    tarvelin::BatchSummary summary;
    Figure summary_end;
    std::size_t svg_bytes = 0;
    for (int round = 0; round < 3; ++round) {
        faster(bare_view, timed(bare_view_loop));
        faster(walked, timed([&] {
                   auto acc = run(nullptr, tarvelin::BatchAccumulator::Summary::Count);
                   const std::string ip_csv = acc.take_ip_csv();
                   const std::string clusters = acc.cluster_csv();
               }));

        if (round == 0) {
            rss_before = status_kib("VmRSS");
            peak_known = reset_peak_rss();
        }
        Figure end;
        faster(batch, timed([&] {
                   auto acc = run(view.get(), tarvelin::BatchAccumulator::Summary::Count);
                   // As the window does: the IP CSV text is taken before the clusters are formed.
                   const std::string ip_csv = acc.take_ip_csv();
                   const std::string clusters = acc.cluster_csv();
                   ip_csv_bytes = ip_csv.size();
                   cluster_csv_bytes = clusters.size();
                   // The end of the summary (sorting what was counted) and the SVG map, as the
                   // batch's worker makes them for the window and for batch --map.
                   end = timed([&] {
                       summary = acc.summary();
                       svg_bytes = tarvelin::world_map_svg(summary).size();
                   });
               }));
        faster(summary_end, end);
        if (round == 0) peak_growth_kib = status_kib("VmHWM") - rss_before;

        // The summary and the map of the same batch: the counting that the batch does as it
        // goes (the same batch timed without it), then the sorting at its end and the SVG map.
        faster(uncounted, timed([&] {
                   auto acc = run(view.get(), tarvelin::BatchAccumulator::Summary::Skip);
                   const std::string ip_csv = acc.take_ip_csv();
                   const std::string clusters = acc.cluster_csv();
               }));
    }

    std::printf(
        "%zu list lines, %zu addresses (%zu found in City, %zu through the view), IP CSV %.1f "
        "MB, cluster CSV %.1f MB\n",
        count, ips.size(), found, view_found, static_cast<double>(ip_csv_bytes) / 1e6,
        static_cast<double>(cluster_csv_bytes) / 1e6);
    std::printf("%-44s %10s %10s\n", "", "cpu s", "wall s");
    std::printf("%-44s %10.2f %10.2f\n", "decoded view built (every core, no cache)", build.cpu,
                build.wall);
    std::printf("%-44s %10.3f %10.3f\n", "City database opened (fresh engine)", open_engine.cpu,
                open_engine.wall);
    std::printf("%-44s %10.3f %10.3f  %s\n", "decoded view opened from the cache", open_view.cpu,
                open_view.wall, from_cache ? "" : "(NOT from the cache)");
    std::printf("%-44s %10.2f %10.2f\n", "bare GeoIPEngine::lookup loop", bare.cpu, bare.wall);
    std::printf("%-44s %10.2f %10.2f\n", "bare decoded view lookup loop (details)",
                bare_view_details.cpu, bare_view_details.wall);
    std::printf("%-44s %10.3f %10.3f  (%zu fields)\n", "bare decoded view find + row's fields",
                bare_view.cpu, bare_view.wall, fields_found);
    std::printf("%-44s %10.2f %10.2f\n", "offline batch, tree walk (before)", walked.cpu,
                walked.wall);
    std::printf("%-44s %10.3f %10.3f\n", "offline batch, decoded view (after)", batch.cpu,
                batch.wall);
    const auto goal = [](const char* label, double value, const char* unit, const char* sign,
                         double target, bool met) {
        std::printf("%-44s %9.2f%s   goal %s %.1f%s  %s\n", label, value, unit, sign, target, unit,
                    met ? "met" : "MISSED");
    };
    goal("view build (cpu s, full City)", build.cpu, "s", "<=", 3.0, build.cpu <= 3.0);
    goal("start with the view cached (wall ms)", (open_engine.wall + open_view.wall) * 1e3, "ms",
         "<", 100.0, from_cache && open_engine.wall + open_view.wall < 0.1);
    const double memory = static_cast<double>(view->size_bytes()) / file_bytes;
    std::printf("%-44s %10.1f MB (file %.1f MB)\n", "decoded view size",
                static_cast<double>(view->size_bytes()) / 1e6, file_bytes / 1e6);
    goal("view memory / database file", memory, "x", "<=", 2.0, memory <= 2.0);
    const double speedup = walked.cpu / batch.cpu;
    goal("offline batch before / after (cpu, 1 core)", speedup, "x", ">=", 4.0, speedup >= 4.0);
    std::printf("%-44s %10.0f lines/s\n", "offline batch through the view (cpu)",
                static_cast<double>(count) / batch.cpu);
    const double walk_ratio = walked.cpu / bare.cpu;
    std::printf("%-44s %9.2fx   (tree walk, for reference)\n", "batch / bare loop, tree walk (cpu)",
                walk_ratio);
    const double ratio = batch.cpu / bare_view.cpu;
    goal("batch / bare find + fields, view (cpu)", ratio, "x", "<=", 2.0, ratio <= 2.0);
    // What the summary adds: the counting (batch with it minus batch without it) and its end.
    const double counting = batch.cpu - summary_end.cpu - uncounted.cpu;
    std::printf("%-44s %10.3f %10.3f\n", "summary end + SVG map (part of the batch)",
                summary_end.cpu, summary_end.wall);
    std::printf("%-44s %10.3f %10.3f\n", "offline batch without the summary's counting",
                uncounted.cpu, uncounted.wall);
    std::printf("%-44s %10.3f\n", "the summary's counting (the difference)", counting);
    std::printf("summary: %zu located of %zu, %zu places, %zu countries, SVG %.1f MB\n",
                summary.located, summary.addresses, summary.dots.size(), summary.countries.size(),
                static_cast<double>(svg_bytes) / 1e6);
    const double share = 100.0 * (counting + summary_end.cpu) / uncounted.cpu;
    goal("summary + map / batch without them (cpu)", share, "%", "<=", 10.0, share <= 10.0);
    if (peak_known) {
        const double mem_ratio =
            static_cast<double>(peak_growth_kib) * 1024.0 / static_cast<double>(ip_csv_bytes);
        std::printf("%-44s %10.1f MB\n", "peak resident memory added by the batch",
                    static_cast<double>(peak_growth_kib) / 1024.0);
        goal("peak memory / IP CSV size", mem_ratio, "x", "<=", 3.0, mem_ratio <= 3.0);
    }
    return 0;
}
