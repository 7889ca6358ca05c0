// GeoIP lookups on a full-size City database: GeoIPEngine::lookup against a plain loop over
// libmaxminddb that reads the same fields with one MMDB_aget_value per data path (the floor).
// Both read the same addresses, in the same order, as text.
//
// A third figure looks up the same addresses in a file of the flat city layout that holds the
// City database's networks for those addresses (written by bench/write_flat_city.pl).
//
// Three more go through the decoded view of the City database (geo/decoded_view.h), kept in
// TARVELIN_BENCH_VIEW_CACHE: the parsed address's range and record with the City object's
// texts read out of it (what a batch row takes), one address at a time and over the list with
// the addresses ahead read ahead as a batch does, and the whole details record as
// GeoIPEngine::lookup gives it.
//
// Environment (scripts/bench.sh sets them):
//   TARVELIN_BENCH_CITY       path of the City database
//   TARVELIN_BENCH_FLAT_CITY  path of the flat city file
//   TARVELIN_BENCH_ADDRESSES  a file of addresses, one per line
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <maxminddb.h>
#include <netinet/in.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "common/address.h"
#include "export/view_read_ahead.h"
#include "geo/decoded_view.h"
#include "geo/geoip_engine.h"

namespace {

std::string env(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

const std::vector<std::string>& addresses() {
    static const std::vector<std::string> list = [] {
        std::vector<std::string> out;
        std::ifstream in(env("TARVELIN_BENCH_ADDRESSES"));
        for (std::string line; std::getline(in, line);) {
            if (!line.empty()) out.push_back(line);
        }
        return out;
    }();
    return list;
}

void lookup_loop(benchmark::State& state, const char* variable) {
    const auto& ips = addresses();
    tarvelin::GeoIPEngine engine;
    const auto failure = engine.set_paths(env(variable), "", "");
    if (ips.empty() || failure || engine.metadata().empty()) {
        const std::string message =
            std::string("set ") + variable + " and TARVELIN_BENCH_ADDRESSES";
        state.SkipWithError(message.c_str());
        return;
    }
    std::size_t i = 0;
    std::size_t found = 0;
    for (auto _ : state) {
        const tarvelin::GeoIPResult r = engine.lookup(ips[i]);
        found += r.details.contains("city");
        benchmark::DoNotOptimize(r);
        if (++i == ips.size()) i = 0;
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
    state.counters["found"] = static_cast<double>(found) / static_cast<double>(state.iterations());
}

void BM_GeoIPEngineLookup(benchmark::State& state) {
    lookup_loop(state, "TARVELIN_BENCH_CITY");
}
BENCHMARK(BM_GeoIPEngineLookup);

void BM_GeoIPEngineLookupFlat(benchmark::State& state) {
    lookup_loop(state, "TARVELIN_BENCH_FLAT_CITY");
}
BENCHMARK(BM_GeoIPEngineLookupFlat);

// The City database's view, made once (or mapped from the cache) for every view figure.
std::shared_ptr<const tarvelin::GeoDecodedView> city_view(tarvelin::GeoIPEngine& engine) {
    if (engine.set_paths(env("TARVELIN_BENCH_CITY"), "", "") || engine.metadata().empty()) {
        return nullptr;
    }
    tarvelin::GeoViewOptions options;
    options.cache_dir = env("TARVELIN_BENCH_VIEW_CACHE");
    options.use_cache = !options.cache_dir.empty();
    return tarvelin::GeoDecodedView::open(engine, options);
}

// The find of one address and the texts of its City object; true when it has one.
bool find_city_texts(const tarvelin::GeoDecodedView& view,
                     const std::optional<tarvelin::GeoViewHits>& found, std::size_t& touched) {
    using Field = tarvelin::GeoDecodedView::Field;
    if (!found) return false;
    const tarvelin::GeoViewHits& hits = *found;
    if (hits.city.kind != tarvelin::GeoViewHit::Kind::Record) return false;
    touched += view.city_text(hits.city, Field::CountryIso).size() +
               view.city_text(hits.city, Field::City).size() +
               view.city_text(hits.city, Field::SubdivisionIso).size() +
               view.city_text(hits.city, Field::TimeZone).size();
    return true;
}

// From the text, as GeoIPEngine::lookup starts, to the texts of the City object: one address at
// a time, or (`over_list`) over the list as a batch reads it, the addresses ahead of the one
// looked up parsed and their index entries and records asked of memory first (ViewReadAhead, as
// the batch's rows do), so that the finds do not wait on memory one by one.
void find_loop(benchmark::State& state, bool over_list) {
    const auto& ips = addresses();
    tarvelin::GeoIPEngine engine;
    const auto view = city_view(engine);
    if (ips.empty() || !view) {
        state.SkipWithError("set TARVELIN_BENCH_CITY and TARVELIN_BENCH_ADDRESSES");
        return;
    }
    std::size_t i = 0;
    std::size_t found = 0;
    std::size_t touched = 0;
    std::optional<tarvelin::ViewReadAhead> ahead;
    for (auto _ : state) {
        if (over_list) {
            if (i == 0) ahead.emplace(view.get(), ips, nullptr, 0, ips.size());
            ahead->before(i);
            found += find_city_texts(*view, ahead->find(i), touched);
        } else {
            const std::optional<tarvelin::IpAddress> address = tarvelin::parse_ip_address(ips[i]);
            found += find_city_texts(
                *view, address ? std::optional(view->find(*address)) : std::nullopt, touched);
        }
        benchmark::DoNotOptimize(touched);
        if (++i == ips.size()) i = 0;
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
    state.counters["found"] = static_cast<double>(found) / static_cast<double>(state.iterations());
}

void BM_DecodedViewFind(benchmark::State& state) {
    find_loop(state, false);
}
BENCHMARK(BM_DecodedViewFind);

void BM_DecodedViewFindList(benchmark::State& state) {
    find_loop(state, true);
}
BENCHMARK(BM_DecodedViewFindList);

void BM_DecodedViewLookup(benchmark::State& state) {
    const auto& ips = addresses();
    tarvelin::GeoIPEngine engine;
    const auto view = city_view(engine);
    if (ips.empty() || !view) {
        state.SkipWithError("set TARVELIN_BENCH_CITY and TARVELIN_BENCH_ADDRESSES");
        return;
    }
    std::size_t i = 0;
    std::size_t found = 0;
    for (auto _ : state) {
        const tarvelin::GeoIPResult r = view->lookup(ips[i]);
        found += r.details.contains("city");
        benchmark::DoNotOptimize(r);
        if (++i == ips.size()) i = 0;
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
    state.counters["found"] = static_cast<double>(found) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_DecodedViewLookup);

// Opening the City database: the file is checked, its tree's IPv4 table built and its record
// layout recognised (a few entries read, the IPv6 part looked for), once per reload.
void BM_GeoIPEngineOpen(benchmark::State& state) {
    tarvelin::GeoIPEngine engine;
    const std::string city = env("TARVELIN_BENCH_CITY");
    for (auto _ : state) {
        if (engine.set_paths(city, "", "") || engine.metadata().empty()) {
            state.SkipWithError("set TARVELIN_BENCH_CITY");
            return;
        }
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BM_GeoIPEngineOpen)->Unit(benchmark::kMillisecond);

// The fields of the City object, one data path each.
const std::vector<std::vector<const char*>> CITY_PATHS = {
    {"country", "names", "en", nullptr},
    {"country", "iso_code", nullptr},
    {"subdivisions", "-1", "names", "en", nullptr},
    {"subdivisions", "-1", "iso_code", nullptr},
    {"city", "names", "en", nullptr},
    {"postal", "code", nullptr},
    {"location", "latitude", nullptr},
    {"location", "longitude", nullptr},
    {"location", "time_zone", nullptr},
    {"location", "accuracy_radius", nullptr},
    {"traits", "is_anonymous_proxy", nullptr},
    {"traits", "is_satellite_provider", nullptr},
    {"traits", "is_legitimate_proxy", nullptr},
    {"traits", "autonomous_system_number", nullptr},
    {"traits", "autonomous_system_organization", nullptr},
};

void BM_LibmaxminddbFieldLoop(benchmark::State& state) {
    const auto& ips = addresses();
    MMDB_s mmdb{};
    if (ips.empty() ||
        MMDB_open(env("TARVELIN_BENCH_CITY").c_str(), MMDB_MODE_MMAP, &mmdb) != MMDB_SUCCESS) {
        state.SkipWithError("set TARVELIN_BENCH_CITY and TARVELIN_BENCH_ADDRESSES");
        return;
    }
    std::size_t i = 0;
    std::size_t found = 0;
    std::uint64_t touched = 0;
    for (auto _ : state) {
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        if (inet_pton(AF_INET, ips[i].c_str(), &sa.sin_addr) == 1) {
            int error = 0;
            MMDB_lookup_result_s result =
                MMDB_lookup_sockaddr(&mmdb, reinterpret_cast<const sockaddr*>(&sa), &error);
            if (error == MMDB_SUCCESS && result.found_entry) {
                ++found;
                for (const auto& path : CITY_PATHS) {
                    MMDB_entry_data_s data{};
                    if (MMDB_aget_value(&result.entry, &data, path.data()) == MMDB_SUCCESS &&
                        data.has_data) {
                        touched += data.type + data.data_size;
                    }
                }
            }
        }
        benchmark::DoNotOptimize(touched);
        if (++i == ips.size()) i = 0;
    }
    MMDB_close(&mmdb);
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
    state.counters["found"] = static_cast<double>(found) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_LibmaxminddbFieldLoop);

}  // namespace

BENCHMARK_MAIN();
