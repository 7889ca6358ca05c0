// The registry cache behind the bulk and the single lookup, against the simulated registries on
// loopback: the next day's list asks only for what is new, network reuse answers from a kept
// network, --refresh asks again, a "no such network" answer is kept, a body that no longer
// decodes is a miss, and every answer from the cache says so with its time fetched. A run that
// reads only rows takes each answer's fields from the stored form kept beside it; a form of
// another version or a damaged one is read from the body again, and written anew.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <thread>

#include "../bulk_fixture.h"
#include "registry/bulk_answer_feed.h"
#include "registry/bulk_lookup.h"
#include "registry/cache/fields_form.h"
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
    AnswerToStore broken{"31.10.0.5", kept->origin, kept->answer, "", 0};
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

// Fault: whatever became of the stored form, the run that reads only rows gives the fields of
// the live answer, without a request; a form that cannot stand for the body is decoded from it
// and written back.
TEST_F(CachedLookup, StoredFormMissingOfAnotherVersionOrDamagedIsDecodedFromTheBody) {
    const std::vector<std::string> ips = {"31.10.0.5", "23.10.0.1", "2001:db8::1"};
    BulkRegistryLookup live_run(f.sim.options(), options());
    const BulkAnswers live = live_run.run(ips);
    ASSERT_TRUE(live[0].result.ok) << live[0].result.error;
    ASSERT_TRUE(live[1].result.ok) << live[1].result.error;
    const std::size_t asked = requests();
    const auto kept = store->find_address("31.10.0.5");
    ASSERT_TRUE(kept);
    ASSERT_EQ(kept->fields_version, FIELDS_FORM_VERSION) << "a live answer keeps its form";
    ASSERT_EQ(fields_from_form(kept->fields), live[0].fields);
    EXPECT_EQ(live[0].fields.asn, 64502);
    EXPECT_EQ(live[0].fields.best_cidr, "31.10.0.0/24");

    const std::string other_fields = fields_form({1, "OTHER", "QQ", "QQ", "9.9.9.0/24"});
    struct Case {
        const char* what;
        std::string form;
        int version;
        bool decoded;
    } cases[] = {
        {"the form as written", kept->fields, FIELDS_FORM_VERSION, false},
        {"a form of another version", other_fields, FIELDS_FORM_VERSION + 1, true},
        {"no form (an older program's answer)", "", 0, true},
        {"a damaged form", kept->fields.substr(0, kept->fields.size() - 3), FIELDS_FORM_VERSION,
         true},
        {"a form of this version cut after its AS number", "64500;", FIELDS_FORM_VERSION, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(store->store_fields({{"31.10.0.5", kept->answer.id, c.form, c.version}}));
        BulkOptions rows_only = options();
        rows_only.summaries = false;
        BulkRegistryLookup bulk(f.sim.options(), rows_only);
        const BulkAnswers answers = bulk.run(ips);
        EXPECT_EQ(requests(), asked) << "every answer comes from the cache";
        for (std::size_t i = 0; i < ips.size(); ++i) {
            SCOPED_TRACE(ips[i]);
            const BulkAnswer& a = answers[i];
            EXPECT_EQ(a.result.ok, live[i].result.ok);
            EXPECT_EQ(a.kind, live[i].kind);
            EXPECT_EQ(a.fields, live[i].fields) << "the row reads what the live answer gave";
            EXPECT_EQ(a.registry, live[i].registry);
            if (!live[i].result.ok) continue;
            EXPECT_TRUE(a.result.origin.from_cache);
            EXPECT_EQ(a.result.origin.final_url, live[i].result.origin.final_url);
            EXPECT_EQ(a.result.origin.http_status, live[i].result.origin.http_status);
            EXPECT_FALSE(a.result.origin.fetched_at.empty());
        }
        // The damaged address alone is decoded; the other keeps reading its form.
        EXPECT_EQ(answers[0].summary_left_out, !c.decoded);
        EXPECT_TRUE(answers[1].summary_left_out);
        if (c.decoded) {
            EXPECT_EQ(answers[0].result.summary, live[0].result.summary);
        } else {
            EXPECT_TRUE(answers[0].result.summary.empty());
        }
        const auto after = store->find_address("31.10.0.5");
        ASSERT_TRUE(after);
        EXPECT_EQ(after->fields_version, FIELDS_FORM_VERSION);
        EXPECT_EQ(after->fields, kept->fields) << "the form is written back from the body";
        EXPECT_EQ(bulk.summary().registries.at("ripencc").from_cache, 1u);
    }
}

// A run of rows alone whose caller reads no answer's URLs takes each answer from its stored
// form without them; everything else of where it came from is there, as with them.
TEST_F(CachedLookup, RowsOnlyRunWithoutURLsLeavesThemOutOfTheCachedAnswers) {
    const std::vector<std::string> ips = {"31.10.0.5", "23.10.0.1"};
    BulkRegistryLookup live_run(f.sim.options(), options());
    const BulkAnswers live = live_run.run(ips);
    for (const bool urls : {true, false}) {
        SCOPED_TRACE(urls ? "with URLs" : "without URLs");
        BulkOptions rows_only = options();
        rows_only.summaries = false;
        rows_only.answer_urls = urls;
        BulkRegistryLookup bulk(f.sim.options(), rows_only);
        const BulkAnswers answers = bulk.run(ips);
        for (std::size_t i = 0; i < ips.size(); ++i) {
            SCOPED_TRACE(ips[i]);
            const AnswerOrigin& cached = answers[i].result.origin;
            const AnswerOrigin& asked = live[i].result.origin;
            ASSERT_TRUE(answers[i].result.ok) << answers[i].result.error;
            EXPECT_TRUE(answers[i].summary_left_out);
            EXPECT_EQ(answers[i].fields, live[i].fields);
            EXPECT_TRUE(cached.from_cache);
            EXPECT_EQ(cached.registry, asked.registry);
            EXPECT_EQ(cached.http_status, asked.http_status);
            EXPECT_EQ(cached.fetched_at, asked.fetched_at);
            EXPECT_EQ(cached.request_url, urls ? asked.request_url : "");
            EXPECT_EQ(cached.final_url, urls ? asked.final_url : "");
        }
    }
}

// A run that reads summaries decodes every body, its form current or not.
TEST_F(CachedLookup, RunThatReadsSummariesDecodesTheBodyWhateverItsForm) {
    BulkRegistryLookup first(f.sim.options(), options());
    const BulkAnswers live = first.run({"43.10.0.7"});
    ASSERT_TRUE(live[0].result.ok);
    BulkRegistryLookup second(f.sim.options(), options());
    const BulkAnswers cached = second.run({"43.10.0.7"});
    ASSERT_TRUE(cached[0].result.ok);
    EXPECT_TRUE(cached[0].result.origin.from_cache);
    EXPECT_FALSE(cached[0].summary_left_out);
    EXPECT_EQ(cached[0].result.summary, live[0].result.summary);
    EXPECT_EQ(cached[0].fields, live[0].fields);
    // Network reuse reads raw records: with it, the summary is decoded even when not asked for.
    BulkOptions reuse = options(true);
    reuse.summaries = false;
    BulkRegistryLookup third(f.sim.options(), reuse);
    const BulkAnswers reused = third.run({"43.10.0.7"});
    EXPECT_FALSE(reused[0].summary_left_out);
    EXPECT_EQ(reused[0].result.summary, live[0].result.summary);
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

// A feed given to the run hands out the answers from the cache while a new address is still
// being asked: the run is held (in its progress, as it turns to the new address's origin)
// until the reader on another thread has every cached row; the new row comes when the run
// ends, and each answer handed out is the one the run returns.
TEST_F(CachedLookup, FeedGivesTheCachedRowsWhileANewAddressIsStillAsked) {
    const std::vector<std::string> day1 = {"23.10.0.1", "31.10.0.5", "43.10.0.7"};
    BulkRegistryLookup first(f.sim.options(), options());
    ASSERT_EQ(first.run(day1).size(), 3u);
    const std::vector<std::string> day2 = {"23.10.0.1", "23.11.0.4", "31.10.0.5", "43.10.0.7",
                                           "23.10.0.1"};
    const std::vector<std::size_t> cached_rows = {0, 2, 3, 4};

    BulkAnswerFeed feed;
    std::mutex m;
    std::condition_variable cv;
    bool reader_has_cached = false, held = false, read_while_held = false;
    const auto hold = [&](const BulkProgress& p) {
        if (p.phase != BulkProgress::Phase::Origins || held) return;
        held = true;  // once, after the hits: the new address is not answered yet
        std::unique_lock lock(m);
        read_while_held =
            cv.wait_for(lock, std::chrono::seconds(10), [&] { return reader_has_cached; });
    };
    std::vector<const BulkAnswer*> fed(day2.size(), nullptr);
    std::thread reader([&] {
        for (const std::size_t row : cached_rows) fed[row] = feed.wait(row);
        {
            const std::lock_guard lock(m);
            reader_has_cached = true;
        }
        cv.notify_all();
        fed[1] = feed.wait(1);
    });
    BulkRegistryLookup second(f.sim.options(), options());
    const BulkAnswers answers = second.run(day2, hold, nullptr, &feed);
    reader.join();
    EXPECT_TRUE(held);
    EXPECT_TRUE(read_while_held) << "the cached rows waited for the new address";
    ASSERT_EQ(answers.size(), day2.size());
    for (std::size_t row = 0; row < day2.size(); ++row) {
        SCOPED_TRACE(day2[row]);
        EXPECT_EQ(fed[row], &answers[row]);
        ASSERT_TRUE(answers[row].result.ok) << answers[row].result.error;
        EXPECT_EQ(answers[row].result.origin.from_cache, row != 1);
    }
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
    // The single lookup keeps the stored form of its row as the bulk layer reads it.
    const auto kept = store->find_address("43.10.0.7");
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->fields_version, FIELDS_FORM_VERSION);
    EXPECT_EQ(fields_from_form(kept->fields), registry_fields(live.summary));
    // The Refresh action asks again.
    const WhoisResult again = engine.lookup_rdap("43.10.0.7", true);
    ASSERT_TRUE(again.ok);
    EXPECT_FALSE(again.origin.from_cache);
    EXPECT_EQ(f.sim.requests("apnic"), 2u);
}

// The size cap needs the order of use to within an hour: a run leaves an answer marked used
// within the last hour as it is, even one sunk into the least recently used quarter, and marks
// it again in a run two hours on.
TEST_F(CachedLookup, RunLeavesAnAnswerMarkedWithinTheHourUnmarkedAndMarksItLater) {
    const std::vector<std::string> ips = {"23.10.0.1", "23.11.0.1",  "31.10.0.5",
                                          "43.10.0.7", "45.160.0.9", "41.10.0.3"};
    BulkRegistryLookup live(f.sim.options(), options());
    live.run(ips);
    const auto use_numbers = [&] {
        std::map<std::string, std::int64_t> out;
        const auto hits = store->find_addresses(ips, true, 0);
        for (std::size_t i = 0; i < ips.size(); ++i) {
            if (hits[i]) out[ips[i]] = hits[i]->answer.last_used;
        }
        return out;
    };
    const auto stored = use_numbers();
    ASSERT_EQ(stored.size(), ips.size());
    const auto lowest = std::min_element(stored.begin(), stored.end(),
                                         [](auto& a, auto& b) { return a.second < b.second; });
    BulkOptions rows_only = options();
    rows_only.summaries = false;
    BulkRegistryLookup within_the_hour(f.sim.options(), rows_only);
    within_the_hour.run({lowest->first});
    EXPECT_EQ(use_numbers(), stored) << "marked when stored, minutes ago: nothing written";

    std::mutex m;
    std::unique_lock lock(m);
    std::condition_variable cv;
    f.clock.wait_until(lock, cv, f.clock.now() + std::chrono::hours(2));
    BulkRegistryLookup later(f.sim.options(), rows_only);
    const BulkAnswers answers = later.run({lowest->first});
    ASSERT_TRUE(answers[0].result.origin.from_cache);
    const auto after = use_numbers();
    for (const auto& [address, number] : stored) {
        if (address == lowest->first) {
            EXPECT_GT(after.at(address),
                      std::max_element(stored.begin(), stored.end(),
                                       [](auto& a, auto& b) { return a.second < b.second; })
                          ->second)
                << "the lowest answer moves to the top";
        } else {
            EXPECT_EQ(after.at(address), number) << address;
        }
    }
}

}  // namespace
}  // namespace tarvelin::testing
