/*
 * Tests how WhoisEngine turns an RDAP answer into a summary, and the whole lookup around that
 * step. The first group passes JSON straight to _summarize and needs no network. The second starts
 * a LoopbackRegistry with a named data set, builds an engine from its options, calls lookup_rdap,
 * and then checks the result and, in some tests, the requests the registry saw. That group is
 * skipped when dnsmasq is absent. A last test pins the default options, which the loopback tests
 * replace with their own.
 */
#include <gtest/gtest.h>

#include <regex>

#include "common/address.h"
#include "registry/whois_engine.h"
#include "support/loopback_registry.h"

namespace tarvelin {
namespace {

using testing::Dnsmasq;
using testing::LoopbackRegistry;

ValueTree json(const char* text) {
    return ValueTree::parse(text);
}

// The number goes into the contact's name, so a test can tell which entities were kept and in what
// order.
ValueTree entity(int i) {
    return {{"roles", {"technical"}},
            {"contact", {{"name", "C" + std::to_string(i)}, {"kind", "individual"}}}};
}

// --- _summarize ----------------------------------------------------------------------------

TEST(RdapSummary, HasTheFixedShapeWithNullsForWhatIsMissing) {
    // The flat member "query" of the raw answer becomes query.ip in the summary, and the asn
    // members move in beside it. Absent ones are written as null, so readers can rely on each key
    // being there.
    const ValueTree s = WhoisEngine::_summarize(json(R"({"query":"192.0.2.1","asn":"64496"})"));
    EXPECT_EQ(s, json(R"({
        "query": {"ip":"192.0.2.1","asn_registry":null,"asn":"64496","asn_cidr":null,
                  "asn_country_code":null,"asn_date":null,"asn_description":null},
        "nets": [], "best_cidr": null, "contacts": []})"));
    // Member order is part of the shape.
    std::vector<std::string> keys;
    for (const auto& [k, v] : s.items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"query", "nets", "best_cidr", "contacts"}));
    keys.clear();
    for (const auto& [k, v] : s["query"].items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"ip", "asn_registry", "asn", "asn_cidr",
                                              "asn_country_code", "asn_date", "asn_description"}));
}

TEST(RdapSummary, NetsAreCopiedWholeInOrderWithEightMembers) {
    const ValueTree s = WhoisEngine::_summarize(json(R"({"nets":[
        {"cidr":"","name":"A","extra":1},
        {"cidr":"10.0.0.0/8","handle":"H","range":"10.0.0.0 - 10.255.255.255","country":" us ",
         "description":"d","created":"c","updated":"u","name":7},
        {"cidr":"11.0.0.0/8"}]})"));
    ASSERT_EQ(s["nets"].size(), 3u);
    // The unknown member "extra" is dropped and missing members become null, but the empty cidr
    // stays an empty string: it is passed over for best_cidr, not rewritten in the net.
    EXPECT_EQ(s["nets"][0], json(R"({"name":"A","handle":null,"cidr":"","range":null,
        "description":null,"country":null,"created":null,"updated":null})"));
    // Values as given: the country untrimmed, a number stays a number.
    EXPECT_EQ(s["nets"][1]["country"], " us ");
    EXPECT_EQ(s["nets"][1]["name"], 7);
    EXPECT_EQ(s["best_cidr"], "10.0.0.0/8");
}

TEST(RdapSummary, BestCidrSkipsNullAndEmptyAndMayBeNull) {
    EXPECT_EQ(WhoisEngine::_summarize(
                  json(R"({"nets":[{"cidr":null},{"cidr":"1.0.0.0/8"}]})"))["best_cidr"],
              "1.0.0.0/8");
    EXPECT_TRUE(
        WhoisEngine::_summarize(json(R"({"nets":[{"cidr":""},{}]})"))["best_cidr"].is_null());
}

// Null, empty text, an empty array or object, 0 and false all count as "nothing there" for nets
// and objects. Non-empty values of the wrong kind are errors instead, as
// MalformedShapesFailWithTheirPlace shows.
TEST(RdapSummary, EmptyishContainersReadAsEmpty) {
    for (const char* raw : {R"({"nets":null,"objects":null})", R"({"nets":[],"objects":{}})",
                            R"({"nets":"","objects":""})", R"({"nets":{},"objects":[]})",
                            R"({"nets":0,"objects":false})"}) {
        SCOPED_TRACE(raw);
        const ValueTree s = WhoisEngine::_summarize(json(raw));
        EXPECT_EQ(s["nets"], ValueTree::array());
        EXPECT_EQ(s["contacts"], ValueTree::array());
    }
}

TEST(RdapSummary, KeepsTheFirst25ContactsInMemberOrder) {
    ValueTree raw = {{"objects", ValueTree::object()}};
    // The keys run down from Z30 to Z1 while the names run up from C0, so sorting by key would put
    // Z1, named C29, first. The checks below pass only if insertion order is kept.
    for (int i = 0; i < 30; ++i) raw["objects"]["Z" + std::to_string(30 - i)] = entity(i);
    const ValueTree s = WhoisEngine::_summarize(raw);
    ASSERT_EQ(s["contacts"].size(), 25u);
    EXPECT_EQ(s["contacts"][0]["name"], "C0");
    EXPECT_EQ(s["contacts"][24]["name"], "C24");
}

// Both entity and contact are JSON text: the input entity and the exact record expected from it.
struct ContactCase {
    std::string label;
    std::string entity;
    std::string contact;
};

TEST(RdapSummary, ContactRecordFromEachEntity) {
    // The rules behind the rows: at most the first three roles are kept, and roles that are not an
    // array become an empty array. The email is the value of the first entry alone, so when that
    // entry has no value the result is null even though the second has one. Name, kind and email
    // value pass through with their JSON type unchanged, such as the number 5 or true.
    const std::vector<ContactCase> cases = {
        {"five roles", R"({"roles":["a","b","c","d","e"],"contact":{"name":"N","kind":"org",
            "email":[{"type":"work","value":"x@example.net"},{"value":"y@example.net"}]}})",
         R"({"roles":["a","b","c"],"name":"N","email":"x@example.net","kind":"org"})"},
        {"no roles", R"({"contact":{"name":"N"}})",
         R"({"roles":[],"name":"N","email":null,"kind":null})"},
        {"roles not an array", R"({"roles":"abuse","contact":{}})",
         R"({"roles":[],"name":null,"email":null,"kind":null})"},
        {"no contact", R"({"roles":["abuse"]})",
         R"({"roles":["abuse"],"name":null,"email":null,"kind":null})"},
        {"null contact", R"({"roles":["abuse"],"contact":null})",
         R"({"roles":["abuse"],"name":null,"email":null,"kind":null})"},
        {"empty email", R"({"contact":{"email":[]}})",
         R"({"roles":[],"name":null,"email":null,"kind":null})"},
        {"email not an array", R"({"contact":{"email":"x@example.net"}})",
         R"({"roles":[],"name":null,"email":null,"kind":null})"},
        {"first email without value", R"({"contact":{"email":[{"type":"work"},{"value":"y"}]}})",
         R"({"roles":[],"name":null,"email":null,"kind":null})"},
        {"values as given", R"({"contact":{"name":5,"kind":["x"],"email":[{"value":true}]}})",
         R"({"roles":[],"name":5,"email":true,"kind":["x"]})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        ValueTree raw = {{"objects", {{"E", ValueTree::parse(c.entity)}}}};
        const ValueTree s = WhoisEngine::_summarize(raw);
        ASSERT_EQ(s["contacts"].size(), 1u);
        EXPECT_EQ(s["contacts"][0], ValueTree::parse(c.contact));
    }
}

struct ShapeCase {
    std::string label;
    // Held as a tree and not as text, because one case is built in code by a loop.
    ValueTree raw;
    std::string error;
};

TEST(RdapSummary, MalformedShapesFailWithTheirPlace) {
    ValueTree late_bad = {{"objects", ValueTree::object()}};
    for (int i = 0; i < 30; ++i) late_bad["objects"]["E" + std::to_string(i)] = entity(i);
    late_bad["objects"]["E29"] = "not an entity";  // beyond the 25 kept: still fails
    // A net is named by its index from zero and an entity by its key. In [{},5] the empty object
    // passes, since missing members are allowed, and the 5 fails as nets[1]. The whole message is
    // compared, so a change of wording in the engine has to be made here too.
    const std::vector<ShapeCase> cases = {
        {"answer", json("[1]"), "Malformed RDAP answer: the answer is not an object"},
        {"nets kind", json(R"({"nets":"x"})"), "Malformed RDAP answer: nets is not an array"},
        {"nets object", json(R"({"nets":{"a":1}})"), "Malformed RDAP answer: nets is not an array"},
        {"net", json(R"({"nets":[{},5]})"), "Malformed RDAP answer: nets[1] is not an object"},
        {"objects", json(R"({"objects":[1]})"), "Malformed RDAP answer: objects is not an object"},
        {"entity late", late_bad, "Malformed RDAP answer: entity 'E29' is not an object"},
        {"contact", json(R"({"objects":{"H":{"contact":"x"}}})"),
         "Malformed RDAP answer: the contact of entity 'H' is not an object"},
        {"first email", json(R"({"objects":{"H":{"contact":{"email":["x"]}}}})"),
         "Malformed RDAP answer: the first email of entity 'H' is not an object"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        try {
            WhoisEngine::_summarize(c.raw);
            // Reached when _summarize accepts the malformed input. Another type of exception is
            // not caught here and fails the test as well.
            ADD_FAILURE() << "no RdapShapeError";
        } catch (const RdapShapeError& e) {
            EXPECT_EQ(std::string(e.what()), c.error);
        }
    }
}

// --- lookup_rdap ---------------------------------------------------------------------------

class LookupRdap : public ::testing::Test {
  protected:
    // GTEST_SKIP in SetUp keeps the test body from running, so no LoopbackRegistry is started
    // without dnsmasq.
    void SetUp() override {
        if (!Dnsmasq::available()) GTEST_SKIP() << "dnsmasq is not installed";
    }
};

TEST_F(LookupRdap, SummarisesTheAnswerAndKeepsItWholeAsRaw) {
    // The engine takes its options from this object, so it has to be created first and stay alive
    // during the lookups.
    LoopbackRegistry world("captured");
    const WhoisEngine engine(world.options());
    const WhoisResult r = engine.lookup_rdap("1.1.1.1");
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.error, "");
    EXPECT_EQ(r.summary["query"], json(R"({"ip":"1.1.1.1","asn_registry":"apnic","asn":"13335",
        "asn_cidr":"1.1.1.0/24","asn_country_code":"AU","asn_date":"2011-08-11",
        "asn_description":"CLOUDFLARENET, US"})"));
    EXPECT_EQ(r.summary["best_cidr"], "1.1.1.0/24");
    ASSERT_EQ(r.summary["nets"].size(), 1u);
    EXPECT_EQ(r.summary["nets"][0]["name"], "APNIC-LABS");
    EXPECT_EQ(r.summary["nets"][0]["created"], "2011-08-10T23:12:35Z");
    ASSERT_EQ(r.summary["contacts"].size(), 3u);
    EXPECT_EQ(r.summary["contacts"][0], json(R"({"roles":["technical","administrative"],
        "name":"APNICRANDNET Infrastructure Contact","email":"research@apnic.net",
        "kind":"group"})"));
    // This member sits under "network" in the raw answer and has no such place in the summary,
    // which shows that raw is more than a copy of the summary.
    EXPECT_EQ(r.raw["network"]["handle"], "1.1.1.0 - 1.1.1.255");
    // Summarising raw again gives the same summary, so a stored raw answer is enough to rebuild
    // it.
    EXPECT_EQ(WhoisEngine::_summarize(r.raw), r.summary);
}

TEST_F(LookupRdap, TypedFormsReachTheRegistryAsTheCanonicalAddress) {
    LoopbackRegistry world("captured");
    const WhoisEngine engine(world.options());
    for (const char* typed : {" [1.1.1.1] ", "1.1.1.1:8080", "2606:4700:4700:0:0:0:0:1111"}) {
        SCOPED_TRACE(typed);
        const WhoisResult r = engine.lookup_rdap(typed);
        ASSERT_TRUE(r.ok) << r.error;
    }
    std::vector<std::string> paths;
    // The list is narrowed to address queries, so that other requests to the loopback server would
    // not disturb the comparison.
    for (const auto& req : world.rdap().requests()) {
        if (req.path.find("/ip/") != std::string::npos) paths.push_back(req.path);
    }
    // The first two forms mean the same address and still lead to two requests, so this engine
    // asks again on each call. The third shows the IPv6 form shortened:
    // 2606:4700:4700:0:0:0:0:1111 becomes 2606:4700:4700::1111.
    EXPECT_EQ(paths, (std::vector<std::string>{"/apnic/ip/1.1.1.1", "/apnic/ip/1.1.1.1",
                                               "/arin/ip/2606:4700:4700::1111"}));
}

TEST_F(LookupRdap, InvalidAddressRaisesAndAsksNobody) {
    LoopbackRegistry world("captured");
    const WhoisEngine engine(world.options());
    try {
        engine.lookup_rdap("  not-an-ip ");
        ADD_FAILURE() << "no InvalidIpError";
    } catch (const InvalidIpError& e) {
        // The message carries the text with its surrounding spaces removed.
        EXPECT_EQ(std::string(e.what()), "Invalid IP: not-an-ip");
    }
    // Both servers are checked, because a lookup can use RDAP as well as the whois service.
    EXPECT_TRUE(world.rdap().requests().empty());
    EXPECT_TRUE(world.whois()->requests().empty());
}

TEST_F(LookupRdap, FailuresCarryTheirTextAndNothingElse) {
    struct Case {
        std::string set;
        std::string ip;
        std::string error_start;
    };
    // Each set brings about a different failure: a registry that answers 404, an origin AS service
    // that cannot be reached, and a registry too slow for the limit. The 1 s in the last text is
    // far below the default deadline of 20 s, which keeps the test short.
    const std::vector<Case> cases = {
        {"captured", "8.8.8.8", "no RDAP record for 8.8.8.8 (HTTP 404)"},
        {"as-service-down", "1.1.1.1", "origin AS service unreachable: DNS"},
        {"slow-registry", "1.1.1.1", "RDAP lookup timed out after 1 s (waiting for the registry)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.set);
        LoopbackRegistry world(c.set);
        const WhoisResult r = WhoisEngine(world.options()).lookup_rdap(c.ip);
        EXPECT_FALSE(r.ok);
        // Searching backwards from position 0 can match at the start alone, so this is a prefix
        // test. Whatever follows the prefix is left open.
        EXPECT_EQ(r.error.rfind(c.error_start, 0), 0u) << r.error;
        // On failure both trees are empty objects, not null, and no part of an answer is left in
        // them.
        EXPECT_EQ(r.summary, ValueTree::object());
        EXPECT_EQ(r.raw, ValueTree::object());
    }
}

TEST_F(LookupRdap, OriginFromPort43WhenDnsIsDown) {
    LoopbackRegistry world("captured-dns-down");
    const WhoisResult r = WhoisEngine(world.options()).lookup_rdap("2001:43f8:7b0::");
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.summary["query"]["asn"], "37578");
    EXPECT_EQ(r.summary["query"]["asn_description"], "Tespok, KE");
    // Shows that the AS data came by way of whois, so the test cannot pass on a DNS answer.
    EXPECT_EQ(r.raw["asn_source"], "whois");
    EXPECT_EQ(r.summary["nets"][0]["country"], "KE");
}

// Where each answer came from: the registry, the request, the hop that answered after
// redirects, its status and time; nothing where no request was made.
TEST_F(LookupRdap, AnswersNameTheirOriginAfterRedirects) {
    struct Case {
        std::string set;
        std::string ip;
        std::string registry;
        std::string request_path;  // empty: no request made
        std::string final_path;
        long status;
    };
    // In the second row arin is asked and redirects to ripencc: registry and request_url keep the
    // first hop, while final_url names the one that answered. The 404 row shows that a failed
    // lookup still reports its origin. The last two rows end before any registry is asked, so
    // their fields stay empty and the status is 0.
    const std::vector<Case> cases = {
        {"captured", "1.1.1.1", "apnic", "/apnic/ip/1.1.1.1", "/apnic/ip/1.1.1.1", 200},
        {"captured", "130.59.0.1", "arin", "/arin/ip/130.59.0.1", "/ripencc/ip/130.59.0.1", 200},
        {"captured", "8.8.8.8", "arin", "/arin/ip/8.8.8.8", "/arin/ip/8.8.8.8", 404},
        {"captured", "10.0.0.1", "", "", "", 0},
        {"as-service-down", "1.1.1.1", "", "", "", 0},
    };
    // Checks the form alone: a date, a T, a time in whole seconds and a closing Z, as in
    // 2011-08-10T23:12:35Z.
    const std::regex utc("\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.set + " " + c.ip);
        LoopbackRegistry world(c.set);
        const WhoisResult r = WhoisEngine(world.options()).lookup_rdap(c.ip);
        const AnswerOrigin& o = r.origin;
        EXPECT_EQ(o.registry, c.registry);
        EXPECT_FALSE(o.from_cache);
        // No request was made, so there is no URL to build for comparison, and the remaining
        // checks are passed over.
        if (c.request_path.empty()) {
            EXPECT_EQ(o.request_url, "");
            EXPECT_EQ(o.fetched_at, "");
            EXPECT_EQ(o.http_status, 0);
            continue;
        }
        EXPECT_EQ(o.request_url, world.rdap().url(c.request_path));
        EXPECT_EQ(o.final_url, world.rdap().url(c.final_path));
        EXPECT_EQ(o.http_status, c.status);
        EXPECT_TRUE(std::regex_match(o.fetched_at, utc)) << o.fetched_at;
    }
}

TEST_F(LookupRdap, AnswerBytesAreKeptOnlyWhenAsked) {
    LoopbackRegistry world("captured");
    RegistryOptions options = world.options();
    const WhoisResult plain = WhoisEngine(options).lookup_rdap("1.1.1.1");
    ASSERT_TRUE(plain.ok) << plain.error;
    // Without the option the attempts are still listed, but their bodies are empty.
    for (const auto& a : plain.attempts) EXPECT_EQ(a.body, "");
    // The flag is changed on the same options and a new engine is built from them, so the two
    // lookups differ in nothing else.
    options.keep_answer_bodies = true;
    const WhoisResult kept = WhoisEngine(options).lookup_rdap("1.1.1.1");
    ASSERT_TRUE(kept.ok) << kept.error;
    // Has to stop the test here, because the next statement indexes the first attempt.
    ASSERT_FALSE(kept.attempts.empty());
    // With exceptions turned off, a body that is not JSON yields a discarded value instead of a
    // throw, and the following assertion reports it before any member is read.
    const ValueTree answer = ValueTree::parse(kept.attempts[0].body, nullptr, false);
    ASSERT_FALSE(answer.is_discarded());
    EXPECT_EQ(answer["objectClassName"], "ip network");
}

// Pins what a caller gets from a default WhoisEngine: a 20 s deadline, a body cap of 8388608
// bytes, at most five redirects and no plain HTTP. The empty ca_file and dns_server mean that
// neither is overridden. Changing a default means changing this test as well.
TEST(WhoisEngineDefaults, ProductionEndpoints) {
    const WhoisEngine engine;
    const RegistryOptions& o = engine.options();
    EXPECT_EQ(o.deadline, std::chrono::seconds(20));
    EXPECT_EQ(o.body_cap, 8u * 1024u * 1024u);
    EXPECT_EQ(o.max_redirects, 5);
    EXPECT_FALSE(o.allow_plain_http);
    EXPECT_TRUE(o.ca_file.empty());
    EXPECT_TRUE(o.dns_server.empty());
    EXPECT_EQ(o.cymru_whois_host, "whois.cymru.com");
    // With plain HTTP off by default, each base URL has to begin with https. The registry's name
    // is printed to show which entry broke the rule.
    for (const auto& [registry, url] : o.rdap_base_urls) {
        EXPECT_EQ(url.rfind("https://", 0), 0u) << registry;
    }
}

}  // namespace
}  // namespace tarvelin
