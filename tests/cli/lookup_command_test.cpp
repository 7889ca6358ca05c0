// lookup: the report record of each address, byte for byte the safe_json (or compact_json) text
// of build_report_record over what the engines give, offline, with a fake system whois, and
// against the loopback registry.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <regex>

#include "analysis_engine/analysis_engine.h"
#include "cli/cli_runner.h"
#include "cli/cli_test_support.h"
#include "common/address.h"
#include "common/json_text.h"
#include "export/report.h"
#include "geo/geoip_engine.h"
#include "registry/whois_engine.h"

namespace tarvelin::testing {
namespace {

// The timestamps of the records in the program's output, in order.
std::vector<std::string> timestamps_of(const std::string& out) {
    static const std::string KEY = "\"timestamp\":";
    std::vector<std::string> stamps;
    for (auto at = out.find(KEY); at != std::string::npos; at = out.find(KEY, at + 1)) {
        const auto quote = out.find('"', at + KEY.size());
        if (quote != std::string::npos) stamps.push_back(out.substr(quote + 1, 19));
    }
    return stamps;
}

// The program's output with the `sources` member of each record checked and taken out, in the
// same form (pretty or compact, the final line feed kept): what build_report_record gives
// without sources. The sources themselves are checked by CliLookupSources.
ValueTree drop_sources(ValueTree v) {
    if (v.is_array()) {
        for (ValueTree& item : v) item = drop_sources(std::move(item));
        return v;
    }
    EXPECT_TRUE(v.is_object() && v.contains("sources") && v["sources"].contains("databases"))
        << compact_json(v);
    if (v.is_object()) v.erase("sources");
    return v;
}

std::string without_sources(const std::string& text) {
    const bool feed = !text.empty() && text.back() == '\n';
    const std::string body = feed ? text.substr(0, text.size() - 1) : text;
    const ValueTree parsed = ValueTree::parse(body, nullptr, false);
    if (parsed.is_discarded()) return "<not JSON> " + text;
    const bool pretty = body.find('\n') != std::string::npos;
    const ValueTree v = drop_sources(parsed);
    return (pretty ? safe_json(v) : compact_json(v)) + (feed ? "\n" : "");
}

// What the window's steps would leave for this address; `who` null: no RDAP step.
LastResults expected_last(const std::string& text, const std::filesystem::path& assets,
                          const WhoisEngine* who, const std::string& system_whois = "") {
    const std::string ip = validate_ip(text);
    GeoIPEngine geo;
    EXPECT_FALSE(geo.set_paths(mmdb_file(CITY_DB), mmdb_file(COUNTRY_DB), mmdb_file(ASN_DB)));
    LastResults last;
    last.geo = geo.lookup(ip).details;
    if (who != nullptr) {
        const WhoisResult rdap = who->lookup_rdap(ip);
        last.who_summary = rdap.summary;
        last.who_raw = rdap.raw;
    }
    last.system_whois = system_whois;
    last.analysis = AnalysisEngine(assets).analyze_ip(ip, last.geo, last.who_summary).to_value();
    return last;
}

class CliLookup : public ::testing::Test {
  protected:
    std::vector<std::string> args(std::vector<std::string> more) const {
        std::vector<std::string> all = database_args();
        all.insert(all.end(), {"--assets", folder.path().string()});
        all.insert(all.end(), more.begin(), more.end());
        return all;
    }

    TempFolder folder;
};

TEST_F(CliLookup, PrettyRecordsEqualTheJsonReportRecord) {
    // One address: the record alone.
    const CliRun one = run_cli(args({"lookup", "--no-rdap", "81.2.69.160"}));
    EXPECT_EQ(one.status, 0);
    ASSERT_EQ(timestamps_of(one.out).size(), 1u) << one.out;
    EXPECT_EQ(without_sources(one.out),
              safe_json(build_report_record("81.2.69.160", timestamps_of(one.out)[0],
                                            expected_last("81.2.69.160", folder.path(), nullptr))) +
                  "\n");

    // The address as given goes into `ip`, normalised but not canonicalised, as in the window.
    const std::vector<std::string> texts = {"81.2.69.160", "[2001:218::1]", "192.0.2.1:8080",
                                            "2001:DB8::1"};
    std::vector<std::string> call = {"lookup", "--no-rdap"};
    call.insert(call.end(), texts.begin(), texts.end());
    const CliRun run = run_cli(args(call));
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(without_age_notes(run.err), "");
    const auto stamps = timestamps_of(run.out);
    ASSERT_EQ(stamps.size(), texts.size()) << run.out;
    // Several addresses: one JSON array of the records.
    ValueTree expected = ValueTree::array();
    for (std::size_t i = 0; i < texts.size(); ++i) {
        const LastResults last = expected_last(texts[i], folder.path(), nullptr);
        expected.push_back(build_report_record(texts[i], stamps[i], last));
    }
    EXPECT_EQ(without_sources(run.out), safe_json(expected) + "\n");
    EXPECT_NE(run.out.find("\"ip\": \"2001:DB8::1\""), std::string::npos);
}

TEST_F(CliLookup, JsonLinesFromStandardInputAndInvalidAddressesNamed) {
    const CliRun run = run_cli(args({"lookup", "--no-rdap", "--jsonl"}),
                               "81.2.69.160\n\nnot-an-ip\n  1.128.0.1  \n");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(without_age_notes(run.err), "Invalid IP: not-an-ip\n");
    const auto lines = lines_of(run.out);
    ASSERT_EQ(lines.size(), 2u) << run.out;
    const std::vector<std::string> texts = {"81.2.69.160", "  1.128.0.1  "};
    for (std::size_t i = 0; i < texts.size(); ++i) {
        const std::string stamp = timestamps_of(lines[i]).at(0);
        const LastResults last = expected_last(texts[i], folder.path(), nullptr);
        EXPECT_EQ(without_sources(lines[i]),
                  compact_json(build_report_record(texts[i], stamp, last)));
    }
    EXPECT_EQ(run.out.back(), '\n');
}

TEST_F(CliLookup, SystemWhoisTextOnlyWhenItSucceeds) {
    const auto bin = folder.path() / "bin";
    std::filesystem::create_directories(bin);
    const auto fake_whois = [&](const std::string& body) {
        folder.write("bin/whois", "#!/bin/sh\n" + body + "\n");
        ::chmod((bin / "whois").c_str(), 0755);
    };
    const std::string ip = "81.2.69.160";

    fake_whois("echo \"% answer for $1\"; echo 'netname: EXAMPLE'");
    CliCall call;
    call.args = args({"lookup", "--no-rdap", "--whois", "--jsonl", ip});
    call.env = {{"PATH", bin.string()}};
    CliRun run = run_cli(call);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(without_age_notes(run.err), "");
    std::string stamp = timestamps_of(run.out).at(0);
    EXPECT_EQ(without_sources(run.out),
              compact_json(build_report_record(
                  ip, stamp,
                  expected_last(ip, folder.path(), nullptr,
                                "% answer for 81.2.69.160\nnetname: EXAMPLE"))) +
                  "\n");

    // A whois that fails leaves the text empty and says why; the record is still written, and
    // the exit status says that a source asked for failed.
    fake_whois("echo 'connect: Network is unreachable' >&2; exit 2");
    run = run_cli(call);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(without_age_notes(run.err),
              "tarvelin-cli: System WHOIS not available for 81.2.69.160: connect: Network is "
              "unreachable\n");
    stamp = timestamps_of(run.out).at(0);
    EXPECT_EQ(without_sources(run.out), compact_json(build_report_record(
                                            ip, stamp, expected_last(ip, folder.path(), nullptr))) +
                                            "\n");
}

TEST(CliLookupRdap, RecordsHoldTheRegistrysSummaryAndRawRecord) {
    if (!Dnsmasq::available()) GTEST_SKIP() << "dnsmasq is not installed";
    TempFolder folder;
    LoopbackRegistry registry("captured");  // HTTPS with its own test CA
    const std::string endpoints = write_endpoints(folder, registry.options());
    const WhoisEngine who(registry.options());
    // Two registrations, and a documentation address that no registry holds.
    const std::vector<std::string> texts = {"74.125.225.229", "2a00:2381:ffff::1", "192.0.2.1"};

    std::vector<std::string> call = database_args();
    call.insert(call.end(), {"--assets", folder.path().string(), "--rdap-test-endpoints", endpoints,
                             "lookup", "--jsonl"});
    call.insert(call.end(), texts.begin(), texts.end());
    // The last address is a documentation address: no registry is asked for it, its record is
    // written without registration data, and nothing failed (exit status 0).
    const CliRun run = run_cli(call);
    EXPECT_EQ(run.status, 0);
    const auto lines = lines_of(run.out);
    ASSERT_EQ(lines.size(), texts.size()) << run.out << without_age_notes(run.err);
    for (std::size_t i = 0; i < texts.size(); ++i) {
        SCOPED_TRACE(texts[i]);
        const std::string stamp = timestamps_of(lines[i]).at(0);
        const LastResults last = expected_last(texts[i], folder.path(), &who);
        EXPECT_EQ(without_sources(lines[i]),
                  compact_json(build_report_record(texts[i], stamp, last)));
    }
    EXPECT_NE(lines[0].find("\"asn_description\":\"GOOGLE, US\""), std::string::npos);
    EXPECT_NE(lines[1].find("\"rdap_summary\":{\"query\":{\"ip\":\"2a00:2381:ffff::1\""),
              std::string::npos);

    const auto errors = lines_of(without_age_notes(run.err));
    ASSERT_EQ(errors.size(), 2u) << without_age_notes(run.err);
    EXPECT_EQ(errors[0], "tarvelin-cli: registry endpoints for tests from " + endpoints +
                             " (not for production use)");
    EXPECT_EQ(errors[1].rfind("tarvelin-cli: RDAP not asked for 192.0.2.1: special-purpose "
                              "address: 192.0.2.0/24 ",
                              0),
              0u)
        << errors[1];
}

// -v names each registry request and its outcome; --timeout replaces the registry's time
// limit (the slow registry holds every answer back, and the endpoints file's own limit is one
// second: the failure comes after two).
TEST(CliLookupRdap, VerboseShowsEachRequestAndTimeoutSetsTheLimit) {
    if (!Dnsmasq::available()) GTEST_SKIP() << "dnsmasq is not installed";
    TempFolder folder;
    LoopbackRegistry registry("captured");
    const std::string endpoints = write_endpoints(folder, registry.options());
    std::vector<std::string> call = database_args();
    call.insert(call.end(), {"--assets", folder.path().string(), "--rdap-test-endpoints", endpoints,
                             "lookup", "-v", "--jsonl", "-f", "ip", "74.125.225.229"});
    const CliRun run = run_cli(call);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "{\"ip\":\"74.125.225.229\"}\n");
    const auto errors = lines_of(without_age_notes(run.err));
    ASSERT_GE(errors.size(), 4u) << without_age_notes(run.err);
    EXPECT_EQ(errors[1], "tarvelin-cli: RDAP lookup for 74.125.225.229 ...");
    EXPECT_TRUE(std::regex_match(
        errors[2],
        std::regex(
            "tarvelin-cli: RDAP lookup for 74\\.125\\.225\\.229: ok in [0-9]+\\.[0-9]{2} s")))
        << errors[2];
    // Then each request the lookup made: the network answer first, then its entities.
    for (std::size_t i = 3; i < errors.size(); ++i) {
        EXPECT_TRUE(std::regex_match(
            errors[i], std::regex("tarvelin-cli:   GET https?://127\\.0\\.0\\.1:[0-9]+/\\S+: HTTP "
                                  "[0-9]{3} in [0-9]+ ms")))
            << errors[i];
    }
    EXPECT_NE(errors[3].find("/ip/74.125.225.229: HTTP 200"), std::string::npos) << errors[3];

    LoopbackRegistry slow("slow-registry");
    const std::string slow_endpoints = write_endpoints(folder, slow.options());
    std::vector<std::string> timed = database_args();
    timed.insert(timed.end(),
                 {"--assets", folder.path().string(), "--rdap-test-endpoints", slow_endpoints,
                  "--timeout", "2", "lookup", "-v", "--jsonl", "-f", "ip", "74.125.225.229"});
    const CliRun late = run_cli(timed);
    EXPECT_EQ(late.status, 1);
    EXPECT_EQ(late.out, "{\"ip\":\"74.125.225.229\"}\n");
    std::smatch took;
    ASSERT_TRUE(
        std::regex_search(late.err, took,
                          std::regex("RDAP lookup failed for 74\\.125\\.225\\.229: .*\\(after "
                                     "([0-9]+\\.[0-9]{2}) s\\)\n")))
        << late.err;
    EXPECT_GE(std::stod(took[1].str()), 1.9) << late.err;
}

}  // namespace
}  // namespace tarvelin::testing
