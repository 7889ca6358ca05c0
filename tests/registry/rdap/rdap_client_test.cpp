/*
 * Runs whole RDAP lookups against DNS, port-43 and registry servers on the loopback interface, and
 * checks the record or the exact failure text. A lookup first finds the origin AS by DNS, or by
 * port 43 when DNS fails, then asks the registry for the network, and at depth 1 asks for contacts
 * that came without details; the tests disturb each of these stages in turn. ClientWorld supplies
 * a working set of servers and options. A test must change canned answers and options before it
 * calls lookup(), which builds a new client from them. The recorded requests show what was asked,
 * and also that nothing was asked after a refusal.
 */
#include "registry/rdap/rdap_client.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <optional>
#include <random>

#include "registry/rdap/dns_txt.h"
#include "support/broken_http_server.h"
#include "support/fake_dns_server.h"
#include "support/loopback_registry.h"

namespace tarvelin::rdap {
namespace {

using namespace std::chrono_literals;
using tarvelin::testing::BrokenHttpServer;
using tarvelin::testing::CannedAnswer;
using tarvelin::testing::captured_addresses;
using tarvelin::testing::Dnsmasq;
using tarvelin::testing::DnsQuery;
using tarvelin::testing::FakeDnsServer;
using tarvelin::testing::FakeRdapServer;
using tarvelin::testing::LoopbackRegistry;
using tarvelin::testing::Port43Server;
using tarvelin::testing::TestCa;
using tarvelin::testing::testdata_dir;
using tarvelin::testing::TxtRecord;

const std::string TEST_IP = "192.198.0.1";  // its origin comes from the test DNS only

std::vector<TxtRecord> test_ip_origin(const std::string& origin_text) {
    return {{"1.0.198.192.origin.asn.cymru.com", origin_text},
            {"AS64496.asn.cymru.com", "64496 | ZZ | arin | 2001-02-03 | EXAMPLE-AS, ZZ"}};
}

// Returns the body of a captured registry answer as text, for use in a canned answer with whatever
// status or delay the test wants.
std::string capture(const std::string& name) {
    return CannedAnswer::file(testdata_dir() / "rdap" / name).body;
}

// An HTTPS registry service, a DNS server that knows TEST_IP's origin (AS64496 at arin) and
// options pointing at both.
class ClientWorld : public ::testing::Test {
  protected:
    // Without dnsmasq the test is skipped here, before anything uses dns_, which is still null at
    // that point. Tests that need a different DNS server replace dns_ or options_.dns_server
    // afterwards.
    void SetUp() override {
        if (!Dnsmasq::available()) GTEST_SKIP() << "dnsmasq is not installed";
        dns_ = std::make_unique<Dnsmasq>(
            test_ip_origin("64496 | 192.198.0.0/22 | ZZ | arin | 2001-02-03"));
        options_.dns_server = dns_->server();
        options_.ca_file = ca_.ca_file();
        options_.cymru_whois_host = "127.0.0.1";
        // Nothing listens on this port, so the whois route fails unless a test starts its own
        // server. A passing lookup therefore cannot owe its origin to port 43 unnoticed.
        options_.cymru_whois_port = testing::unused_loopback_port();
        // All five registries point at the one local server under different base paths, so
        // whichever registry a lookup chooses, the request stays on this machine and its path
        // shows the choice.
        for (const char* r : {"arin", "ripencc", "apnic", "lacnic", "afrinic"}) {
            options_.rdap_base_urls[r] = server_.url(LoopbackRegistry::base_path(r));
        }
        server_.set("/arin/ip/" + TEST_IP,
                    CannedAnswer::json(capture("arin-ip-v4-192.198.0.0-2023.json")));
    }

    // Builds a new client for each call from the current options_, so nothing is carried over
    // between two lookups in one test. Depth 0 asks for the network alone; depth 1 also fetches
    // contacts that came without a card.
    RdapLookup lookup(const std::string& ip = TEST_IP, int depth = 1) {
        RdapClient client(ip, options_);
        return client.lookup(depth, options_.deadline);
    }

    // The order of these members matters: server_ takes a pointer to ca_, so ca_ has to be built
    // before it and destroyed after it.
    TestCa ca_;
    FakeRdapServer server_{FakeRdapServer::Scheme::Https, &ca_};
    std::unique_ptr<Dnsmasq> dns_;
    RegistryOptions options_;
};

// The plain case that the others vary. It ties each asn member to its field in the two DNS texts,
// and the single request shows that depth 1 costs nothing extra when the answer already holds its
// contacts.
TEST_F(ClientWorld, LooksUpOverHttpsWithTheDnsOrigin) {
    const RdapLookup r = lookup();
    ASSERT_TRUE(r.ok) << r.error;
    const ValueTree& rec = r.record;
    EXPECT_EQ(rec["query"], TEST_IP);
    EXPECT_EQ(rec["asn"], "64496");
    EXPECT_EQ(rec["asn_cidr"], "192.198.0.0/22");
    EXPECT_EQ(rec["asn_country_code"], "ZZ");
    EXPECT_EQ(rec["asn_registry"], "arin");
    EXPECT_EQ(rec["asn_date"], "2001-02-03");
    EXPECT_EQ(rec["asn_description"], "EXAMPLE-AS, ZZ");
    EXPECT_EQ(rec["asn_source"], "dns");
    EXPECT_EQ(rec["nets"][0]["handle"], "NET-192-198-0-0-1");
    EXPECT_EQ(rec["rdap_url"], server_.url("/arin/ip/" + TEST_IP));
    const auto seen = server_.requests();
    ASSERT_EQ(seen.size(), 1u);  // every entity came with its card: nothing more to fetch
    EXPECT_EQ(seen[0].path, "/arin/ip/" + TEST_IP);
    EXPECT_EQ(seen[0].accept, "application/rdap+json");
    ASSERT_EQ(r.attempts.size(), 1u);
    EXPECT_EQ(r.attempts[0].status, 200);
}

// Replacing dns_ starts a server on its own address, so options_.dns_server has to be set again.
// The AS name is found because the query is made for the first number, 64496, the one AS name this
// server knows.
TEST_F(ClientWorld, SeveralOriginsTakeTheFirst) {
    dns_ = std::make_unique<Dnsmasq>(
        test_ip_origin("64496 64497 64498 | 192.198.0.0/22 | ZZ | arin | 2001-02-03"));
    options_.dns_server = dns_->server();
    const RdapLookup r = lookup();
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.record["asn"], "64496");
    EXPECT_EQ(r.record["asn_description"], "EXAMPLE-AS, ZZ");
}

TEST_F(ClientWorld, NoOriginLeavesAsnMembersNullAndUsesTheBootstrapRegistry) {
    server_.set("/arin/ip/3.3.3.3", CannedAnswer::json(capture("arin-ip-v4-3.3.3.3-2020.json")));
    const RdapLookup r = lookup("3.3.3.3");
    ASSERT_TRUE(r.ok) << r.error;
    for (const char* key :
         {"asn", "asn_cidr", "asn_country_code", "asn_registry", "asn_date", "asn_description"}) {
        EXPECT_TRUE(r.record[key].is_null()) << key;
    }
    EXPECT_EQ(r.record["rdap_registry"], "arin");
    EXPECT_EQ(r.record["nets"][0]["cidr"], "3.0.0.0/9");
}

// Neither service is meant to be used here. The whois server is there to record requests, and DNS
// points at a closed port, so a lookup that did go out would fail with another text or leave a
// trace in one of the request lists.
TEST_F(ClientWorld, SpecialPurposeAddressesAreAnsweredLocallyWithTheirRange) {
    Port43Server whois([](const std::string&) { return std::string(); });
    options_.cymru_whois_port = whois.port();
    options_.dns_server = "127.0.0.1:" + std::to_string(testing::unused_loopback_port());
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"10.0.0.1", "10.0.0.0/8 (Private-Use"},
        {"127.0.0.1", "127.0.0.0/8 (Loopback"},
        {"169.254.10.1", "169.254.0.0/16 (Link Local"},
        {"192.0.2.1", "192.0.2.0/24 (Documentation"},
        {"100.64.3.4", "100.64.0.0/10 (Shared Address Space"},
        {"239.1.2.3", "224.0.0.0/4 (Multicast"},
        {"fd12::1", "fc00::/7 (Unique-Local"},
        {"2001:db8::1", "2001:db8::/32 (Documentation"},
        {"::ffff:192.168.1.1", "192.168.0.0/16 (Private-Use"},
    };
    for (const auto& [ip, range] : cases) {
        SCOPED_TRACE(ip);
        const RdapLookup r = lookup(validate_ip(ip));
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.kind, RegistryFailure::SpecialPurpose);
        // rfind() with position 0 can match at the very start and nowhere else, so comparing with
        // 0 tests a prefix. The same idiom is used for the other failure texts below.
        EXPECT_EQ(r.error.rfind("special-purpose address: " + range, 0), 0u) << r.error;
        EXPECT_NE(r.error.find("RFC 6890"), std::string::npos);
    }
    EXPECT_TRUE(server_.requests().empty());
    EXPECT_TRUE(whois.requests().empty());
}

// The record keeps the address in the form the caller gave, while both the origin query and the
// registry path use the embedded IPv4 address.
TEST_F(ClientWorld, MappedAddressIsAskedAsItsIpv4Address) {
    const std::string mapped = validate_ip("::ffff:" + TEST_IP);
    const RdapLookup r = lookup(mapped);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.record["query"], mapped);
    EXPECT_EQ(r.record["asn"], "64496");  // the origin of the IPv4 address
    const auto seen = server_.requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].path, "/arin/ip/" + TEST_IP);
}

TEST_F(ClientWorld, AnswerWhoseRangeDoesNotHoldTheAddressIsRefused) {
    server_.set("/arin/ip/" + TEST_IP, CannedAnswer::json(capture("arin-ip-v4-3.3.3.3-2020.json")));
    const RdapLookup r = lookup(TEST_IP, 0);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.kind, RegistryFailure::BadAnswer);
    EXPECT_NE(r.error.find("answered with a range that does not hold " + TEST_IP),
              std::string::npos)
        << r.error;
}

// The limit of 500 ms is shared by both queries and all three servers. The first query uses it up,
// so the second ends as Unreachable as well, and more than 15 of the 20 seconds must be left for
// the rest of a lookup.
TEST(DnsPhase, OneCapWhateverTheNumberOfSilentResolvers) {
    // Three bound UDP sockets that never answer: past the cap the query is Unreachable (not
    // timed out), so that the lookup's port-43 fallback still has its time.
    std::vector<int> fds;
    std::string servers;
    for (int i = 0; i < 3; ++i) {
        const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        // The port was left at zero, so the kernel picks a free one and getsockname() reads it
        // back for the server list. The sockets stay open and unread until both queries are over,
        // so that the queries meet silence and not a closed port.
        ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len), 0);
        fds.push_back(fd);
        servers += (servers.empty() ? "" : ",") + std::string("127.0.0.1:") +
                   std::to_string(ntohs(addr.sin_port));
    }
    const Deadline deadline(20s);
    TxtResolver resolver(servers, deadline, 500ms);
    const TxtAnswer first = resolver.query("1.0.198.192.origin.asn.cymru.com");
    const TxtAnswer second = resolver.query("AS64496.asn.cymru.com");
    for (const int fd : fds) ::close(fd);
    EXPECT_EQ(first.status, TxtAnswer::Status::Unreachable);
    EXPECT_EQ(first.error, "no answer within the DNS time cap of 500 ms");
    EXPECT_EQ(second.status, TxtAnswer::Status::Unreachable);  // the cap is for all queries
    EXPECT_GT(deadline.remaining(), 15s);
}

// Sets proxy variables for one test and puts the old values back.
class ProxyEnvironment {
  public:
    // Starts from an environment without any proxy setting, so that the settings of the machine
    // running the test cannot decide a case. Each old value is copied into saved_ before its
    // variable is removed.
    ProxyEnvironment() {
        for (const char* name : NAMES) {
            if (const char* v = std::getenv(name)) saved_.emplace_back(name, v);
            ::unsetenv(name);
        }
    }
    ~ProxyEnvironment() {
        // All names are cleared first, because a variable that the test set but that did not exist
        // before has no entry in saved_ and would otherwise stay behind.
        for (const char* name : NAMES) ::unsetenv(name);
        for (const auto& [name, value] : saved_) ::setenv(name.c_str(), value.c_str(), 1);
    }
    void set(const char* name, const std::string& value) { ::setenv(name, value.c_str(), 1); }

  private:
    // Both spellings of each variable are listed. A name missing here would neither be cleared for
    // the test nor restored after it.
    static constexpr const char* NAMES[] = {"http_proxy",  "HTTP_PROXY", "https_proxy",
                                            "HTTPS_PROXY", "all_proxy",  "ALL_PROXY",
                                            "no_proxy",    "NO_PROXY"};
    std::vector<std::pair<std::string, std::string>> saved_;
};

TEST_F(ClientWorld, ProxyVariablesAreHonouredAsCurlDoes) {
    // The registry itself cannot be reached; a loopback proxy answers for it.
    FakeRdapServer proxy(FakeRdapServer::Scheme::Http);
    // The registry address is a closed port, so a lookup can succeed only through the proxy. That
    // makes r.ok a direct sign of the route taken.
    const std::string base =
        "http://127.0.0.1:" + std::to_string(testing::unused_loopback_port()) + "/arin/";
    options_.rdap_base_urls["arin"] = base;
    options_.allow_plain_http = true;
    // A client talking to an HTTP proxy puts the whole URL in its request line, so the canned
    // answer is stored under the full URL and not under a path.
    proxy.set(base + "ip/" + TEST_IP,
              CannedAnswer::json(capture("arin-ip-v4-192.198.0.0-2023.json")));
    struct Case {
        std::vector<std::pair<const char*, std::string>> variables;
        bool through_proxy;
    };
    const std::string via = proxy.url();
    const std::vector<Case> cases = {
        {{{"http_proxy", via}}, true},
        {{{"all_proxy", via}}, true},
        {{{"ALL_PROXY", via}}, true},
        {{{"HTTP_PROXY", via}}, false},  // upper case ignored for http, as curl does
        {{{"http_proxy", via}, {"no_proxy", "127.0.0.1"}}, false},
        {{{"http_proxy", via}, {"NO_PROXY", "127.0.0.1"}}, false},
        {{}, false},
    };
    // The proxy serves all cases and its request list keeps growing, so the expected total rises
    // only with a case that goes through it. An unexpected request in any other case breaks the
    // count.
    std::size_t seen = 0;
    for (const Case& c : cases) {
        std::string name;
        for (const auto& [variable, value] : c.variables) name += std::string(variable) + " ";
        SCOPED_TRACE(name);
        ProxyEnvironment env;
        for (const auto& [variable, value] : c.variables) env.set(variable, value);
        const RdapLookup r = lookup(TEST_IP, 0);
        EXPECT_EQ(r.ok, c.through_proxy) << r.error;
        if (c.through_proxy) ++seen;
        EXPECT_EQ(proxy.requests().size(), seen);
    }
}

// The first contact answers after 5 s while the whole lookup has 1.5 s. Running out of time at
// this stage does not fail the lookup: the network found earlier is returned, and all 13 contacts
// are listed. The error text separates the one that was being fetched from those never asked for.
TEST_F(ClientWorld, SlowContactFetchKeepsTheNetworkAndListsTheContact) {
    server_.set("/ripencc/ip/193.0.0.1",
                CannedAnswer::json(capture("ripe-ip-v4-193.0.0.0-2020.json")));
    CannedAnswer slow = CannedAnswer::json(capture("ripe-entity-ORG-RIEN1-RIPE-2020.json"));
    slow.delay = 5s;
    server_.set("/ripencc/entity/BRD-RIPE", slow);
    options_.deadline = 1500ms;
    const RdapLookup r = lookup("193.0.0.1", 1);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.record["nets"][0]["cidr"], "193.0.0.0/21");
    const ValueTree& unresolved = r.record["unresolved_entities"];
    ASSERT_EQ(unresolved.size(), 13u);
    EXPECT_EQ(unresolved[0]["handle"], "BRD-RIPE");
    EXPECT_EQ(unresolved[0]["error"], "not fetched: the time limit passed");
    EXPECT_EQ(unresolved[1]["error"], "not asked: the time limit passed");
}

// The notice arrives with a good HTTP status and valid JSON, so the client has to recognise it by
// its content. It must not become an empty contact, and it stops further contact requests just as
// status 429 does: one request for the network and one for the first contact.
TEST_F(ClientWorld, RateLimitNoticeOnAContactIsNoContact) {
    server_.set("/ripencc/ip/193.0.0.1",
                CannedAnswer::json(capture("ripe-ip-v4-193.0.0.0-2020.json")));
    server_.set("/ripencc/entity/BRD-RIPE",
                CannedAnswer::json(R"({"rdapConformance":["rdap_level_0"],"notices":[{"title":)"
                                   R"("Rate Limit Notice","description":["Too many queries"]}]})"));
    const RdapLookup r = lookup("193.0.0.1", 1);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(server_.requests().size(), 2u);  // nothing more asked after the notice
    const ValueTree& unresolved = r.record["unresolved_entities"];
    ASSERT_EQ(unresolved.size(), 13u);
    EXPECT_EQ(unresolved[0]["handle"], "BRD-RIPE");
    EXPECT_EQ(unresolved[0]["error"].get<std::string>().rfind("rate limited by the registry", 0),
              0u);
    EXPECT_TRUE(r.record["objects"]["BRD-RIPE"]["contact"].is_null());
}

TEST_F(ClientWorld, DnsUnreachableFallsBackToPort43) {
    Port43Server whois([](const std::string&) {
        return CannedAnswer::file(testdata_dir() / "cymru/bulk-whois-ipwhois-2024.txt").body;
    });
    options_.dns_server = "127.0.0.1:" + std::to_string(testing::unused_loopback_port());
    options_.cymru_whois_port = whois.port();
    server_.set("/ripencc/ip/62.239.237.1",
                CannedAnswer::json(capture("ripe-ip-v4-62.239.237.1-2015.json")));
    const RdapLookup r = lookup("62.239.237.1", 0);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.record["asn"], "2856");
    EXPECT_EQ(r.record["asn_cidr"], "62.239.0.0/16");
    EXPECT_EQ(r.record["asn_registry"], "ripencc");
    EXPECT_EQ(r.record["asn_description"], "BT-UK-AS BTnet UK Regional network, GB");
    EXPECT_EQ(r.record["asn_source"], "whois");
    // The request is compared byte for byte, including the leading space, the -v that asks for the
    // verbose table and the CRLF that ends it. The list also shows that one query was enough.
    EXPECT_EQ(whois.requests(), std::vector<std::string>{" -v 62.239.237.1\r\n"});
}

// This DNS server runs but is given no records, and the lookup still turns to port 43. Compare the
// test where an address merely has no origin: there the DNS answer stands and the asn members stay
// null.
TEST_F(ClientWorld, DnsRefusingTheNameFallsBackToPort43) {
    dns_ = std::make_unique<Dnsmasq>(std::vector<TxtRecord>{}, std::vector<std::string>{});
    options_.dns_server = dns_->server();
    Port43Server whois(testing::cymru_verbose_answer);
    options_.cymru_whois_port = whois.port();
    server_.set("/arin/ip/74.125.225.229",
                CannedAnswer::json(capture("arin-ip-v4-74.125.225.229-2015.json")));
    const RdapLookup r = lookup("74.125.225.229", 0);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.record["asn"], "15169");
    EXPECT_EQ(r.record["asn_source"], "whois");
}

// 0xC3 opens a two-byte sequence but is followed by a hyphen, and 0xFF is never valid in UTF-8.
// Each becomes the replacement character EF BF BD while the hyphen survives, so "CAF\xC3-NET"
// keeps its other letters. The dump() call checks that the record can still be written out.
TEST_F(ClientWorld, OriginTextsAreKeptAsValidUtf8) {
    Port43Server whois([](const std::string&) {
        return std::string(
            "64496 | 192.198.0.1 | 192.198.0.0/22 | ZZ | arin | 2001-02-03 | CAF\xC3"
            "-NET\xFF, ZZ\n");
    });
    options_.dns_server = "127.0.0.1:" + std::to_string(testing::unused_loopback_port());
    options_.cymru_whois_port = whois.port();
    const RdapLookup r = lookup(TEST_IP, 0);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.record["asn_description"], "CAF\xEF\xBF\xBD-NET\xEF\xBF\xBD, ZZ");
    EXPECT_NO_THROW(r.record.dump());
}

// The title comes from the registry and may be of any length. Of these 5000 characters the failure
// text keeps 200, and the closing bracket right behind them shows that the cut is exact.
TEST_F(ClientWorld, RegistryWordsInAFailureTextAreCut) {
    const std::string title(5000, 'x');
    server_.set("/arin/ip/" + TEST_IP,
                CannedAnswer::json(R"({"errorCode":503,"title":")" + title + R"("})", 503));
    const RdapLookup r = lookup();
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error.rfind("registry server error (HTTP 503: " + std::string(200, 'x') + ")", 0),
              0u)
        << r.error.substr(0, 300);
}

// Both ports are closed, so each route fails quickly and the text has to name both, DNS first.
// Without an answer from either service the lookup ends there, and the registry is not asked.
TEST_F(ClientWorld, AsServiceUnreachableByBothRoutesFails) {
    const int dns_port = testing::unused_loopback_port();
    options_.dns_server = "127.0.0.1:" + std::to_string(dns_port);
    const RdapLookup r = lookup();
    EXPECT_FALSE(r.ok);
    const std::string dns_part =
        "origin AS service unreachable: DNS (127.0.0.1:" + std::to_string(dns_port) + "): ";
    EXPECT_EQ(r.error.rfind(dns_part, 0), 0u) << r.error;
    EXPECT_NE(r.error.find("; whois 127.0.0.1:" + std::to_string(options_.cymru_whois_port)),
              std::string::npos)
        << r.error;
    EXPECT_TRUE(server_.requests().empty());
}

// A silent server differs from a closed port: no error comes back, so the time limit has to end
// the wait. With a limit of 400 ms the whole lookup runs out, and the text names the stage that
// was waiting.
TEST_F(ClientWorld, SilentDnsServerRunsIntoTheDeadline) {
    // A bound UDP socket that never answers.
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len), 0);
    options_.dns_server = "127.0.0.1:" + std::to_string(ntohs(addr.sin_port));
    options_.deadline = 400ms;
    const auto started = std::chrono::steady_clock::now();
    const RdapLookup r = lookup();
    const auto took = std::chrono::steady_clock::now() - started;
    ::close(fd);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, "RDAP lookup timed out after 400 ms (origin AS lookup)");
    EXPECT_LT(took, 5s);  // c-ares alone would try for several seconds
}

// Contacts may come as a bare handle. Depth 0 leaves them with a null contact; depth 1 asks for
// each one. A contact that is missing or unreadable is listed with its own reason and does not
// stop the requests that follow.
TEST_F(ClientWorld, DepthOneFetchesEntitiesThatCameWithoutACard) {
    server_.set("/ripencc/ip/193.0.0.1",
                CannedAnswer::json(capture("ripe-ip-v4-193.0.0.0-2020.json")));
    server_.set("/ripencc/entity/ORG-RIEN1-RIPE",
                CannedAnswer::json(capture("ripe-entity-ORG-RIEN1-RIPE-2020.json")));
    server_.set("/ripencc/entity/BRD-RIPE", CannedAnswer::json("{not json"));

    const RdapLookup shallow = lookup("193.0.0.1", 0);
    ASSERT_TRUE(shallow.ok) << shallow.error;
    EXPECT_EQ(server_.requests().size(), 1u);
    EXPECT_TRUE(shallow.record["objects"]["ORG-RIEN1-RIPE"]["contact"].is_null());

    const RdapLookup deep = lookup("193.0.0.1", 1);
    ASSERT_TRUE(deep.ok) << deep.error;
    const ValueTree& org = deep.record["objects"]["ORG-RIEN1-RIPE"];
    EXPECT_EQ(org["contact"]["email"][0]["value"], "ncc@ripe.net");
    // 13 bare handles asked for in order; those the registry does not give stay listed.
    const auto seen = server_.requests();
    // The list covers both lookups: one request from the shallow one, then the network and 13
    // contacts from the deep one. The first contact request is therefore at index 2.
    ASSERT_EQ(seen.size(), 1u + 1u + 13u);
    EXPECT_EQ(seen[2].path, "/ripencc/entity/BRD-RIPE");
    const ValueTree& unresolved = deep.record["unresolved_entities"];
    // Of the 13 handles one has a usable answer, which leaves 12. Those without a canned answer
    // get a 404 from the test server.
    ASSERT_EQ(unresolved.size(), 12u);
    EXPECT_EQ(unresolved[0],
              ValueTree({{"handle", "BRD-RIPE"}, {"error", "bad answer: not valid JSON"}}));
    EXPECT_EQ(unresolved[1]["error"], "HTTP 404");
}

// Unlike a 404, status 429 ends the contact phase: the remaining 12 handles are marked as not
// asked. The network itself is still returned as a success.
TEST_F(ClientWorld, EntityFetchesStopWhenRateLimited) {
    server_.set("/ripencc/ip/193.0.0.1",
                CannedAnswer::json(capture("ripe-ip-v4-193.0.0.0-2020.json")));
    server_.set("/ripencc/entity/BRD-RIPE", CannedAnswer::json("{}", 429));
    const RdapLookup r = lookup("193.0.0.1", 1);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(server_.requests().size(), 2u);
    const ValueTree& unresolved = r.record["unresolved_entities"];
    ASSERT_EQ(unresolved.size(), 13u);
    EXPECT_EQ(unresolved[1]["error"], "not asked: rate limited by the registry");
}

// With five redirects the chain is first, hop1 and so on to hop5, which makes six exchanges, and
// rdap_url is the final address. The second round turns /hop5 from an answer into a sixth
// redirect, so the good answer at /hop6 must never be reached. Statuses 301 and 307 alternate to
// show that both are followed.
TEST_F(ClientWorld, RedirectsAreFollowedUpToFive) {
    const std::string first = "/arin/ip/" + TEST_IP;
    const std::string body = capture("arin-ip-v4-192.198.0.0-2023.json");
    for (const int hops : {5, 6}) {
        SCOPED_TRACE(hops);
        for (int i = 0; i < hops; ++i) {
            const std::string from = i == 0 ? first : "/hop" + std::to_string(i);
            server_.set(from, CannedAnswer::redirect("/hop" + std::to_string(i + 1),
                                                     i % 2 == 0 ? 301 : 307));
        }
        server_.set("/hop" + std::to_string(hops), CannedAnswer::json(body));
        const RdapLookup r = lookup();
        if (hops == 5) {
            ASSERT_TRUE(r.ok) << r.error;
            EXPECT_EQ(r.attempts.size(), 6u);
            EXPECT_EQ(r.record["rdap_url"], server_.url("/hop5"));
        } else {
            EXPECT_FALSE(r.ok);
            EXPECT_EQ(r.error.rfind("too many redirects (more than 5 redirects) [GET ", 0), 0u)
                << r.error;
        }
    }
}

// One registry answer and the failure it should cause. The defaults are generous, so a case fails
// for its own reason; cases about size, time or redirects override them.
struct FailureCase {
    std::string label;
    CannedAnswer answer;
    std::string error_start;  // the text before the attempt list
    std::size_t body_cap = 8u * 1024u * 1024u;
    std::chrono::milliseconds deadline = 20s;
    std::size_t exchanges = 1;  // HTTP requests made before the failure
};

// Covers the failures a registry can cause with a complete HTTP exchange: error statuses, rate
// limits, unreadable bodies, size, delay and redirects. Each has to give a distinct text that
// starts with the cause.
TEST_F(ClientWorld, RegistryFailuresGiveClearTexts) {
    CannedAnswer slow = CannedAnswer::json(capture("arin-ip-v4-192.198.0.0-2023.json"));
    slow.delay = 60s;
    CannedAnswer retry =
        CannedAnswer::json(R"({"errorCode":429,"title":"Too Many Requests"})", 429);
    retry.headers.emplace_back("Retry-After", "120");
    // A JSON array of about 1 MiB that would parse, so the refusal can come only from its size.
    // Being chunked it announces no length, and the cap of 65536 bytes has to be applied while the
    // body arrives.
    CannedAnswer chunked = CannedAnswer::json("[" + std::string(1 << 20, ' ') + "]");
    chunked.chunked = true;
    // The first answer sends the client on to a second path, which sends it back.
    const std::string loop_back = "/elsewhere/ip/" + TEST_IP;
    // The redirect loop runs between two paths. Five redirects are followed, which makes six
    // requests, and the redirect in the sixth answer is the one refused; hence the six exchanges
    // in that case.
    server_.set(loop_back, CannedAnswer::redirect("/arin/ip/" + TEST_IP, 301));
    const std::vector<FailureCase> cases = {
        {"404", CannedAnswer::json(capture("ripe-error-404-2020.json"), 404),
         "no RDAP record for 192.198.0.1 (HTTP 404)"},
        {"429 with Retry-After", retry,
         "rate limited by the registry (HTTP 429, Retry-After: 120)"},
        {"429 bare", CannedAnswer::json("", 429), "rate limited by the registry (HTTP 429)"},
        {"503", CannedAnswer::json(R"({"errorCode":503,"title":"Maintenance"})", 503),
         "registry server error (HTTP 503: Maintenance)"},
        {"500 without body", CannedAnswer::json("", 500), "registry server error (HTTP 500)"},
        {"400", CannedAnswer::json(capture("apnic-error-400-2020.json"), 400),
         "the registry refused the query (HTTP 400: Bad Request Request could not be "
         "understood, malformed syntax)"},
        {"bad JSON", CannedAnswer::json("{\"handle\": \"NET-1\", "),
         "bad RDAP answer: not valid JSON"},
        {"not RDAP", CannedAnswer::json("<html>busy</html>"), "bad RDAP answer: not valid JSON"},
        {"rate notice in the answer",
         CannedAnswer::json(R"({"notices":[{"title":"Query rate limit exceeded"}]})"),
         "rate limited by the registry: Query rate limit exceeded"},
        {"oversize", CannedAnswer::json(std::string(8u * 1024u * 1024u + 1u, ' ')),
         "RDAP answer larger than 8 MiB"},
        {"oversize without a length", chunked, "RDAP answer larger than 65536 bytes", 65536},
        {"slow", slow, "RDAP lookup timed out after 300 ms (waiting for the registry)",
         8u * 1024u * 1024u, 300ms},
        {"redirect to plain http", CannedAnswer::redirect("http://127.0.0.1:9/arin/ip/x"),
         "refused to follow a redirect to http://127.0.0.1:9/arin/ip/x (only https)"},
        {"redirect without location", CannedAnswer{302, "", "text/plain", {}, 0ms, false},
         "RDAP request failed: HTTP 302 without a Location"},
        {"redirect loop", CannedAnswer::redirect(loop_back),
         "too many redirects (more than 5 redirects)", 8u * 1024u * 1024u, 20s, 6},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // Body cap and deadline are set for each case, defaults included, so a small value from
        // one case does not leak into the next.
        server_.set("/arin/ip/" + TEST_IP, c.answer);
        options_.body_cap = c.body_cap;
        options_.deadline = c.deadline;
        const RdapLookup r = lookup();
        EXPECT_FALSE(r.ok);
        EXPECT_TRUE(r.record.empty());
        // The text names the failure, then lists the exchange that led to it.
        const std::string attempts = " [GET " + server_.url("/arin/ip/" + TEST_IP) + " -> ";
        // Comparing the start of the text with the expected start, rather than searching for it,
        // makes a failed check print both strings. What follows the arrow, the outcome of the
        // exchange, is left open here.
        EXPECT_EQ(r.error.substr(0, c.error_start.size() + attempts.size()),
                  c.error_start + attempts)
            << r.error;
        EXPECT_EQ(r.attempts.size(), c.exchanges);
    }
}

// One way for a connection to fail. With https set the client begins a TLS handshake that the
// server breaks, so no HTTP request is involved.
struct BrokenServerCase {
    std::string label;
    BrokenHttpServer::Behaviour behaviour;
    std::string bytes;  // what it sends before it closes
    bool https;
    std::string error_start;
};

// Registry services that fail below HTTP: the lookup fails at once with curl's words for what
// happened, keeps no part of a body that came, and never waits for the deadline.
TEST_F(ClientWorld, BrokenConnectionsGiveClearTexts) {
    using Behaviour = BrokenHttpServer::Behaviour;
    // The byte counts in the expected texts follow from these cases. The fragment {"handle": has
    // 10 bytes, so 990 of the promised 1000 are missing. The chunk size 40 is hexadecimal and
    // promises 64 bytes, of which 15 are sent.
    const std::string answer = capture("arin-ip-v4-192.198.0.0-2023.json");
    const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: application/rdap+json\r\n";
    const std::vector<BrokenServerCase> cases = {
        {"reset once the request is in", Behaviour::Reset, "", false,
         "RDAP request failed: Recv failure: Connection reset by peer"},
        {"reset during the TLS handshake", Behaviour::Reset, "", true,
         "RDAP request failed: Recv failure: Connection reset by peer"},
        {"closed without an answer", Behaviour::CloseWithoutAnswer, "", false,
         "RDAP request failed: Empty reply from server"},
        {"body shorter than its length", Behaviour::SendThenClose,
         head + "Content-Length: 1000\r\n\r\n{\"handle\":", false,
         "RDAP request failed: transfer closed with 990 bytes remaining to read"},
        // What came is a whole RDAP answer, yet the promise was more: nothing of it is kept.
        {"whole answer, longer length", Behaviour::SendThenClose,
         head + "Content-Length: " + std::to_string(answer.size() + 100) + "\r\n\r\n" + answer,
         false, "RDAP request failed: transfer closed with 100 bytes remaining to read"},
        {"chunked body cut off", Behaviour::SendThenClose,
         head + "Transfer-Encoding: chunked\r\n\r\n40\r\n{\"handle\":\"NET-", false,
         "RDAP request failed: transfer closed with outstanding read data remaining"},
    };
    options_.allow_plain_http = true;
    options_.deadline = 15s;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        BrokenHttpServer broken(c.behaviour, c.bytes);
        // The scheme is part of the registry URL, so the two reset cases differ in nothing but
        // http and https. Plain http has to be allowed for the others, or they would be refused
        // before connecting.
        options_.rdap_base_urls["arin"] = broken.url("/arin/", c.https);
        const RdapLookup r = lookup(TEST_IP, 0);
        EXPECT_FALSE(r.ok);
        EXPECT_TRUE(r.record.empty());
        // The text names the failure, then lists the exchange that led to it.
        const std::string attempts = " [GET " + broken.url("/arin/ip/" + TEST_IP, c.https) + " -> ";
        EXPECT_EQ(r.error.substr(0, c.error_start.size() + attempts.size()),
                  c.error_start + attempts)
            << r.error;
        ASSERT_EQ(r.attempts.size(), 1u);
        EXPECT_FALSE(r.attempts[0].error.empty());
        // One connection and one attempt: a broken connection is reported and not tried again.
        EXPECT_EQ(broken.connections(), 1);
    }
}

// What a DNS server sends in place of a good answer, and where the origin then comes from.
struct DnsGarbageCase {
    std::string label;
    // Called for each query and returns the messages to send back, in order. There may be several,
    // or none at all.
    testing::DnsResponder respond;
    std::string asn;                     // the origin found
    std::string source;                  // "dns" or "whois"
    std::optional<std::string> as_name;  // asn_description; nullopt: null
};

using Messages = std::vector<std::string>;

// These names must match what the client asks for TEST_IP and AS64496, since the responders below
// choose their answer by comparing q.name with them.
const std::string ORIGIN_NAME = "1.0.198.192.origin.asn.cymru.com";
const std::string ORIGIN_TEXT = "64496 | 192.198.0.0/22 | ZZ | arin | 2001-02-03";
const std::string AS_NAME = "AS64496.asn.cymru.com";
const std::string AS_TEXT = "64496 | ZZ | arin | 2001-02-03 | EXAMPLE-AS, ZZ";

// The good answer for TEST_IP's two names; NXDOMAIN for any other.
std::string good_dns_answer(const DnsQuery& q) {
    if (q.name == ORIGIN_NAME) return testing::dns_txt_answer(q, {ORIGIN_TEXT});
    if (q.name == AS_NAME) return testing::dns_txt_answer(q, {AS_TEXT});
    return testing::dns_answer_header(q, 0, false, 3) + q.question;
}

// The origin query gets `bad`, every other query its good answer.
testing::DnsResponder origin_gets(std::function<std::string(const DnsQuery&)> bad) {
    // bad is captured by copy because the returned responder is kept and called after this
    // function has ended.
    return [bad](const DnsQuery& q) {
        return Messages{q.name == ORIGIN_NAME ? bad(q) : good_dns_answer(q)};
    };
}

// Messages that fit no query: a wrong ID, a question that cannot be read, the question of
// another name, fewer bytes than a header.
Messages fitting_no_query(const DnsQuery& q) {
    // Seeding with the query's ID gives the same noise for the same ID. The first two bytes are
    // then overwritten, since random ones could by chance equal the real ID.
    std::mt19937 random(q.id);
    std::string noise(64, '\0');
    for (char& b : noise) b = static_cast<char>(random() & 0xFF);
    // Flipping all 16 bits gives an ID that always differs from the one asked. It is written high
    // byte first, as a DNS header holds it.
    const auto wrong_id = static_cast<std::uint16_t>(q.id ^ 0xFFFF);
    noise[0] = static_cast<char>(wrong_id >> 8);
    noise[1] = static_cast<char>(wrong_id & 0xFF);
    DnsQuery other = q;
    // Byte 0 of the question is the length of the first label, so byte 1 is its first character.
    // Changing that one character leaves a well-formed question for another name.
    if (other.question.size() > 1) other.question[1] = '9';  // "9.2.0.192.origin..."
    // The second message has the right ID, but its question starts with a label of 63 bytes of
    // which two are there. The third carries a good origin under the wrong name, and must not be
    // used for that reason alone.
    return {noise, testing::dns_answer_header(q, 1) + std::string("\x3F\xFF\xFE", 3),
            testing::dns_txt_answer(other, {ORIGIN_TEXT}), std::string("\x12\x34\x81", 3)};
}

class DnsGarbage : public ClientWorld {
  protected:
    // Each case against its own fake DNS server, with a port-43 service that knows TEST_IP
    // under another AS, so that the origin shows which route gave it.
    void run_cases(const std::vector<DnsGarbageCase>& cases) {
        // This service gives AS 64497 where the DNS text gives 64496. Were they equal, a case
        // could pass although the origin came by the wrong route.
        testing::Port43Server whois([](const std::string&) {
            return std::string("64497 | 192.198.0.1 | 192.198.0.0/22 | ZZ | arin | 2001-02-03 | ") +
                   "PORT43-AS, ZZ\n";
        });
        options_.cymru_whois_port = whois.port();
        for (const auto& c : cases) {
            SCOPED_TRACE(c.label);
            FakeDnsServer dns(c.respond);
            options_.dns_server = dns.server();
            // The whois server is shared by all cases, so the requests of one case are counted as
            // a difference from the number before it.
            const std::size_t asked_before = whois.requests().size();
            const RdapLookup r = lookup(TEST_IP, 0);
            ASSERT_TRUE(r.ok) << r.error;
            EXPECT_EQ(r.record["asn"], c.asn);
            EXPECT_EQ(r.record["asn_source"], c.source);
            // A missing AS name has to be a real null in the record; an empty string would not
            // pass.
            EXPECT_EQ(r.record["asn_description"],
                      c.as_name ? ValueTree(*c.as_name) : ValueTree(nullptr));
            EXPECT_EQ(r.record["nets"][0]["handle"], "NET-192-198-0-0-1");
            // DNS must have been asked even in the cases that end with port 43, so the whois
            // answer is a fallback and not the first choice.
            EXPECT_FALSE(dns.queries().empty());
            EXPECT_EQ(whois.requests().size() - asked_before, c.source == "whois" ? 1u : 0u);
        }
    }
};

// An answer to the origin query that c-ares takes but that does not hold what it says: the
// DNS route counts as unreachable and the port-43 service answers, at once.
TEST_F(DnsGarbage, MalformedAnswersFallBackToPort43) {
    using testing::dns_answer_header;
    using testing::dns_txt_rdata;
    using testing::dns_txt_record;
    // These cases share one expected result, the whois origin, so the helper fills it in and each
    // entry states just its label and its broken answer.
    const auto whois = [](std::string label, testing::DnsResponder respond) {
        return DnsGarbageCase{std::move(label), std::move(respond), "64497", "whois",
                              "PORT43-AS, ZZ"};
    };
    const std::vector<DnsGarbageCase> cases = {
        whois("answer record promised but missing",
              origin_gets([](const DnsQuery& q) { return dns_answer_header(q, 1) + q.question; })),
        whois("TXT string length past the record", origin_gets([](const DnsQuery& q) {
                  // A TXT string begins with a length byte. The text has 47 bytes while the byte
                  // now claims 250, so the string would run past the end of its record.
                  std::string rdata = dns_txt_rdata(ORIGIN_TEXT);
                  rdata[0] = static_cast<char>(250);  // the text is shorter than that
                  return dns_answer_header(q, 1) + q.question + dns_txt_record(rdata);
              })),
        whois("record length past the message", origin_gets([](const DnsQuery& q) {
                  // Here the string is right and the record around it is wrong: it claims 4000
                  // bytes of data, far more than the message holds.
                  return dns_answer_header(q, 1) + q.question +
                         dns_txt_record(dns_txt_rdata(ORIGIN_TEXT), 4000);
              })),
        whois("truncated, and TCP closed at once",
              [](const DnsQuery& q) {
                  // An answer marked as truncated makes the resolver ask again over TCP. There the
                  // empty list means that no message is sent, so the retry fails too.
                  return q.tcp ? Messages{} : Messages{testing::dns_txt_answer(q, {}, true)};
              }),
        whois("truncated, and a malformed answer over TCP",
              [](const DnsQuery& q) {
                  if (!q.tcp) return Messages{testing::dns_txt_answer(q, {}, true)};
                  // The header promises two records and one follows. Although that one holds the
                  // good origin text, the answer as a whole is not used.
                  return Messages{dns_answer_header(q, 2) + q.question +
                                  dns_txt_record(dns_txt_rdata(ORIGIN_TEXT))};
              }),
    };
    run_cases(cases);
}

// Once the origin is known, trouble with the second query must not send the lookup to port 43. The
// AS name is then null, and asn_source stays "dns".
TEST_F(DnsGarbage, TruncationAndABadAsNameKeepTheDnsOrigin) {
    const std::vector<DnsGarbageCase> cases = {
        // A truncated answer over UDP is asked again over TCP, where it comes whole.
        {"truncated over UDP, whole over TCP",
         [](const DnsQuery& q) {
             if (!q.tcp) return Messages{testing::dns_txt_answer(q, {}, true)};
             return Messages{good_dns_answer(q)};
         },
         "64496", "dns", "EXAMPLE-AS, ZZ"},
        // The AS name is a detail: the origin stands without it.
        {"AS name answer malformed",
         [](const DnsQuery& q) {
             if (q.name != AS_NAME) return Messages{good_dns_answer(q)};
             // Three records are promised and none is sent, so the name answer cannot be read; the
             // origin query before it got its good answer.
             return Messages{testing::dns_answer_header(q, 3) + q.question};
         },
         "64496", "dns", std::nullopt},
        {"AS name answer of control characters and bars",
         [](const DnsQuery& q) {
             if (q.name != AS_NAME) return Messages{good_dns_answer(q)};
             // The explicit length keeps the bytes after the leading NUL. The text has too few
             // fields for an AS name, so it yields null and none of its control characters reach
             // the record.
             return Messages{testing::dns_txt_answer(q, {std::string("\0\xFF|\x1B[2J", 6)})};
         },
         "64496", "dns", std::nullopt},
    };
    run_cases(cases);
}

// Messages that fit no query are dropped, as a resolver drops forged answers: an answer that
// follows them is taken; without one the server counts as silent, and once c-ares has given
// up on it (some 7 s: three tries of 1, 2 and 4 s) the port-43 service answers, within the
// lookup's 20 s.
TEST_F(DnsGarbage, MessagesThatFitNoQueryAreSkipped) {
    // In the first case the garbage precedes the answers to both queries, so the AS name has to
    // get past it as well. In the second, nothing usable ever comes by DNS.
    const std::vector<DnsGarbageCase> cases = {
        {"garbage, then the answer",
         [](const DnsQuery& q) {
             Messages all = fitting_no_query(q);
             all.push_back(good_dns_answer(q));
             return all;
         },
         "64496", "dns", "EXAMPLE-AS, ZZ"},
        {"garbage alone", fitting_no_query, "64497", "whois", "PORT43-AS, ZZ"},
    };
    options_.deadline = 20s;
    run_cases(cases);
}

// Without the CA file the server's certificate cannot be verified. The handshake fails before any
// HTTP request is sent, which the empty request list confirms.
TEST_F(ClientWorld, CertificateOfAnUnknownCaIsRefused) {
    options_.ca_file.clear();  // the system's store does not know the test CA
    const RdapLookup r = lookup();
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error.rfind("RDAP request failed: SSL certificate problem", 0), 0u) << r.error;
    EXPECT_TRUE(server_.requests().empty());
}

// The same service is asked twice and only the option changes. The refusal comes before any
// request reaches the server, and the success afterwards shows that the scheme was the sole
// obstacle.
TEST_F(ClientWorld, PlainHttpServiceRefusedUnlessTestOptionAllowsIt) {
    FakeRdapServer plain(FakeRdapServer::Scheme::Http);
    plain.set("/arin/ip/" + TEST_IP,
              CannedAnswer::json(capture("arin-ip-v4-192.198.0.0-2023.json")));
    options_.rdap_base_urls["arin"] = plain.url("/arin/");
    const RdapLookup refused = lookup();
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.error.rfind("refused to query http://", 0), 0u) << refused.error;
    EXPECT_TRUE(plain.requests().empty());

    options_.allow_plain_http = true;
    const RdapLookup allowed = lookup();
    EXPECT_TRUE(allowed.ok) << allowed.error;
}

// Colons stay as they are, so IPv6 addresses remain readable in the path. A percent sign, a space,
// a slash and a question mark are encoded, since they would otherwise change the meaning of the
// URL; a byte outside ASCII is encoded as it stands.
TEST_F(ClientWorld, AddressIsPercentEncodedInThePath) {
    EXPECT_EQ(path_segment("2001:db8::1"), "2001:db8::1");
    EXPECT_EQ(path_segment("fe80::1%eth0"), "fe80::1%25eth0");
    EXPECT_EQ(path_segment("ORG A/B?"), "ORG%20A%2FB%3F");
    EXPECT_EQ(path_segment("\xff"), "%FF");
}

// A host name is refused with its own text and is not resolved to an address.
TEST_F(ClientWorld, NotAnAddressIsRefused) {
    const RdapLookup r = lookup("example.org");
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, "address refused: 'example.org' is not an IP address");
}

// Every captured answer through the whole client: DNS origin (IPv4 and IPv6), no origin with
// the bootstrap registry, ARIN's redirect for legacy space, over HTTPS.
TEST(RdapClientCaptured, EveryCapturedAddressResolvesEndToEnd) {
    if (!Dnsmasq::available()) GTEST_SKIP() << "dnsmasq is not installed";
    LoopbackRegistry world("captured");
    // One set of servers answers for all captured addresses, with a new client for each. Depth 0
    // keeps the test to the network answers, so contacts without a capture play no part.
    for (const auto& c : captured_addresses()) {
        SCOPED_TRACE(c.address);
        RdapClient client(c.address, world.options());
        const RdapLookup r = client.lookup(0, 20s);
        ASSERT_TRUE(r.ok) << r.error;
        EXPECT_EQ(r.record["query"], c.address);
        EXPECT_EQ(r.record["rdap_registry"] == c.registry, c.address != "130.59.0.1");
        EXPECT_TRUE(r.record["nets"][0]["handle"].is_string());
        if (c.origin_txt.empty()) {
            EXPECT_TRUE(r.record["asn"].is_null());
        } else {
            // The AS is whatever stands before the first space, so "701 1239 | ..." would give
            // 701, the first of several origins.
            EXPECT_EQ(r.record["asn"], c.origin_txt.substr(0, c.origin_txt.find(' ')));
            EXPECT_EQ(r.record["asn_registry"], c.registry);
            EXPECT_FALSE(r.record["asn_description"].is_null());
        }
    }
}

// The exception in the test above, in detail. The record keeps the registry that was asked first
// and the URL that finally answered, so the two name different registries, and the attempts show
// the 301 between them.
TEST(RdapClientCaptured, LegacySpaceFollowsTheRedirectToTheOtherRegistry) {
    if (!Dnsmasq::available()) GTEST_SKIP() << "dnsmasq is not installed";
    LoopbackRegistry world("captured");
    RdapClient client("130.59.0.1", world.options());
    const RdapLookup r = client.lookup(0, 20s);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.record["rdap_registry"], "arin");  // where the bootstrap sent us
    EXPECT_EQ(r.record["rdap_url"], world.rdap().url("/ripencc/ip/130.59.0.1"));
    EXPECT_EQ(r.record["nets"][0]["name"], "SWITCH-LAN");
    ASSERT_EQ(r.attempts.size(), 2u);
    EXPECT_EQ(r.attempts[0].status, 301);
}

}  // namespace
}  // namespace tarvelin::rdap
