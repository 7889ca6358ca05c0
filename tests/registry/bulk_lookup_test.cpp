// The list-scale registry lookup against simulated registries on loopback: origins in one bulk
// query, each unique address asked once, pacing, rate limits honoured per registry, a registry
// that stops answering given up, network reuse, local answers, and nothing lost in silence.
// Time and waiting go through a virtual clock: pauses of a minute cost no real time.
#include "registry/bulk_lookup.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <set>

#include "bulk_fixture.h"
#include "registry/rdap/cymru_origin.h"
#include "support/dnsmasq.h"
#include "support/loopback_registry.h"
#include "support/simulated_registries.h"

namespace tarvelin::testing {
namespace {

using namespace std::chrono_literals;

TEST(BulkLookup, OriginsInOneBulkQueryAndEachUniqueAddressAskedOnce) {
    Fixture f;
    const std::vector<std::string> ips = {"23.10.0.1", "31.10.0.5",  "23.10.0.1",
                                          "43.10.0.7", "45.160.0.9", "41.10.0.3",
                                          "23.11.0.4", "31.10.0.5",  "23.10.0.2"};
    BulkRegistryLookup bulk(f.sim.options(), f.options());
    const auto answers = bulk.run(ips);
    // Answers are matched to the input by position, so the sizes must agree before the loop
    // indexes them.
    ASSERT_EQ(answers.size(), ips.size());
    for (std::size_t i = 0; i < ips.size(); ++i) {
        SCOPED_TRACE(ips[i]);
        ASSERT_TRUE(answers[i].result.ok) << answers[i].result.error;
        // A repeated address must still carry its own text in the row, in input order, though it
        // was asked once.
        EXPECT_EQ(member_text(answers[i].result.summary, "query", "ip"), ips[i]);
    }
    // Repeats take the answer of the first.
    EXPECT_EQ(answers[0].result.summary, answers[2].result.summary);
    EXPECT_EQ(member_text(answers[0].result.summary, "best_cidr"), "23.10.0.0/24");
    EXPECT_EQ(member_text(answers[4].result.summary, "query", "asn_description"), "LACNIC-ONE, BR");
    EXPECT_EQ(f.sim.requests("arin"), 3u);
    EXPECT_EQ(f.sim.requests("ripencc"), 1u);
    EXPECT_EQ(f.sim.requests("lacnic"), 1u);
    // One connection to the bulk interface, the unique addresses once each.
    const auto whois = f.sim.whois().requests();
    ASSERT_EQ(whois.size(), 1u);
    EXPECT_EQ(whois[0].rfind("begin\nverbose\n23.10.0.1\n31.10.0.5\n43.10.0.7\n", 0), 0u)
        << whois[0];
    // Counting the line ends proves that no address was sent twice: two for begin and verbose,
    // seven for the addresses, one for end.
    EXPECT_EQ(std::count(whois[0].begin(), whois[0].end(), '\n'), 2 + 7 + 1);
    const RegistryTally& arin = bulk.summary().registries.at("arin");
    EXPECT_EQ(arin.answered, 3u);
    EXPECT_EQ(arin.failed, 0u);
    EXPECT_EQ(arin.requests, 3u);
}

// The progress says what the run waits for: first the origin service with the addresses it
// is asked about, then each registry with its own count of done of total.
TEST(BulkLookup, ProgressNamesTheOriginPhaseThenCountsEachRegistry) {
    Fixture f;
    BulkRegistryLookup bulk(f.sim.options(), f.options());
    std::vector<BulkProgress> seen;
    bulk.run({"23.10.0.1", "31.10.0.5", "23.10.0.1", "23.10.0.2", "10.0.0.1"},
             [&seen](const BulkProgress& p) { seen.push_back(p); });
    ASSERT_FALSE(seen.empty());
    const auto origins = std::find_if(seen.begin(), seen.end(), [](const BulkProgress& p) {
        return p.phase == BulkProgress::Phase::Origins;
    });
    // The iterator is dereferenced next, so a run that never reported the origin phase must end
    // the test here.
    ASSERT_NE(origins, seen.end());
    EXPECT_EQ(origins->origin_addresses, 3u);  // the special-purpose one is answered locally
    EXPECT_EQ(origins->total, 4u);
    const BulkProgress& last = seen.back();
    EXPECT_EQ(last.phase, BulkProgress::Phase::Registries);
    EXPECT_EQ(last.done, 4u);
    // A registry with no address in the list gets no entry, and neither does the special-purpose
    // address.
    ASSERT_EQ(last.registries.size(), 2u);
    EXPECT_EQ(last.registries.at("arin").done, 2u);
    EXPECT_EQ(last.registries.at("arin").total, 2u);
    EXPECT_EQ(last.registries.at("ripencc").total, 1u);
}

TEST(BulkLookup, RateLimitPausesThatRegistryAndAsksTheAddressAgain) {
    using R = RegistryBehaviour::Refusal;
    struct Case {
        const char* name;
        R refusal;
        int retry_after;
        // The pause is checked as a range on the virtual clock. The date case may start at 28 s
        // because an HTTP date has whole seconds, so part of the 30 s can be lost between writing
        // the header and reading it.
        std::chrono::milliseconds least_pause;
        std::chrono::milliseconds most_pause;
    };
    // Two ways to ask for 30 s, then two refusals that give no time and must fall back to 60 s.
    // The last is a refusal by notice, which has to be recognised as a rate limit too.
    const std::vector<Case> cases = {
        {"seconds", R::RetryAfterSeconds, 30, 30s, 31s},
        {"date", R::RetryAfterDate, 30, 28s, 31s},
        {"absent", R::NoRetryAfter, 0, 60s, 61s},
        {"notice", R::LacnicNotice, 0, 60s, 61s},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new fixture per case starts the clock and the request counts afresh; otherwise the
        // elapsed time of one case would add to the next.
        Fixture f;
        RegistryBehaviour limited;
        // One refusal makes the arithmetic exact: lacnic gets the refused request, its repeat and
        // the second address, three in all.
        limited.refuse_first = 1;
        limited.refusal = c.refusal;
        limited.retry_after_seconds = c.retry_after;
        f.sim.set("lacnic", limited);
        BulkOptions options = f.options();
        options.rates["lacnic"] = 1;  // one in flight at a time: one refusal, one pause
        BulkRegistryLookup bulk(f.sim.options(), options);
        const auto answers = bulk.run({"45.160.0.1", "45.160.0.2", "23.10.0.1"});
        for (const auto& a : answers) EXPECT_TRUE(a.result.ok) << a.result.error;
        const RegistryTally& t = bulk.summary().registries.at("lacnic");
        EXPECT_EQ(t.rate_limited, 1u);
        EXPECT_EQ(t.answered, 2u);
        // A refusal that a later try makes good is counted as rate_limited but not as failed.
        EXPECT_EQ(t.failed, 0u);
        EXPECT_EQ(f.sim.requests("lacnic"), 3u);  // two addresses and the forced retry
        EXPECT_EQ(f.sim.requests("arin"), 1u);
        EXPECT_GE(f.clock.elapsed(), c.least_pause);
        // The extra two seconds leave room for time spent outside the pause, such as lacnic's
        // pacing of one request a second.
        EXPECT_LE(f.clock.elapsed(), c.most_pause + 2s);
    }
}

TEST(BulkLookup, RetryBudgetSpentLeavesTheOriginInTheRowAndSaysSo) {
    Fixture f;
    RegistryBehaviour refusing;
    // Far more refusals than the run can use up, so it is the retry budget that ends the asking.
    refusing.refuse_first = 1000;
    f.sim.set("ripencc", refusing);
    BulkOptions options = f.options();
    // The budget counts repeats, not requests: the first request plus two repeats gives the three
    // that the error text and the tally below expect.
    options.retry_budget = 2;
    BulkRegistryLookup bulk(f.sim.options(), options);
    const auto answers = bulk.run({"31.10.0.5", "23.10.0.1"});
    ASSERT_FALSE(answers[0].result.ok);
    EXPECT_EQ(answers[0].kind, RegistryFailure::RateLimited);
    EXPECT_NE(answers[0].result.error.find("asked 3 times"), std::string::npos)
        << answers[0].result.error;
    // A failed lookup still has a summary. The registry refused every request, so these values,
    // best_cidr included, can only come from the origin answer.
    const ValueTree& s = answers[0].result.summary;
    EXPECT_EQ(member_text(s, "query", "asn"), "64502");
    EXPECT_EQ(member_text(s, "query", "asn_description"), "RIPE-ONE, DE");
    EXPECT_EQ(member_text(s, "query", "asn_country_code"), "DE");
    EXPECT_EQ(member_text(s, "best_cidr"), "31.10.0.0/24");
    EXPECT_TRUE(answers[1].result.ok);
    const RegistryTally& t = bulk.summary().registries.at("ripencc");
    // The two counters measure different things: failed counts addresses, one here, while
    // rate_limited counts refusals, three for that same address.
    EXPECT_EQ(t.failed, 1u);
    EXPECT_EQ(t.rate_limited, 3u);
    EXPECT_EQ(f.sim.requests("ripencc"), 3u);
    EXPECT_NE(bulk_summary_text(bulk.summary())
                  .find("ripencc: answered 0, reused 0, rate-limited 3, failed 1, requests 3"),
              std::string::npos)
        << bulk_summary_text(bulk.summary());
}

TEST(BulkLookup, RegistryThatStopsAnsweringIsGivenUpAndTheOthersGoOn) {
    Fixture f;
    RegistryBehaviour silent;
    silent.silent = true;
    f.sim.set("apnic", silent);
    RegistryOptions endpoints = f.sim.options();
    // Each request to the silent registry has to run into this deadline before it counts as timed
    // out, so a short one keeps the test quick.
    endpoints.deadline = 300ms;
    BulkOptions options = f.options();
    options.rates["apnic"] = 3;  // two in flight
    options.breaker_probes = 0;  // given up as soon as the breaker opens
    BulkRegistryLookup bulk(endpoints, options);
    std::vector<std::string> ips;
    // Twelve addresses are well beyond what the breaker lets through, so most rows must end as
    // given up without a request of their own.
    for (int i = 1; i <= 12; ++i) ips.push_back("43.10.0." + std::to_string(i));
    // One address of another registry at the end of the list shows that the trouble of apnic does
    // not hold it back.
    ips.push_back("41.10.0.3");
    const auto answers = bulk.run(ips);
    std::size_t timed_out = 0;
    std::size_t given_up = 0;
    // The bound leaves out the last entry, the afrinic address, which is checked on its own
    // further down.
    for (std::size_t i = 0; i + 1 < ips.size(); ++i) {
        EXPECT_FALSE(answers[i].result.ok);
        EXPECT_EQ(member_text(answers[i].result.summary, "query", "asn"), "64503");
        if (answers[i].kind == RegistryFailure::TimedOut) ++timed_out;
        if (answers[i].kind == RegistryFailure::GivenUp) ++given_up;
    }
    // How the twelve split depends on what was in flight when the breaker opened, so the sum is
    // fixed and the timed-out share only gets an upper limit. A row with a third kind of failure
    // would break the sum.
    EXPECT_EQ(timed_out + given_up, 12u);
    EXPECT_LE(timed_out, 4u);  // the breaker's three, and one more already in flight
    EXPECT_LE(f.sim.requests("apnic"), 4u);
    EXPECT_TRUE(answers.back().result.ok);
    EXPECT_TRUE(bulk.summary().registries.at("apnic").given_up);
    // Addresses never sent count as failed too: twelve here, against at most four requests.
    EXPECT_EQ(bulk.summary().registries.at("apnic").failed, 12u);
}

TEST(BulkLookup, ServerErrorsTripTheBreakerToo) {
    Fixture f;
    RegistryBehaviour failing;
    failing.server_error = true;
    f.sim.set("arin", failing);
    BulkOptions options = f.options();
    options.rates["arin"] = 3;   // two in flight
    options.breaker_probes = 0;  // given up as soon as the breaker opens
    BulkRegistryLookup bulk(f.sim.options(), options);
    std::vector<std::string> ips;
    // Ten addresses against a limit of four requests: the tail of the list can only be answered by
    // the breaker.
    for (int i = 1; i <= 10; ++i) ips.push_back("23.10.0." + std::to_string(i));
    const auto answers = bulk.run(ips);
    // The first addresses failed by the 503s and were held for one more try; the breaker then
    // gave the registry up, and every row says why.
    for (const auto& a : answers) {
        // Either kind is accepted, because it depends on timing which of the early addresses were
        // settled before the registry was given up.
        EXPECT_TRUE(a.kind == RegistryFailure::ServerError || a.kind == RegistryFailure::GivenUp);
        EXPECT_NE(a.result.error.find("HTTP 503"), std::string::npos) << a.result.error;
    }
    // The last address stands behind nine others, so it cannot be among the few that were asked.
    EXPECT_EQ(answers.back().kind, RegistryFailure::GivenUp);
    EXPECT_LE(f.sim.requests("arin"), 4u);
}

TEST(BulkLookup, NetworkReuseAsksEachNetworkOnceWhenAskedFor) {
    std::vector<std::string> ips;
    // Six addresses in one /24 and four in another: ten requests without reuse, two with it.
    for (int i = 1; i <= 6; ++i) ips.push_back("23.10.0." + std::to_string(i));
    for (int i = 1; i <= 4; ++i) ips.push_back("23.11.0." + std::to_string(i));
    // Both settings run on the same list, so the test also shows that reuse must be asked for and
    // that the rows come out alike either way.
    for (const bool reuse : {false, true}) {
        SCOPED_TRACE(reuse ? "reuse" : "no reuse");
        Fixture f;
        BulkOptions options = f.options();
        options.reuse_networks = reuse;
        BulkRegistryLookup bulk(f.sim.options(), options);
        const auto answers = bulk.run(ips);
        for (std::size_t i = 0; i < ips.size(); ++i) {
            ASSERT_TRUE(answers[i].result.ok) << answers[i].result.error;
            // A row taken from a neighbour's answer must show its own address, not the one that
            // was asked.
            EXPECT_EQ(member_text(answers[i].result.summary, "query", "ip"), ips[i]);
            EXPECT_EQ(member_text(answers[i].result.summary, "best_cidr"),
                      i < 6 ? "23.10.0.0/24" : "23.11.0.0/24");
        }
        const RegistryTally& t = bulk.summary().registries.at("arin");
        EXPECT_EQ(f.sim.requests("arin"), reuse ? 2u : ips.size());
        // With reuse, one address of each network is asked and the other eight borrow: 10 - 2 = 8.
        EXPECT_EQ(t.reused, reuse ? ips.size() - 2 : 0u);
        // Answered and reused do not overlap; together they account for the whole list, as 2 + 8
        // or 10 + 0.
        EXPECT_EQ(t.answered + t.reused, ips.size());
    }
}

TEST(BulkLookup, PacingKeepsEachRegistryToItsRate) {
    Fixture f;
    BulkOptions options = f.options();
    // Eight requests have seven gaps of half a second between them, which gives the 3.5 s.
    options.rates["afrinic"] = 2;  // 2 a second: 8 requests span at least 3.5 s
    BulkRegistryLookup bulk(f.sim.options(), options);
    std::vector<std::string> ips;
    for (int i = 1; i <= 8; ++i) ips.push_back("41.10.0." + std::to_string(i));
    const auto answers = bulk.run(ips);
    for (const auto& a : answers) EXPECT_TRUE(a.result.ok) << a.result.error;
    EXPECT_GE(f.clock.elapsed(), 3500ms);
    // The upper limit catches pacing that is too slow: at one request a second the seven gaps
    // would take 7 s.
    EXPECT_LE(f.clock.elapsed(), 4500ms);
}

TEST(BulkLookup, SpecialPurposeAnsweredLocallyAndMappedAddressesAskedAsIpv4) {
    Fixture f;
    BulkRegistryLookup bulk(f.sim.options(), f.options());
    const auto answers =
        bulk.run({"10.1.2.3", "100.64.0.1", "fe80::1", "224.0.0.5", "::ffff:23.10.0.9"});
    // These stand in the order of the first four addresses, so one index serves both lists. The
    // fifth address, an IPv4 one written in mapped IPv6 form, is checked after the loop.
    const std::vector<std::string> ranges = {"10.0.0.0/8", "100.64.0.0/10", "fe80::/10",
                                             "224.0.0.0/4"};
    for (std::size_t i = 0; i < ranges.size(); ++i) {
        SCOPED_TRACE(ranges[i]);
        EXPECT_EQ(answers[i].kind, RegistryFailure::SpecialPurpose);
        // The error names the block that holds the address, so a user can see why no registry was
        // asked.
        EXPECT_NE(answers[i].result.error.find(ranges[i]), std::string::npos);
        EXPECT_NE(answers[i].result.error.find("RFC 6890"), std::string::npos);
    }
    ASSERT_TRUE(answers[4].result.ok) << answers[4].result.error;
    EXPECT_EQ(member_text(answers[4].result.summary, "best_cidr"), "23.10.0.0/24");
    EXPECT_EQ(f.sim.requests("arin"), 1u);
    const auto whois = f.sim.whois().requests();
    ASSERT_EQ(whois.size(), 1u);
    // The exact text shows two things: the special-purpose addresses are not sent to the origin
    // service, and the mapped one goes out in its plain IPv4 form.
    EXPECT_EQ(whois[0], "begin\nverbose\n23.10.0.9\nend\n");
    EXPECT_EQ(bulk.summary().special_purpose, 4u);
}

TEST(BulkLookup, StopEndsTheRunWithTheRestMarkedStopped) {
    Fixture f;
    // The flag is up before the run begins, so the stop must be seen ahead of the first request.
    // The run gets a pointer to const and cannot clear it.
    const std::atomic<bool> stop{true};
    BulkRegistryLookup bulk(f.sim.options(), f.options());
    const auto answers = bulk.run({"23.10.0.1", "31.10.0.5"}, {}, &stop);
    // Unasked addresses still get a row, marked as stopped, so the answers keep the length of the
    // input.
    for (const auto& a : answers) EXPECT_EQ(a.kind, RegistryFailure::Stopped);
    EXPECT_EQ(f.sim.requests("arin") + f.sim.requests("ripencc"), 0u);
    EXPECT_TRUE(bulk.summary().stopped);
}

TEST(BulkLookup, DnsRouteAnswersWhenTheBulkInterfaceIsDown) {
    if (!Dnsmasq::available()) GTEST_SKIP() << "dnsmasq is not installed";
    LoopbackRegistry world("captured", FakeRdapServer::Scheme::Http);
    RegistryOptions endpoints = world.options();
    // Nothing listens on this port, so the bulk origin query fails and the origins have to come
    // through DNS.
    endpoints.cymru_whois_port = unused_loopback_port();
    // The one-by-one engine keeps the unchanged endpoints and serves as the reference for the
    // rows.
    const WhoisEngine single(world.options());
    std::vector<std::string> ips;
    for (const auto& c : captured_addresses()) {
        // Addresses captured without an origin record are left out, as the DNS route is what this
        // test compares.
        if (!c.origin_txt.empty()) ips.push_back(c.address);
    }
    // Without a minimum, an empty capture would let the loop below pass with nothing compared.
    ASSERT_GE(ips.size(), 5u);
    BulkOptions options;
    // These options do not come from a Fixture with its clock. At 1000 a second, pacing adds about
    // a millisecond per request.
    for (const char* r : BULK_REGISTRIES) options.rates[r] = 1000;
    BulkRegistryLookup bulk(endpoints, options);
    const auto answers = bulk.run(ips);
    // Falling back is not silent: the summary notes that the bulk route failed even though the
    // rows are good.
    EXPECT_NE(bulk.summary().origin_note.find("bulk whois"), std::string::npos);
    for (std::size_t i = 0; i < ips.size(); ++i) {
        SCOPED_TRACE(ips[i]);
        ASSERT_TRUE(answers[i].result.ok) << answers[i].result.error;
        const WhoisResult one = single.lookup_rdap(ips[i]);
        ASSERT_TRUE(one.ok) << one.error;
        // The same row as a one-by-one lookup; only the contacts differ (no entity fetches).
        EXPECT_EQ(answers[i].result.summary["query"], one.summary["query"]);
        EXPECT_EQ(answers[i].result.summary["nets"], one.summary["nets"]);
        EXPECT_EQ(answers[i].result.summary["best_cidr"], one.summary["best_cidr"]);
    }
}

TEST(BulkLookup, OriginServiceUnreachableByBothRoutesStillAsksTheRegistryAndSaysWhy) {
    LoopbackRegistry world("as-service-down", FakeRdapServer::Scheme::Http);
    BulkRegistryLookup bulk(world.options(), BulkOptions{});
    const auto answers = bulk.run({"74.125.225.229", "62.239.237.1"});
    for (const auto& a : answers) {
        EXPECT_NE(a.origin_error.find("origin AS service unreachable: bulk whois"),
                  std::string::npos)
            << a.origin_error;
        // The reason appears both as a field of the answer and inside the row, so output made from
        // the summary alone still shows it.
        EXPECT_EQ(member_text(a.result.summary, "origin_error"), a.origin_error);
    }
    EXPECT_EQ(bulk.summary().origin_failed, 2u);
    // The bootstrap ranges name the registries: both addresses were asked there.
    EXPECT_EQ(world.rdap().requests().size(), 2u);
    EXPECT_NE(
        bulk_summary_text(bulk.summary()).find("origin AS unknown (origin service failed): 2"),
        std::string::npos)
        << bulk_summary_text(bulk.summary());
}

TEST(RegistryRates, SettingsAsTheCommandLineGivesThem) {
    struct Case {
        const char* text;
        const char* registry;
        double per_second;  // 0: refused
    };
    // Each refused text breaks one rule: no unit, a name that is not a known registry, a rate of
    // zero, an unknown unit, a minus sign, an exponent, no equals sign at all.
    const std::vector<Case> cases = {
        {"lacnic=10/min", "lacnic", 10.0 / 60.0},
        {"arin=5/s", "arin", 5.0},
        {"apnic=0.5/s", "apnic", 0.5},
        {"ripencc=5", nullptr, 0},
        {"ripe=5/s", nullptr, 0},
        {"afrinic=0/s", nullptr, 0},
        {"arin=5/h", nullptr, 0},
        {"arin=-1/s", nullptr, 0},
        {"arin=1e3/s", nullptr, 0},
        {"arin", nullptr, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const RegistryRateSetting s = parse_registry_rate_setting(c.text);
        // A null registry marks a text that must be refused. The parser reports that through a
        // non-empty error, and the other fields are not looked at.
        if (c.registry == nullptr) {
            EXPECT_FALSE(s.error.empty());
            continue;
        }
        EXPECT_EQ(s.error, "");
        EXPECT_EQ(s.registry, c.registry);
        EXPECT_DOUBLE_EQ(s.per_second, c.per_second);
    }
    // With no setting given, lacnic has the same rate as "lacnic=10/min", about 0.167 a second.
    EXPECT_DOUBLE_EQ(default_registry_rate("lacnic"), 10.0 / 60.0);
}

TEST(RegistryRates, RetryAfterInSecondsOrAsADateCappedAtTwoMinutes) {
    // This function returns the wait the server asked for without the cap; the pause in the cases
    // below cuts the same 3600 s to 120 s.
    EXPECT_EQ(
        retry_after_asked(std::string("3600"), std::chrono::system_clock::from_time_t(1700000000)),
        3600s);
    const auto now =
        std::chrono::system_clock::from_time_t(1700000000);  // Tue, 14 Nov 2023 22:13:20
    struct Case {
        // No header at all and a header that cannot be read are separate inputs, yet both lead to
        // the 60 s default.
        std::optional<std::string> header;
        std::chrono::milliseconds pause;
    };
    // Dates count from the fixed now of 22:13:20: 22:13:50 gives 30 s, an hour later is capped at
    // 120 s, and a past time gives 0 s, not a negative wait. The number of twenty digits does not
    // fit 64 bits and must end at the cap instead of wrapping round.
    const std::vector<Case> cases = {
        {"5", 5s},
        {" 90 ", 90s},
        {"3600", 120s},
        {std::nullopt, 60s},
        {"soon", 60s},
        {"Tue, 14 Nov 2023 22:13:50 GMT", 30s},
        {"Tue, 14 Nov 2023 23:13:20 GMT", 120s},
        {"Tue, 14 Nov 2023 22:00:00 GMT", 0s},
        {"99999999999999999999", 120s},
        // A two-digit year as POSIX reads it: 70 is 1970, long past.
        {"Thursday, 01-Jan-70 00:00:00 GMT", 0s},
        {"Tuesday, 14-Nov-23 22:14:00 GMT", 40s},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.header.value_or("(none)"));
        EXPECT_EQ(retry_after_pause(c.header, now), c.pause);
    }
}

TEST(BulkWhoisParser, RowsMatchedByTheirIpColumnNotTheirPosition) {
    const std::string answer =
        "Bulk mode; whois.cymru.com [2024-01-01 00:00:00 +0000]\n"
        "15169   | 74.125.225.229   | 74.125.225.0/24     | US | arin     | 2007-03-13 | GOOGLE, "
        "US\n"
        "NA      | 2801:10:c000::   | NA                  |    |          |            | NA\n"
        "2856    | 062.239.237.001  | 62.239.0.0/16       | GB | ripencc  | 2001-01-02 | BT | UK\n"
        "garbage line\n";
    // Four lines follow the banner. The banner and the garbage line must be dropped without
    // spoiling the rows around them.
    const auto rows = rdap::parse_bulk_whois(answer);
    ASSERT_EQ(rows.count("74.125.225.229"), 1u);
    EXPECT_EQ(rows.at("74.125.225.229")->asn, "15169");
    ASSERT_EQ(rows.count("2801:10:c000::"), 1u);
    // A key with an empty value means the service answered that there is no origin. That differs
    // from a missing key, which means no usable answer.
    EXPECT_FALSE(rows.at("2801:10:c000::").has_value());
    EXPECT_EQ(rows.count("62.239.237.1"), 0u);  // not an address by the strict grammar
    EXPECT_EQ(rows.size(), 2u);
    EXPECT_EQ(rdap::bulk_whois_request({"1.1.1.1", "2001:4860::1"}),
              "begin\nverbose\n1.1.1.1\n2001:4860::1\nend\n");
}

TEST(BulkWhoisParser, RowsThatAreNoOriginAreLeftToTheOtherRoute) {
    const std::string head = "Bulk mode; whois.cymru.com [2024-01-01 00:00:00 +0000]\n";
    struct Case {
        const char* name;
        std::string row;
        // A row not taken leaves no key behind, so the address counts as unanswered and not as one
        // without an origin.
        bool taken;
    };
    const std::vector<Case> cases = {
        {"good", "15169 | 74.125.225.229 | 74.125.225.0/24 | US | arin | 2007-03-13 | GOOGLE, US",
         true},
        {"garbage prefix", "15169 | 74.125.225.229 | xx74.125.225.0/24 | US | arin | | GOOGLE",
         false},
        {"prefix without the address", "15169 | 74.125.225.229 | 10.0.0.0/8 | US | arin | | G",
         false},
        {"host bits in the prefix", "15169 | 74.125.225.229 | 74.125.225.9/24 | US | arin | | G",
         false},
        {"three-letter country", "15169 | 74.125.225.229 | 74.125.225.0/24 | USA | arin | | G",
         false},
        {"AS number above 32 bits",
         "4294967296 | 74.125.225.229 | 74.125.225.0/24 | US | arin | | G", false},
        {"largest AS number", "4294967295 | 74.125.225.229 | 74.125.225.0/24 | US | arin | | G",
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto rows = rdap::parse_bulk_whois(head + c.row + "\n");
        EXPECT_EQ(rows.count("74.125.225.229"), c.taken ? 1u : 0u);
    }
    // A second origin of the same address is kept beside the first.
    const auto rows = rdap::parse_bulk_whois(
        head + "15169 | 74.125.225.229 | 74.125.225.0/24 | US | arin | | GOOGLE, US\n" +
        "36040 | 74.125.225.229 | 74.125.225.0/24 | US | arin | | YOUTUBE, US\n");
    // The value is optional, so it is checked before the two lines below dereference it.
    ASSERT_TRUE(rows.at("74.125.225.229").has_value());
    // The first row decides asn; the later one only adds its number to other_asns and does not
    // overwrite.
    EXPECT_EQ(rows.at("74.125.225.229")->asn, "15169");
    EXPECT_EQ(rows.at("74.125.225.229")->other_asns, "36040");
    // Control characters of an AS name are gone.
    const auto named = rdap::parse_bulk_whois(
        head + "15169 | 74.125.225.229 | 74.125.225.0/24 | US | arin | | A\x1b[2JB\x07\n");
    // The escape and bell bytes are dropped, while the printable "[2J" behind the escape stays as
    // harmless text.
    EXPECT_EQ(named.at("74.125.225.229")->description, "A[2JB");
}

}  // namespace
}  // namespace tarvelin::testing
