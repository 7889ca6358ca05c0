/*
 * Checks how the text of a test endpoints file becomes registry options. One complete text must
 * fill the options with exactly its own values; a table of faulty texts must each be refused with
 * an error that points to the cause. The parser takes the text itself, so no file is written and
 * no server is contacted.
 */
#include "cli/test_endpoints.h"

#include <gtest/gtest.h>

namespace tarvelin::cli {
namespace {

// Holds each key that the first test reads back. The values differ from one another where they
// can, so that a mix-up between fields would show.
constexpr const char* COMPLETE = R"({"dns_server": "127.0.0.1:5353",
    "cymru_whois_host": "127.0.0.1", "cymru_whois_port": 4343,
    "rdap_base_urls": {"arin": "http://127.0.0.1:8080/arin/"},
    "ca_file": "/tmp/ca.pem", "allow_plain_http": true, "deadline_ms": 1500})";

TEST(CliTestEndpoints, EveryEndpointComesFromTheFileAndNoneFromProduction) {
    const EndpointsResult r = parse_test_endpoints(COMPLETE);
    // Stops here on a refusal and prints its reason, since the options mean nothing without ok.
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.options.dns_server, "127.0.0.1:5353");
    EXPECT_EQ(r.options.cymru_whois_host, "127.0.0.1");
    EXPECT_EQ(r.options.cymru_whois_port, 4343);
    // Only the registries named: no production URL is left in.
    EXPECT_EQ(r.options.rdap_base_urls,
              (std::map<std::string, std::string>{{"arin", "http://127.0.0.1:8080/arin/"}}));
    EXPECT_EQ(r.options.ca_file, "/tmp/ca.pem");
    EXPECT_TRUE(r.options.allow_plain_http);
    // The file gives a plain number of milliseconds.
    EXPECT_EQ(r.options.deadline, std::chrono::milliseconds(1500));
}

// Apart from the texts that lack keys or are no JSON object, each case has one fault: an empty
// server, a port above 65535, no registries, a URL that is a number, a string for a boolean, a
// zero deadline. A misspelt key is refused even though the correct one is present too, so a typo
// cannot pass unnoticed.
TEST(CliTestEndpoints, RefusesIncompleteOrMalformedFiles) {
    const struct {
        const char* text;
        // Only a part of the message, mostly the key at fault, so its wording may change as long
        // as it still names the cause.
        const char* error_part;
    } cases[] = {
        {R"({"dns_server": "127.0.0.1:53"})", "required"},
        {R"({"cymru_whois_host": "h", "cymru_whois_port": 43, "rdap_base_urls": {"arin": "u"}})",
         "required"},
        {R"({"dns_server": "", "cymru_whois_host": "h", "cymru_whois_port": 43,
             "rdap_base_urls": {"arin": "u"}})",
         "dns_server"},
        {R"({"dns_server": "d", "cymru_whois_host": "h", "cymru_whois_port": 70000,
             "rdap_base_urls": {"arin": "u"}})",
         "cymru_whois_port"},
        {R"({"dns_server": "d", "cymru_whois_host": "h", "cymru_whois_port": 43,
             "rdap_base_urls": {}})",
         "rdap_base_urls"},
        {R"({"dns_server": "d", "cymru_whois_host": "h", "cymru_whois_port": 43,
             "rdap_base_urls": {"arin": 5}})",
         "arin"},
        {R"({"dns_server": "d", "cymru_whois_host": "h", "cymru_whois_port": 43,
             "rdap_base_urls": {"arin": "u"}, "allow_plain_http": "yes"})",
         "allow_plain_http"},
        {R"({"dns_server": "d", "cymru_whois_host": "h", "cymru_whois_port": 43,
             "rdap_base_urls": {"arin": "u"}, "deadline_ms": 0})",
         "deadline_ms"},
        {R"({"dns_server": "d", "cymru_whois_host": "h", "cymru_whois_port": 43,
             "rdap_base_urls": {"arin": "u"}, "dns_sever": "typo"})",
         "dns_sever"},
        {"[1, 2]", "not a JSON object"},
        {"{\"dns_server\": ", "not valid JSON"},
        {"", "not valid JSON"},
    };
    for (const auto& c : cases) {
        const EndpointsResult r = parse_test_endpoints(c.text);
        EXPECT_FALSE(r.ok) << c.text;
        EXPECT_NE(r.error.find(c.error_part), std::string::npos) << c.text << " -> " << r.error;
    }
}

}  // namespace
}  // namespace tarvelin::cli
