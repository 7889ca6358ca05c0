// An offline batch of a million addresses on a full-size City database, against the bare
// GeoIPEngine::lookup loop over the same addresses: the list parsed from its text, every
// address looked up and analysed with the RDAP summary empty (what a failed RDAP answer
// contributes), the IP CSV, the clustering and the cluster CSV. Also the peak resident memory
// that the run adds, against the size of the IP CSV it produces.
//
// Environment (scripts/bench.sh sets it): TARVELIN_BENCH_CITY, the City database.
// Argument: the number of addresses (default 1000000).
#include <sys/resource.h>
#include <time.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "address_list.h"
#include "analysis_engine/analysis_engine.h"
#include "export/batch_list.h"
#include "export/batch_run.h"
#include "export/map_svg.h"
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

    // The bare loop first, over the addresses the list gives, which also warms the file.
    const std::vector<std::string> ips = tarvelin::parse_batch_list(text);
    std::size_t found = 0;
    const Figure bare = timed([&] {
        for (const std::string& ip : ips) found += geo.lookup(ip).details.contains("city");
    });

    // The batch, from the list text to both CSV texts; peak memory counted from here.
    const std::int64_t rss_before = status_kib("VmRSS");
    const bool peak_known = reset_peak_rss();
    std::size_t ip_csv_bytes = 0;
    std::size_t cluster_csv_bytes = 0;
    tarvelin::BatchSummary summary;
    Figure summary_end;
    std::size_t svg_bytes = 0;
    const Figure batch = timed([&] {
        const std::vector<std::string> parsed = tarvelin::parse_batch_list(text);
        tarvelin::BatchAccumulator acc(analysis, tarvelin::BatchAccumulator::Rows::Drop);
        tarvelin::run_batch_lookups(parsed, tarvelin::BatchSources{geo, nullptr, analysis}, acc);
        // As the window does: the IP CSV text is taken before the clusters are formed.
        const std::string ip_csv = acc.take_ip_csv();
        const std::string clusters = acc.cluster_csv();
        ip_csv_bytes = ip_csv.size();
        cluster_csv_bytes = clusters.size();
        // The end of the summary (sorting what was counted) and the SVG map, as the batch's
        // worker makes them for the window and for batch --map.
        summary_end = timed([&] {
            summary = acc.summary();
            svg_bytes = tarvelin::world_map_svg(summary).size();
        });
    });
    const std::int64_t peak_growth_kib = status_kib("VmHWM") - rss_before;

    // The summary and the map of the same batch: the counting that the batch does as it goes
    // (the same batch timed again without it), then the sorting at its end and the SVG map.
    const Figure uncounted = timed([&] {
        const std::vector<std::string> parsed = tarvelin::parse_batch_list(text);
        tarvelin::BatchAccumulator acc(analysis, tarvelin::BatchAccumulator::Rows::Drop,
                                       tarvelin::BatchAccumulator::Summary::Skip);
        tarvelin::run_batch_lookups(parsed, tarvelin::BatchSources{geo, nullptr, analysis}, acc);
        const std::string ip_csv = acc.take_ip_csv();
        const std::string clusters = acc.cluster_csv();
    });

    std::printf(
        "%zu list lines, %zu addresses (%zu found in City), IP CSV %.1f MB, cluster CSV "
        "%.1f MB\n",
        count, ips.size(), found, static_cast<double>(ip_csv_bytes) / 1e6,
        static_cast<double>(cluster_csv_bytes) / 1e6);
    std::printf("%-44s %10s %10s\n", "", "cpu s", "wall s");
    std::printf("%-44s %10.2f %10.2f\n", "bare GeoIPEngine::lookup loop", bare.cpu, bare.wall);
    std::printf("%-44s %10.2f %10.2f\n", "offline batch (parse, lookups, analysis, CSVs)",
                batch.cpu, batch.wall);
    const double ratio = batch.cpu / bare.cpu;
    std::printf("%-44s %9.2fx   goal <= 2.0x  %s\n", "batch / bare loop (cpu)", ratio,
                ratio <= 2.0 ? "met" : "MISSED");
    // What the summary adds: the counting (batch with it minus batch without it) and its end.
    const double counting = batch.cpu - summary_end.cpu - uncounted.cpu;
    std::printf("%-44s %10.2f %10.2f\n", "summary end + SVG map (part of the batch)",
                summary_end.cpu, summary_end.wall);
    std::printf("%-44s %10.2f %10.2f\n", "offline batch without the summary's counting",
                uncounted.cpu, uncounted.wall);
    std::printf("summary: %zu located of %zu, %zu places, %zu countries, SVG %.1f MB\n",
                summary.located, summary.addresses, summary.dots.size(), summary.countries.size(),
                static_cast<double>(svg_bytes) / 1e6);
    const double share = 100.0 * (counting + summary_end.cpu) / uncounted.cpu;
    std::printf("%-44s %9.1f%%   goal <= 10%%  %s\n", "summary + map / batch without them (cpu)",
                share, share <= 10.0 ? "met" : "MISSED");
    if (peak_known) {
        const double mem_ratio =
            static_cast<double>(peak_growth_kib) * 1024.0 / static_cast<double>(ip_csv_bytes);
        std::printf("%-44s %10.1f MB\n", "peak resident memory added by the batch",
                    static_cast<double>(peak_growth_kib) / 1024.0);
        std::printf("%-44s %9.2fx   goal <= 3.0x  %s\n", "peak memory / IP CSV size", mem_ratio,
                    mem_ratio <= 3.0 ? "met" : "MISSED");
    }
    return 0;
}
