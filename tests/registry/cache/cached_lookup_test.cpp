// The registry cache behind the bulk and the single lookup, against the simulated registries on
// loopback: the next day's list asks only for what is new, network reuse answers from a kept
// network, --refresh asks again, a "no such network" answer is kept, a body that no longer
// decodes is a miss, and every answer from the cache says so with its time fetched.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>

#include "../bulk_fixture.h"
#include "registry/bulk_lookup.h"
#include "registry/cache/registry_cache.h"
#include "registry/whois_engine.h"
#include "support/temp_dir.h"

namespace tarvelin::testing {
namespace {

namespace fs = std::filesystem;

class CachedLookup : public ::testing::Test {
  protected:
    fs::path dir = make_temp_dir("tarvelin-cached");
    std::shared_ptr<RegistryCache> store;
    Fixture f;
    void SetUp() override {
        OpenedCache opened = open_registry_cache((dir / "registry.sqlite").string());
        ASSERT_TRUE(opened.store) << opened.warning;
        store = opened.store;
    }
    void TearDown() override { fs::remove_all(dir); }
    BulkOptions options(bool reuse = false, bool refresh = false) {
        BulkOptions o = f.options();
        o.reuse_networks = reuse;
        o.cache.store = store;
        o.cache.refresh = refresh;
        return o;
    }
    std::size_t requests() {
        std::size_t n = 0;
        for (const char* r : BULK_REGISTRIES) n += f.sim.requests(r);
        return n;
    }
};

TEST_F(CachedLookup, NextDayAsksOnlyForTheNewAddressesAndGivesTheSameAnswers) {
    // Two addresses of one network share its kept answer, each with its own query.
    const std::vector<std::string> day1 = {"23.10.0.1", "31.10.0.5", "43.10.0.7", "45.160.0.9",
                                           "23.10.0.2"};
    BulkRegistryLookup first(f.sim.options(), options());
    const BulkAnswers a1 = first.run(day1);
    ASSERT_EQ(requests(), 5u);
    ASSERT_EQ(f.sim.whois().requests().size(), 1u);

    std::vector<std::string> day2 = day1;
    day2.push_back("23.11.0.4");  // new
    BulkRegistryLookup second(f.sim.options(), options());
    const BulkAnswers a2 = second.run(day2);
    EXPECT_EQ(requests(), 6u) << "only the new address goes to a registry";
    const auto whois = f.sim.whois().requests();
    ASSERT_EQ(whois.size(), 2u);
    EXPECT_EQ(whois[1], "begin\nverbose\n23.11.0.4\nend\n") << "only its origin is asked";
    for (std::size_t i = 0; i < day1.size(); ++i) {
        SCOPED_TRACE(day1[i]);
        ASSERT_TRUE(a2[i].result.ok) << a2[i].result.error;
        EXPECT_EQ(a2[i].result.summary, a1[i].result.summary);
        EXPECT_TRUE(a2[i].result.origin.from_cache);
        EXPECT_FALSE(a2[i].result.origin.fetched_at.empty());
        // The kept answer of the address's network, which the other address of 23.10.0.0/24
        // may have fetched.
        const std::string network = day1[i].substr(0, day1[i].rfind('.') + 1);
        EXPECT_NE(a2[i].result.origin.final_url.find("/ip/" + network), std::string::npos)
            << a2[i].result.origin.final_url;
        EXPECT_EQ(a2[i].result.origin.http_status, 200);
    }
    EXPECT_TRUE(a2[5].result.ok);
    EXPECT_FALSE(a2[5].result.origin.from_cache);
    EXPECT_EQ(second.summary().registries.at("arin").from_cache, 2u);
    EXPECT_EQ(second.summary().registries.at("arin").answered, 1u);
    EXPECT_NE(bulk_summary_text(second.summary()).find("arin: answered 1, from cache 2,"),
              std::string::npos)
        << bulk_summary_text(second.summary());
}

TEST_F(CachedLookup, WithReuseAnAddressInsideAKeptNetworkTakesItWithoutAnyRequest) {
    BulkRegistryLookup first(f.sim.options(), options(true));
    ASSERT_TRUE(first.run({"23.10.0.1"})[0].result.ok);
    const std::size_t origin_queries = f.sim.whois().requests().size();

    BulkRegistryLookup second(f.sim.options(), options(true));
    const BulkAnswers answers = second.run({"23.10.0.99", "23.10.0.200"});
    EXPECT_EQ(requests(), 1u);
    EXPECT_EQ(f.sim.whois().requests().size(), origin_queries) << "origin kept by its prefix";
    for (const BulkAnswer& a : answers) {
        ASSERT_TRUE(a.result.ok) << a.result.error;
        EXPECT_TRUE(a.reused);
        EXPECT_EQ(member_text(a.result.summary, "best_cidr"), "23.10.0.0/24");
        EXPECT_EQ(member_text(a.result.summary, "query", "asn"), "64500");
    }
    EXPECT_EQ(member_text(answers[0].result.summary, "query", "ip"), "23.10.0.99");

    // Without reuse the same addresses are asked.
    BulkRegistryLookup plain(f.sim.options(), options(false));
    plain.run({"23.10.0.99"});
    EXPECT_EQ(requests(), 2u);
}

TEST_F(CachedLookup, RefreshAsksAgainAndNoSuchNetworkIsKept) {
    // 23.12.0.1 lies in no simulated network: an RDAP 404.
    const std::vector<std::string> ips = {"23.10.0.1", "23.12.0.1"};
    BulkRegistryLookup first(f.sim.options(), options());
    const BulkAnswers a1 = first.run(ips);
    ASSERT_EQ(a1[1].kind, RegistryFailure::NotFound);
    ASSERT_EQ(requests(), 2u);

    BulkRegistryLookup second(f.sim.options(), options());
    const BulkAnswers a2 = second.run(ips);
    EXPECT_EQ(requests(), 2u);
    EXPECT_EQ(a2[1].kind, RegistryFailure::NotFound);
    EXPECT_TRUE(a2[1].result.origin.from_cache);

    BulkRegistryLookup refreshed(f.sim.options(), options(false, true));
    const BulkAnswers a3 = refreshed.run(ips);
    EXPECT_EQ(requests(), 4u);
    EXPECT_FALSE(a3[0].result.origin.from_cache);
}

// Fault: a kept body that no longer decodes is a miss: the address is asked again.
TEST_F(CachedLookup, KeptBodyThatNoLongerDecodesIsAMiss) {
    BulkRegistryLookup first(f.sim.options(), options());
    ASSERT_TRUE(first.run({"31.10.0.5"})[0].result.ok);
    auto kept = store->find_address("31.10.0.5");
    ASSERT_TRUE(kept);
    AnswerToStore broken{"31.10.0.5", kept->origin, kept->answer};
    broken.answer.body = "{\"objectClassName\": \"ip network\", \"startAddress\": ";  // cut
    ASSERT_TRUE(store->store({broken}, {}));

    BulkRegistryLookup second(f.sim.options(), options());
    const BulkAnswers answers = second.run({"31.10.0.5"});
    ASSERT_TRUE(answers[0].result.ok) << answers[0].result.error;
    EXPECT_FALSE(answers[0].result.origin.from_cache);
    EXPECT_EQ(f.sim.requests("ripencc"), 2u);
    // The live answer replaced the broken one.
    EXPECT_NE(store->find_address("31.10.0.5")->answer.body, broken.answer.body);
}

TEST_F(CachedLookup, StoppedRunKeepsTheAnswersItGot) {
    std::atomic<bool> stop{false};
    std::size_t answered_before_stop = 0;
    // Paced, so that the stop comes while addresses are still waiting for their turn.
    BulkOptions paced = options();
    paced.rates["arin"] = 5.0;
    BulkRegistryLookup bulk(f.sim.options(), std::move(paced));
    const std::vector<std::string> ips = {"23.10.0.1", "23.10.0.2", "23.10.0.3",
                                          "23.10.0.4", "23.10.0.5", "23.10.0.6"};
    const BulkAnswers answers = bulk.run(
        ips,
        [&](const BulkProgress& p) {
            if (p.done >= 2 && !stop) {
                answered_before_stop = p.done;
                stop = true;
            }
        },
        &stop);
    ASSERT_TRUE(bulk.summary().stopped);
    std::size_t kept = 0, ok = 0;
    for (std::size_t i = 0; i < ips.size(); ++i) {
        ok += answers[i].result.ok ? 1 : 0;
        kept += store->find_address(ips[i]) ? 1 : 0;
    }
    EXPECT_GE(ok, answered_before_stop);
    EXPECT_LT(ok, ips.size());
    EXPECT_EQ(kept, ok) << "every answer that came in is kept";
}

TEST_F(CachedLookup, SingleLookupAnswersFromTheCacheTheSecondTime) {
    WhoisEngine engine(f.sim.options(), CacheUse{store, std::chrono::hours(24), false});
    const WhoisResult live = engine.lookup_rdap("43.10.0.7");
    ASSERT_TRUE(live.ok) << live.error;
    EXPECT_FALSE(live.origin.from_cache);
    const WhoisResult cached = engine.lookup_rdap("43.10.0.7");
    ASSERT_TRUE(cached.ok) << cached.error;
    EXPECT_TRUE(cached.origin.from_cache);
    EXPECT_EQ(cached.origin.registry, "apnic");
    EXPECT_EQ(cached.summary, live.summary);
    EXPECT_EQ(f.sim.requests("apnic"), 1u);
    // The Refresh action asks again.
    const WhoisResult again = engine.lookup_rdap("43.10.0.7", true);
    ASSERT_TRUE(again.ok);
    EXPECT_FALSE(again.origin.from_cache);
    EXPECT_EQ(f.sim.requests("apnic"), 2u);
}

}  // namespace
}  // namespace tarvelin::testing
