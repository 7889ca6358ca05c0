// What the sources of a run cost an offline batch of a million list lines, and what `diff`
// of two runs of that size costs against the batch that made one of them.
//   batch: the list parsed, every address through the decoded view of a full-size City
//     database and analysed, the IP CSV, the cluster CSV and the rows (batch --rows);
//   sources: the databases as sources (their SHA-256 taken once per file; the decoded view
//     takes the same digest for its cache name, so a batch that uses the view pays it once),
//     the exit list, and the registry status and fetch time each row now carries;
//   diff: the rows of the batch against a second run with one row in 50 changed, one in 1000
//     gone and as many new, through the same code as `tarvelin-cli diff`.
// Environment (scripts/bench.sh sets them): TARVELIN_BENCH_CITY, the City database;
// TARVELIN_BENCH_VIEW_CACHE, the folder the decoded view is kept in.
// Argument: the number of list lines (default 1000000).
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "address_list.h"
#include "analysis_engine/analysis_engine.h"
#include "common/json_text.h"
#include "common/sha256.h"
#include "export/batch_list.h"
#include "export/batch_run.h"
#include "export/run_diff.h"
#include "export/sources.h"
#include "geo/decoded_view.h"
#include "geo/geoip_engine.h"

namespace {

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

// The second run: every 50th row with another rating, every 1000th gone, as many new ones.
std::string changed_run(const std::string& rows) {
    std::string out;
    out.reserve(rows.size());
    std::size_t number = 0;
    std::size_t start = 0;
    while (start < rows.size()) {
        const std::size_t end = rows.find('\n', start);
        std::string line = rows.substr(start, end - start);
        start = end == std::string::npos ? rows.size() : end + 1;
        ++number;
        if (number % 1000 == 0) {
            out += "{\"ip\":\"198.18." + std::to_string(number / 256000) + "." +
                   std::to_string((number / 1000) % 256) +
                   "\",\"geo_country\":\"\",\"asn\":null,\"asn_org\":\"\",\"asn_country\":\"\","
                   "\"rir_country\":\"\",\"best_cidr\":\"\",\"lat\":null,\"lon\":null,"
                   "\"confidence_rating\":\"LOW\",\"tor_flags\":[]}\n";
            continue;
        }
        if (number % 50 == 0) {
            const auto at = line.find("\"confidence_rating\":\"");
            if (at != std::string::npos) line.insert(at + 21, "X");
        }
        out += line;
        out += '\n';
    }
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    const std::size_t count = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1'000'000;
    const char* city = std::getenv("TARVELIN_BENCH_CITY");
    tarvelin::GeoIPEngine geo;
    if (city == nullptr || geo.set_paths(city, "", "") || geo.metadata().empty()) {
        std::fprintf(stderr, "provenance_bench: set TARVELIN_BENCH_CITY to a City database\n");
        return 1;
    }
    const char* cache_env = std::getenv("TARVELIN_BENCH_VIEW_CACHE");
    tarvelin::GeoViewOptions view_options;
    view_options.cache_dir = cache_env != nullptr ? cache_env : "";
    view_options.use_cache = cache_env != nullptr;
    const tarvelin::AnalysisEngine analysis("/nonexistent-assets");
    const std::string text = tarvelin::bench::list_text(count);

    // The file's digest alone (what the first run of a process pays for it, shared with the
    // decoded view's cache name).
    std::string digest;
    const Figure hash = timed([&] { digest = *tarvelin::sha256_file_hex(city); });

    // The batch as `batch --no-rdap --rows` runs it: view opened (from the cache), lookups,
    // analysis, both CSVs and the rows, with the sources of the run.
    std::string rows;
    std::size_t addresses = 0;
    tarvelin::ValueTree sources;
    Figure sources_part;
    const Figure batch = timed([&] {
        const std::shared_ptr<const tarvelin::GeoDecodedView> view =
            tarvelin::GeoDecodedView::open(geo, view_options);
        sources_part = timed([&] {
            sources = tarvelin::sources_value(
                tarvelin::database_sources_value(geo.database_sources(), std::time(nullptr)),
                tarvelin::registry_not_asked_value(),
                tarvelin::whois_source_value(false, false, "", ""),
                tarvelin::exit_list_source_value(analysis));
        });
        const std::vector<std::string> ips = tarvelin::parse_batch_list(text);
        addresses = ips.size();
        tarvelin::BatchAccumulator acc(analysis, tarvelin::BatchAccumulator::Rows::Keep,
                                       tarvelin::BatchAccumulator::Summary::Skip);
        tarvelin::run_batch_lookups(ips, tarvelin::BatchSources{geo, nullptr, analysis, view.get()},
                                    acc);
        const std::string ip_csv = acc.take_ip_csv();
        const std::string clusters = acc.cluster_csv();
        rows = acc.rows_jsonl();
    });

    // What the two members the rows now carry cost: each row's line made with and without
    // them (the line without them is the earlier rows format).
    std::vector<tarvelin::ValueTree> values;
    {
        std::size_t start = 0;
        values.reserve(addresses);
        while (start < rows.size()) {
            const std::size_t end = rows.find('\n', start);
            tarvelin::ValueTree v = tarvelin::ValueTree::parse(rows.substr(start, end - start));
            v.erase("registry_status");
            v.erase("registry_fetched_at");
            values.push_back(std::move(v));
            start = end + 1;
        }
    }
    std::size_t sink = 0;
    const Figure plain_rows = timed([&] {
        for (const auto& v : values) sink += tarvelin::compact_json(v).size();
    });
    // As BatchAccumulator::rows_jsonl writes them: appended to each row's line.
    const Figure noted_rows = timed([&] {
        for (const auto& v : values) {
            std::string line = tarvelin::compact_json(v);
            line.pop_back();
            line += ",\"registry_status\":\"not asked\",\"registry_fetched_at\":null}";
            sink += line.size();
        }
    });
    const double members_cpu = std::max(0.0, noted_rows.cpu - plain_rows.cpu);

    // diff of the batch's rows against a changed run of the same size.
    const std::string other = changed_run(rows);
    std::size_t changes = 0;
    tarvelin::RunTextsDiff result;
    const Figure diff = timed([&] {
        result = tarvelin::diff_run_texts(rows, other,
                                          [&changes](const tarvelin::RunChange&) { ++changes; });
    });
    if (!result.error.empty()) {
        std::fprintf(stderr, "provenance_bench: %s\n", result.error.c_str());
        return 1;
    }

    std::printf("%zu list lines, %zu addresses, rows %.1f MB; City SHA-256 %.16s...\n", count,
                addresses, static_cast<double>(rows.size()) / 1e6, digest.c_str());
    std::printf("%-52s %10s %10s\n", "", "cpu s", "wall s");
    std::printf("%-52s %10.2f %10.2f\n", "offline batch with --rows and its sources", batch.cpu,
                batch.wall);
    std::printf("%-52s %10.3f %10.3f\n", "  of which the sources (databases, exit list)",
                sources_part.cpu, sources_part.wall);
    std::printf("%-52s %10.3f %10s\n", "  of which the rows' registry status and time", members_cpu,
                "-");
    std::printf("%-52s %10.3f %10.3f\n", "SHA-256 of the City file (once; the view's too)",
                hash.cpu, hash.wall);
    std::printf("%-52s %10.2f %10.2f  (%zu changes)\n", "diff of two runs of that size", diff.cpu,
                diff.wall, changes);
    const double before = batch.cpu - sources_part.cpu - members_cpu;
    const double added = (sources_part.cpu + members_cpu) / before;
    const double added_with_hash = (sources_part.cpu + members_cpu + hash.cpu) / before;
    std::printf("%-52s %9.1f%%   goal <= 5%%  %s\n", "sources added to the batch (cpu)",
                added * 100, added <= 0.05 ? "met" : "MISSED");
    std::printf("%-52s %9.1f%%   (the digest is the view's own)\n",
                "  counting the digest as if it were new", added_with_hash * 100);
    std::printf("%-52s %9.2fx   goal <= 1.0x  %s\n", "diff / batch (cpu)", diff.cpu / batch.cpu,
                diff.cpu <= batch.cpu ? "met" : "MISSED");
    return sink == 0 ? 1 : 0;
}
