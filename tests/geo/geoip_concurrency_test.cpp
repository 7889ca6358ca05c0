// Lookups on worker threads while the UI thread reloads and describes the databases.
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "geo/geo_test_support.h"
#include "geo/geoip_engine.h"

namespace tarvelin {
namespace {

using geo_test::keys_of;
using geo_test::mmdb;
using Keys = std::vector<std::string>;

// Every lookup sees one complete set of databases, from before or after a reload, never a
// mix of two sets and never a reader that is being closed.
TEST(GeoIPConcurrency, LookupsDuringReloadsSeeOneWholeSetOfDatabases) {
    geo_test::TempDir dir;
    const std::string folder = dir.file("folder");
    std::filesystem::create_directory(folder);
    const std::string city = mmdb("GeoLite2-City-Test.mmdb");
    const std::string country = mmdb("GeoLite2-Country-Test.mmdb");
    const std::string asn = mmdb("GeoLite2-ASN-Test.mmdb");
    struct Config {
        std::string city, country, asn;
    };
    // The last one fails at the ASN slot and keeps the City database only.
    const std::vector<Config> configs = {
        {city, country, asn}, {"", "", ""}, {"", country, ""}, {city, "", folder}};
    const std::set<Keys> lookups = {
        {"ip", "city", "asn_error"}, {"ip"}, {"ip", "country"}, {"ip", "city"}};
    const std::set<Keys> metadata = {{"City", "Country", "ASN"}, {}, {"Country"}, {"City"}};

    GeoIPEngine engine;
    std::atomic<bool> done{false};
    std::atomic<int> started{0};
    std::atomic<long> bad_lookups{0}, bad_metadata{0}, total_lookups{0};

    const auto looker = [&] {
        ++started;
        while (!done.load()) {
            const GeoIPResult r = engine.lookup("81.2.69.160");
            const Keys keys = keys_of(r.details);
            if (!lookups.count(keys) || r.ok != (keys.size() > 1)) ++bad_lookups;
            ++total_lookups;
        }
    };
    const auto describer = [&] {
        ++started;
        while (!done.load()) {
            if (!metadata.count(keys_of(engine.metadata()))) ++bad_metadata;
        }
    };
    std::vector<std::thread> threads;
    threads.emplace_back(looker);
    threads.emplace_back(looker);
    threads.emplace_back(describer);
    while (started.load() < 3) std::this_thread::yield();

    for (int i = 0; i < 400; ++i) {
        const Config& c = configs[i % configs.size()];
        const auto failure = engine.set_paths(c.city, c.country, c.asn);
        EXPECT_EQ(failure.has_value(), i % configs.size() == 3);
        if (i % 7 == 0) engine.close();
    }
    done = true;
    for (auto& t : threads) t.join();

    EXPECT_EQ(bad_lookups.load(), 0);
    EXPECT_EQ(bad_metadata.load(), 0);
    EXPECT_GT(total_lookups.load(), 0);
}

}  // namespace
}  // namespace tarvelin
