// Throughput of the interpretation layer: analyze_ip on records shaped as the GeoIP and
// registry engines make them, and cluster_asn over a batch of a million rows with the peak
// memory that clustering adds per row.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "analysis_engine/analysis_engine.h"
#include "analysis_engine/cluster_builder.h"
#include "process_memory.h"

namespace {

using tarvelin::bench::reset_peak_rss;
using tarvelin::bench::status_kib;

using tarvelin::AnalysisEngine;
using tarvelin::BatchRow;
using tarvelin::ValueTree;

const char* const COUNTRIES[] = {"US", "DE", "FR", "GB", "NL", "JP", "BR", "IN", "CA", "AU",
                                 "SE", "PL", "IT", "ES", "SG", "KR", "RU", "ZA", "CH", "FI"};
const char* const ORGS[] = {"Deutsche Telekom AG",
                            "Comcast Cable Communications, LLC",
                            "Hetzner Online GmbH",
                            "GOOGLE",
                            "Orange S.A.",
                            "AMAZON-02",
                            "Telefonica de Espana SAU",
                            "OVH SAS",
                            "Vodafone GmbH",
                            "Korea Telecom"};

std::string v4(std::uint32_t n) {
    return std::to_string((n >> 24) & 0xFF) + "." + std::to_string((n >> 16) & 0xFF) + "." +
           std::to_string((n >> 8) & 0xFF) + "." + std::to_string(n & 0xFF);
}

// A City answer with traits and an ASN answer, as the GeoIP engine builds its details record.
ValueTree geo_record(const std::string& ip, int i) {
    const char* country = COUNTRIES[i % 20];
    return {{"ip", ip},
            {"city",
             {{"country", "Somewhere"},
              {"country_iso", country},
              {"subdivision", "Region"},
              {"subdivision_iso", "RG"},
              {"city", "Town"},
              {"postal", "12345"},
              {"location",
               {{"latitude", 52.52},
                {"longitude", 13.405},
                {"time_zone", "Europe/Berlin"},
                {"accuracy_radius_km", 20}}},
              {"traits",
               {{"is_anonymous_proxy", i % 17 == 0},
                {"is_satellite_provider", false},
                {"is_legitimate_proxy", false},
                {"autonomous_system_number", 3320 + i},
                {"autonomous_system_organization", ORGS[i % 10]}}}}},
            {"asn", {{"asn", 3320 + i}, {"org", ORGS[i % 10]}, {"network", ip + "/24"}}}};
}

// An RDAP summary with three nets, as the registry engine builds it.
ValueTree rdap_record(const std::string& ip, int i) {
    static const std::int64_t asns[] = {3320, 7922, 24940, 15169, 3215, 16509, 3352, 16276};
    ValueTree nets = ValueTree::array();
    for (int n = 0; n < 3; ++n) {
        nets.push_back(
            {{"name", "NET-" + std::to_string(n)},
             {"handle", "H-" + std::to_string(i)},
             {"cidr", n == 0 ? ip + "/24" : "10.0.0.0/8"},
             {"range", "10.0.0.0 - 10.255.255.255"},
             {"description", "Example network"},
             {"country", n == 0 ? ValueTree(nullptr) : ValueTree(COUNTRIES[(i + n) % 20])},
             {"created", "2001-01-01T00:00:00Z"},
             {"updated", "2020-01-01T00:00:00Z"}});
    }
    return {{"query",
             {{"ip", ip},
              {"asn_registry", "ripencc"},
              {"asn", std::to_string(asns[i % 8])},
              {"asn_cidr", ip + "/24"},
              {"asn_country_code", COUNTRIES[(i + 1) % 20]},
              {"asn_date", "2001-01-01"},
              {"asn_description", std::string(ORGS[i % 10]) + ", " + COUNTRIES[(i + 1) % 20]}}},
            {"nets", nets},
            {"best_cidr", ip + "/24"},
            {"contacts", ValueTree::array()}};
}

void BM_AnalyzeIp(benchmark::State& state) {
    const AnalysisEngine engine("/nonexistent-assets");
    struct Input {
        std::string ip;
        ValueTree geo, rdap;
    };
    std::vector<Input> inputs;
    for (int i = 0; i < 64; ++i) {
        const std::string ip = v4(0xC6336400u + static_cast<std::uint32_t>(i) * 977u);
        inputs.push_back({ip, geo_record(ip, i), rdap_record(ip, i)});
    }
    std::size_t next = 0;
    for (auto _ : state) {
        const Input& in = inputs[next++ & 63];
        benchmark::DoNotOptimize(engine.analyze_ip(in.ip, in.geo, in.rdap));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_AnalyzeIp);

// Rows of a batch: `count` rows over `systems` autonomous systems (70 000 is about every AS
// that announces addresses; a million is a stress case), a third of them with the AS number as
// text, a few without one; the GeoIP country is the AS's own for four rows in five and one
// of twenty at random for the fifth, so larger clusters have many.
std::vector<BatchRow> batch_rows(std::size_t count, std::size_t systems) {
    std::vector<BatchRow> rows;
    rows.reserve(count);
    std::uint64_t seed = 88172645463325252ull;
    for (std::size_t i = 0; i < count; ++i) {
        seed ^= seed << 13;
        seed ^= seed >> 7;
        seed ^= seed << 17;
        const std::size_t as_index = seed % systems;
        BatchRow row;
        row.ip = v4(static_cast<std::uint32_t>(seed >> 20));
        // Mostly the AS's own country, as GeoIP answers are; now and then another one.
        row.geo_country = COUNTRIES[(seed >> 8) % 5 == 0 ? (seed >> 16) % 20 : as_index % 20];
        if (i % 97 == 0) {
            row.asn = std::monostate{};
        } else if (i % 3 == 0) {
            row.asn = std::to_string(1000 + as_index);
        } else {
            row.asn = static_cast<std::int64_t>(1000 + as_index);
        }
        row.asn_org = ORGS[as_index % 10];
        row.asn_country = COUNTRIES[as_index % 20];
        row.rir_country = COUNTRIES[(as_index + (seed >> 40) % 2) % 20];
        row.best_cidr = v4(static_cast<std::uint32_t>(seed >> 20) & 0xFFFFFF00u) + "/24";
        rows.push_back(std::move(row));
    }
    return rows;
}

void BM_ClusterAsn(benchmark::State& state) {
    const AnalysisEngine engine("/nonexistent-assets");
    const auto count = static_cast<std::size_t>(state.range(0));
    const auto systems = static_cast<std::size_t>(state.range(1));

    ::malloc_trim(0);
    const std::int64_t before_rows = status_kib("VmRSS");
    const std::vector<BatchRow> rows = batch_rows(count, systems);
    const std::int64_t after_rows = status_kib("VmRSS");

    // The peak that one call adds on top of its input, measured once outside the timed loop.
    ::malloc_trim(0);
    double peak_growth_per_row = -1;
    if (reset_peak_rss()) {
        const std::int64_t start = status_kib("VmRSS");
        benchmark::DoNotOptimize(engine.cluster_asn(rows));
        peak_growth_per_row = static_cast<double>(status_kib("VmHWM") - start) * 1024.0 / count;
    }

    std::size_t clusters = 0;
    for (auto _ : state) {
        const auto result = engine.cluster_asn(rows);
        clusters = result.size();
        benchmark::DoNotOptimize(result.data());
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(count));
    state.counters["clusters"] = static_cast<double>(clusters);
    state.counters["peak_rss_growth_B_per_row"] = peak_growth_per_row;
    state.counters["input_rss_B_per_row"] =
        static_cast<double>(after_rows - before_rows) * 1024.0 / count;
}
BENCHMARK(BM_ClusterAsn)
    ->Args({250'000, 5'000})
    ->Args({1'000'000, 5'000})
    ->Args({1'000'000, 70'000})
    ->Args({1'000'000, 1'000'000})  // about 628 000 distinct ASes
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

// The same rows fed one at a time, as a batch run feeds them while it looks addresses up: the
// builder copies what it keeps, since the rows are not kept.
void BM_ClusterBuilderRowByRow(benchmark::State& state) {
    const auto count = static_cast<std::size_t>(state.range(0));
    const auto systems = static_cast<std::size_t>(state.range(1));
    const std::vector<BatchRow> rows = batch_rows(count, systems);
    std::size_t clusters = 0;
    for (auto _ : state) {
        tarvelin::AsnClusterBuilder builder;
        for (const BatchRow& row : rows) builder.add(row);
        const auto result = builder.clusters();
        clusters = result.size();
        benchmark::DoNotOptimize(result.data());
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(count));
    state.counters["clusters"] = static_cast<double>(clusters);
}
BENCHMARK(BM_ClusterBuilderRowByRow)
    ->Args({1'000'000, 70'000})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
