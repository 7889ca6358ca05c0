// The list-scale registry lookup at the edges of scale and time, on the simulated registries:
// a port-43 service that stalls or trickles, registries that drop connections, answer 503
// (with or without Retry-After), redirect to one another or ask for pauses beyond the cap, a
// stop in the middle of a wait, answers with control characters, and a long list of one
// address. Pauses run on the virtual clock.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "bulk_fixture.h"
#include "registry/bulk_lookup.h"
#include "registry/rdap/cymru_origin.h"
#include "support/dnsmasq.h"
#include "support/fake_dns_server.h"
#include "support/loopback_registry.h"
#include "support/port43_server.h"

namespace tarvelin::testing {
namespace {

using namespace std::chrono_literals;

std::vector<std::string> addresses(const std::string& prefix, int count) {
    std::vector<std::string> out;
    for (int i = 1; i <= count; ++i) out.push_back(prefix + std::to_string(i));
    return out;
}

// Every row without the registry's answer is counted once as failed in its registry's tally.
void expect_failed_counts_match(const BulkRegistryLookup& bulk, const BulkAnswers& answers) {
    // Counted from the unique answers, so an address listed many times adds one failure. A failed
    // answer that names no registry is left out, since no tally could hold it.
    std::map<std::string, std::size_t> failed;
    for (const BulkAnswer& a : answers.unique) {
        if (!a.result.ok && !a.registry.empty()) ++failed[a.registry];
    }
    for (const auto& [name, tally] : bulk.summary().registries) {
        SCOPED_TRACE(name);
        // Indexing the map gives 0 for a registry without failures, so its tally has to be 0 as
        // well.
        EXPECT_EQ(tally.failed, failed[name]);
    }
}

// Runs one list of 20 addresses against a port-43 service that sends nothing and one that sends
// too slowly, then splits the rows by whether origin_error is empty. Both halves must still carry
// the registry's own answer, and the summary must count the rows without an origin.
TEST(BulkEdges, SilentOrTricklingPort43KeepsItsRowsAndTheRestStillReachTheRegistries) {
    struct Case {
        const char* name;
        bool stalled;
        std::size_t piece;  // bytes a trickle sends at a time
    };
    // A trickle of 40 bytes every 60 ms cuts rows in the middle: a cut row must not be taken.
    for (const Case& c : {Case{"stalled", true, 0}, Case{"trickling", false, 40}}) {
        SCOPED_TRACE(c.name);
        Fixture f;
        f.sim.whois().stall(c.stalled);
        f.sim.whois().trickle(c.piece, 60ms);
        BulkOptions options = f.options();
        // With nothing added per address, the time stays at 400 ms for 20 rows. At 40 bytes every
        // 60 ms about 240 to 280 bytes arrive, while the AS numbers, addresses and names alone
        // come to over 500, so the trickle is cut off partway.
        options.origin_whois_base = 400ms;
        options.origin_whois_per_address = 0us;
        const std::vector<std::string> ips = addresses("23.10.0.", 20);
        BulkRegistryLookup bulk(f.sim.options(), options);
        const auto answers = bulk.run(ips);
        std::size_t with_origin = 0;
        for (std::size_t i = 0; i < ips.size(); ++i) {
            SCOPED_TRACE(ips[i]);
            // The bootstrap ranges send every address to ARIN, with or without its origin.
            ASSERT_TRUE(answers[i].result.ok) << answers[i].result.error;
            EXPECT_EQ(member_text(answers[i].result.summary, "best_cidr"), "23.10.0.0/24");
            const std::string name =
                member_text(answers[i].result.summary, "query", "asn_description");
            // An empty origin_error marks a row whose origin arrived whole; its name and number
            // are then compared in full, which a row cut in the middle would fail.
            if (answers[i].origin_error.empty()) {
                ++with_origin;
                EXPECT_EQ(name, "ARIN-ONE, US");  // never a truncated AS name
                EXPECT_EQ(member_text(answers[i].result.summary, "query", "asn"), "64500");
            } else {
                // The reason has to stand both in the answer and in its summary, with the same
                // text.
                EXPECT_NE(answers[i].origin_error.find("bulk whois"), std::string::npos);
                EXPECT_EQ(member_text(answers[i].result.summary, "origin_error"),
                          answers[i].origin_error);
            }
        }
        if (c.stalled) {
            EXPECT_EQ(with_origin, 0u);
        } else {
            EXPECT_GT(with_origin, 0u);  // the rows that came in time are kept
            // Fewer than all rows shows that the time limit really ended the query; otherwise the
            // case would prove nothing about partial answers.
            EXPECT_LT(with_origin, ips.size());
        }
        EXPECT_EQ(bulk.summary().origin_failed, ips.size() - with_origin);
        // One request per address: a missing origin neither suppresses the registry query nor
        // causes a second one.
        EXPECT_EQ(f.sim.requests("arin"), ips.size());
        const std::string text = bulk_summary_text(bulk.summary());
        EXPECT_NE(text.find("origin AS unknown (origin service failed): " +
                            std::to_string(ips.size() - with_origin)),
                  std::string::npos)
            << text;
        EXPECT_NE(text.find("no complete answer in time"), std::string::npos) << text;
    }
}

TEST(BulkEdges, EmptyAsNumbersFromFailedOriginsAreFailuresNotAnswers) {
    // Port 43 down and DNS answering NXDOMAIN for everything: the registries still answer,
    // but no row has its AS number, and each says so; the summary counts them.
    Fixture f;
    f.sim.whois().stall(true);
    // The reply is a header with response code 3, which is NXDOMAIN in DNS, then the question
    // echoed back and no records.
    FakeDnsServer nxdomain([](const DnsQuery& q) {
        return std::vector<std::string>{dns_answer_header(q, 0, false, 3) + q.question};
    });
    // A copy of the simulator's endpoints in which the DNS server alone is replaced, so port 43
    // still leads to the stalled service.
    RegistryOptions endpoints = f.sim.options();
    endpoints.dns_server = nxdomain.server();
    BulkOptions options = f.options();
    options.origin_whois_base = 200ms;
    options.origin_whois_per_address = 0us;
    const std::vector<std::string> ips = {"23.10.0.1", "31.10.0.2", "43.10.0.3"};
    BulkRegistryLookup bulk(endpoints, options);
    const auto answers = bulk.run(ips);
    // Proves that the DNS route was tried once port 43 had failed; without this the rows could
    // lack an origin for the first reason alone.
    EXPECT_FALSE(nxdomain.queries().empty());
    for (const auto& a : answers) {
        EXPECT_TRUE(a.result.ok) << a.result.error;
        // member_text dumps a JSON null as "null" and gives "<missing>" for an absent key, so the
        // member must be present and hold no number.
        EXPECT_EQ(member_text(a.result.summary, "query", "asn"), "null");
        EXPECT_NE(a.origin_error.find("no origin AS confirmed"), std::string::npos)
            << a.origin_error;
    }
    EXPECT_EQ(bulk.summary().origin_failed, ips.size());
    // Where the bulk interface itself says "not announced", an empty AS number is an answer.
    std::vector<SimulatedNetwork> table = networks();
    // A network without AS number or name. The second fixture leaves port 43 working, so the
    // emptiness comes from the service's answer and not from a failure.
    table.push_back({"arin", "23.12.0.0/24", "", "", "US"});
    Fixture g(table);
    BulkRegistryLookup fine(g.sim.options(), g.options());
    const auto unannounced = fine.run({"23.12.0.1"});
    EXPECT_TRUE(unannounced[0].result.ok) << unannounced[0].result.error;
    EXPECT_EQ(unannounced[0].origin_error, "");
    EXPECT_EQ(fine.summary().origin_failed, 0u);
}

// The bulk query uses up its 300 ms without a reply, and the addresses must then get their origins
// through DNS. The timeout stays visible in origin_note although no row counts as failed.
TEST(BulkEdges, DnsRouteHasItsOwnTimeAfterASilentBulkQuery) {
    if (!Dnsmasq::available()) GTEST_SKIP() << "dnsmasq is not installed";
    LoopbackRegistry world("captured", FakeRdapServer::Scheme::Http);
    Port43Server silent([](const std::string&) { return std::string(); });
    silent.stall(true);
    RegistryOptions endpoints = world.options();
    endpoints.cymru_whois_port = silent.port();
    std::vector<std::string> ips;
    for (const auto& c : captured_addresses()) {
        // Addresses without a captured origin record are left out, because the check below demands
        // an AS number for each address asked.
        if (!c.origin_txt.empty()) ips.push_back(c.address);
    }
    // Keeps the loop over the answers from passing on an empty or tiny list.
    ASSERT_GE(ips.size(), 5u);
    // No virtual clock is set here, so the high rates keep the pacing between requests short.
    BulkOptions options;
    for (const char* r : BULK_REGISTRIES) options.rates[r] = 1000;
    options.origin_whois_base = 300ms;
    options.origin_whois_per_address = 0us;
    BulkRegistryLookup bulk(endpoints, options);
    const auto answers = bulk.run(ips);
    // The whole list goes out in one port-43 query, which is not repeated after it times out.
    EXPECT_EQ(silent.requests().size(), 1u);
    for (std::size_t i = 0; i < ips.size(); ++i) {
        SCOPED_TRACE(ips[i]);
        ASSERT_TRUE(answers[i].result.ok) << answers[i].result.error;
        EXPECT_EQ(answers[i].origin_error, "");
        EXPECT_NE(member_text(answers[i].result.summary, "query", "asn"), "null");
    }
    EXPECT_EQ(bulk.summary().origin_failed, 0u);
    EXPECT_NE(bulk.summary().origin_note.find("no complete answer in time"), std::string::npos);
}

// The first four requests fail, by a dropped connection or a plain 503, and the later ones
// succeed. The breaker must open, rest, let a probe through and close again, with no address left
// failed at the end.
TEST(BulkEdges, BreakerRestsProbesAndClosesAndTheFailedAddressesGetOneMoreTry) {
    struct Case {
        const char* name;
        RegistryBehaviour behaviour;
    };
    RegistryBehaviour dropping;
    dropping.drop_first = 4;
    RegistryBehaviour unavailable;
    unavailable.unavailable_first = 4;  // 503 without Retry-After: trouble
    for (const Case& c : {Case{"dropped connections", dropping}, Case{"503", unavailable}}) {
        SCOPED_TRACE(c.name);
        Fixture f;
        f.sim.set("arin", c.behaviour);
        BulkOptions options = f.options();
        options.rates["arin"] = 3;  // two in flight
        const std::vector<std::string> ips = addresses("23.10.0.", 8);
        BulkRegistryLookup bulk(f.sim.options(), options);
        const auto answers = bulk.run(ips);
        for (const auto& a : answers) EXPECT_TRUE(a.result.ok) << a.result.error;
        const RegistryTally& t = bulk.summary().registries.at("arin");
        EXPECT_FALSE(t.given_up);
        EXPECT_GE(t.breaker_opened, 1u);
        EXPECT_EQ(t.answered, ips.size());
        EXPECT_EQ(t.failed, 0u);
        // Eight addresses and four failed requests make 12 in total: each failure costs one more
        // request, while answered counts addresses and stays at 8.
        EXPECT_EQ(f.sim.requests("arin"), ips.size() + 4);
        EXPECT_GE(f.clock.elapsed(), options.breaker_backoff);  // it rested before the probe
        EXPECT_NE(bulk_summary_text(bulk.summary()).find("breaker opened"), std::string::npos);
    }
}

TEST(BulkEdges, BreakerThatNeverClosesGivesUpAfterItsProbesAndEveryRowSaysSo) {
    Fixture f;
    RegistryBehaviour failing;
    failing.server_error = true;
    f.sim.set("arin", failing);
    BulkOptions options = f.options();
    options.rates["arin"] = 3;
    // Limits the run to two probes, so the breaker gives up after a known number of rests.
    options.breaker_probes = 2;
    const std::vector<std::string> ips = addresses("23.10.0.", 10);
    BulkRegistryLookup bulk(f.sim.options(), options);
    const auto answers = bulk.run(ips);
    for (const auto& a : answers) {
        EXPECT_FALSE(a.result.ok);
        // At most 6 of the 10 addresses can have been sent, so at least 4 rows carry this error
        // without a request of their own.
        EXPECT_NE(a.result.error.find("HTTP 503"), std::string::npos) << a.result.error;
    }
    const RegistryTally& t = bulk.summary().registries.at("arin");
    EXPECT_TRUE(t.given_up);
    EXPECT_EQ(t.failed, ips.size());
    // Three in a row (and one in flight), then two probes after rests of 30 s and 60 s.
    EXPECT_LE(f.sim.requests("arin"), 6u);
    // The two rests add up to 30 + 60 = 90 s, passed on the virtual clock.
    EXPECT_GE(f.clock.elapsed(), 90s);
    expect_failed_counts_match(bulk, answers);
}

// A 503 that names a waiting time must count as a rate limit: it pauses the registry and leaves
// the breaker shut, unlike the plain 503 in the breaker tests.
TEST(BulkEdges, ServiceUnavailableWithRetryAfterIsPacedLikeARateLimit) {
    Fixture f;
    RegistryBehaviour busy;
    busy.unavailable_first = 1;
    busy.unavailable_retry_after = 30;
    f.sim.set("ripencc", busy);
    BulkOptions options = f.options();
    options.rates["ripencc"] = 1;  // one in flight
    BulkRegistryLookup bulk(f.sim.options(), options);
    const auto answers = bulk.run({"31.10.0.1", "31.10.0.2"});
    for (const auto& a : answers) EXPECT_TRUE(a.result.ok) << a.result.error;
    const RegistryTally& t = bulk.summary().registries.at("ripencc");
    EXPECT_EQ(t.rate_limited, 1u);
    EXPECT_EQ(t.breaker_opened, 0u);
    // Two addresses plus the one refused request, which is sent again after the pause.
    EXPECT_EQ(f.sim.requests("ripencc"), 3u);
    EXPECT_GE(f.clock.elapsed(), 30s);
    // The 30 s pause plus pacing at one request a second fits in 33 s; a second pause would go far
    // beyond it.
    EXPECT_LE(f.clock.elapsed(), 33s);
}

TEST(BulkEdges, RetryAfterBeyondTheCapGivesTheRegistryUpForTheRun) {
    using R = RegistryBehaviour::Refusal;
    for (const bool unavailable : {false, true}) {
        SCOPED_TRACE(unavailable ? "503" : "429");
        Fixture f;
        RegistryBehaviour b;
        if (unavailable) {
            // More refusals than the list has addresses, so no later request could succeed and
            // hide a registry that was not given up.
            b.unavailable_first = 1000;
            b.unavailable_retry_after = 3600;
        } else {
            b.refuse_first = 1000;
            b.refusal = R::RetryAfterSeconds;
            b.retry_after_seconds = 3600;
        }
        f.sim.set("lacnic", b);
        BulkOptions options = f.options();
        options.rates["lacnic"] = 1;
        std::vector<std::string> ips = addresses("45.160.0.", 10);
        // One address of another registry, placed last, shows that giving up lacnic does not stop
        // the rest of the run. The loop below ends one short of it.
        ips.push_back("23.10.0.1");
        BulkRegistryLookup bulk(f.sim.options(), options);
        const auto answers = bulk.run(ips);
        for (std::size_t i = 0; i + 1 < ips.size(); ++i) {
            SCOPED_TRACE(ips[i]);
            EXPECT_EQ(answers[i].kind, RegistryFailure::GivenUp);
            EXPECT_NE(answers[i].result.error.find("longer than the 120 s"), std::string::npos)
                << answers[i].result.error;
            // The AS number comes from the origin lookup and not from the registry, so it survives
            // the registry being given up.
            EXPECT_EQ(member_text(answers[i].result.summary, "query", "asn"), "64504");
        }
        EXPECT_TRUE(answers.back().result.ok);
        EXPECT_LE(f.sim.requests("lacnic"), 2u);  // the two in flight, then no more
        // The hour asked for must not be waited out, not even on the virtual clock.
        EXPECT_LT(f.clock.elapsed(), 120s);
        const RegistryTally& t = bulk.summary().registries.at("lacnic");
        EXPECT_TRUE(t.given_up);
        EXPECT_EQ(t.failed, 10u);
        expect_failed_counts_match(bulk, answers);
    }
}

TEST(BulkEdges, RateLimitWhileTheBreakerIsOpenStillAsksTheAddressAgain) {
    // Dropped connections open the breaker; the 429s that follow come back while it is open
    // or probing, and their addresses are asked again: no row is lost, none miscounted.
    Fixture f;
    RegistryBehaviour b;
    b.drop_first = 3;
    b.refuse_first = 2;
    f.sim.set("apnic", b);
    BulkOptions options = f.options();
    options.rates["apnic"] = 3;  // two in flight
    // Two failures are enough to open the breaker, so the three dropped connections open it before
    // the refusals are used up.
    options.breaker_threshold = 2;
    const std::vector<std::string> ips = addresses("43.10.0.", 6);
    BulkRegistryLookup bulk(f.sim.options(), options);
    const auto answers = bulk.run(ips);
    for (const auto& a : answers) EXPECT_TRUE(a.result.ok) << a.result.error;
    const RegistryTally& t = bulk.summary().registries.at("apnic");
    EXPECT_EQ(t.failed, 0u);
    EXPECT_EQ(t.rate_limited, 2u);
    EXPECT_GE(t.breaker_opened, 1u);
    // Six addresses, three dropped connections and two refusals make 11 requests.
    EXPECT_EQ(f.sim.requests("apnic"), ips.size() + 5);
    expect_failed_counts_match(bulk, answers);
}

TEST(BulkEdges, RedirectToAnotherRegistryIsPacedByThatRegistry) {
    Fixture f;
    RegistryBehaviour redirecting;
    redirecting.redirect_to = "lacnic";
    f.sim.set("arin", redirecting);
    BulkOptions options = f.options();
    // The first registry is kept fast, so the time measured below comes from pacing at lacnic.
    options.rates["arin"] = 1000;
    options.rates["lacnic"] = 1;  // one a second: six hops there span at least 5 s
    const std::vector<std::string> ips = addresses("23.10.0.", 6);
    BulkRegistryLookup bulk(f.sim.options(), options);
    const auto answers = bulk.run(ips);
    for (const auto& a : answers) EXPECT_TRUE(a.result.ok) << a.result.error;
    EXPECT_EQ(f.sim.requests("lacnic"), ips.size());
    EXPECT_GE(f.clock.elapsed(), 5s);
    // A hop is counted in the tally of the registry it lands on, although the address was first
    // sent to arin.
    EXPECT_EQ(bulk.summary().registries.at("lacnic").requests, ips.size());
}

TEST(BulkEdges, ControlCharactersOfAnAsNameNeverReachTheAnswer) {
    std::vector<SimulatedNetwork> table = networks();
    // The name holds ESC, BEL and the bytes C2 9B, which are the control character U+009B in
    // UTF-8. The literal is split after \x9b because the digits 31 would otherwise be read as part
    // of the hex escape.
    table[0].as_name =
        "EVIL\x1b]0;owned\x07\x1b[2J\xc2\x9b"
        "31m, US";
    Fixture f(table);
    BulkRegistryLookup bulk(f.sim.options(), f.options());
    const auto answers = bulk.run({"23.10.0.1"});
    ASSERT_TRUE(answers[0].result.ok) << answers[0].result.error;
    // The control characters go and the printable text around them stays, so "]0;owned" and
    // "[2J31m" remain as harmless-looking remnants of the sequences.
    EXPECT_EQ(member_text(answers[0].result.summary, "query", "asn_description"),
              "EVIL]0;owned[2J31m, US");
}

TEST(BulkEdges, AnswerWithoutAnAddressRangeIsNotTaken) {
    Fixture f;
    RegistryBehaviour b;
    b.without_range = true;
    f.sim.set("afrinic", b);
    BulkRegistryLookup bulk(f.sim.options(), f.options());
    const auto answers = bulk.run({"41.10.0.1"});
    EXPECT_FALSE(answers[0].result.ok);
    // The registry did reply, so the failure is classed as a bad answer and not as a connection or
    // rate problem.
    EXPECT_EQ(answers[0].kind, RegistryFailure::BadAnswer);
    EXPECT_NE(answers[0].result.error.find("without an address range"), std::string::npos)
        << answers[0].result.error;
}

TEST(BulkEdges, OneAnswerPerUniqueAddressHoweverLongTheList) {
    Fixture f;
    // 200,000 copies of one address and a single different one: 200,001 rows that must collapse to
    // two lookups.
    std::vector<std::string> ips(200000, "23.10.0.1");
    ips.push_back("31.10.0.5");
    BulkRegistryLookup bulk(f.sim.options(), f.options());
    const auto answers = bulk.run(ips);
    ASSERT_EQ(answers.size(), ips.size());
    EXPECT_EQ(answers.unique.size(), 2u);
    // Compares the addresses of the first and last duplicate row, since equal contents would not
    // show that the answer is shared.
    EXPECT_EQ(&answers[0], &answers[199999]);  // the rows refer to one answer
    EXPECT_TRUE(answers[0].result.ok);
    EXPECT_EQ(member_text(answers.back().result.summary, "best_cidr"), "31.10.0.0/24");
    EXPECT_EQ(f.sim.requests("arin"), 1u);
}

// Sets the stop flag 300 ms into a run that is waiting either on port 43 or on two slow registry
// requests. Both addresses must come back as stopped, well before any of the configured time
// limits.
TEST(BulkEdges, StopEndsAStalledBulkQueryAndASlowRequestSoon) {
    struct Case {
        const char* name;
        bool stall_whois;
    };
    for (const Case& c : {Case{"stalled port 43", true}, Case{"slow request", false}}) {
        SCOPED_TRACE(c.name);
        Fixture f;
        f.sim.whois().stall(c.stall_whois);
        // Both addresses are delayed, so in the slow-request case neither can finish before the
        // stop.
        f.sim.delay_address("23.10.0.1", 60s);
        f.sim.delay_address("23.10.0.2", 60s);
        RegistryOptions endpoints = f.sim.options();
        // This limit and the 120 s for port 43 lie far above the 20 s allowed below, so a timeout
        // cannot pass for a stop.
        endpoints.deadline = 120s;
        BulkOptions options = f.options();
        options.origin_whois_base = 120s;
        std::atomic<bool> stop{false};
        BulkRegistryLookup bulk(endpoints, options);
        std::thread stopper([&stop] {
            std::this_thread::sleep_for(300ms);
            stop = true;
        });
        // Real time is measured, because the stall, the delays and the stopper's sleep do not run
        // on the virtual clock.
        const auto started = std::chrono::steady_clock::now();
        const auto answers = bulk.run({"23.10.0.1", "23.10.0.2"}, {}, &stop);
        const auto took = std::chrono::steady_clock::now() - started;
        // Joined after the time is taken and before stop and the thread leave scope; destroying a
        // thread that is still joinable would end the program.
        stopper.join();
        for (const auto& a : answers) EXPECT_EQ(a.kind, RegistryFailure::Stopped);
        EXPECT_TRUE(bulk.summary().stopped);
        EXPECT_EQ(bulk.summary().stopped_addresses, 2u);
        // Far below the minute that either wait would otherwise take.
        EXPECT_LT(took, 20s);
    }
}

}  // namespace
}  // namespace tarvelin::testing
