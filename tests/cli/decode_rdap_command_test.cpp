// decode-rdap: a saved answer decoded into the same raw record and summary that a lookup of the
// address makes from the same answer, and the answers that are no ip network refused.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "cli/cli_runner.h"
#include "cli/cli_test_support.h"
#include "common/json_text.h"
#include "registry/whois_engine.h"

namespace tarvelin::testing {
namespace {

// Takes each chosen address down two paths, a lookup through the loopback registry and decode-rdap
// on the saved answer, and expects the same record and summary from both.
TEST(CliDecodeRdap, SameRecordAndSummaryAsTheLookupOfTheSameAnswer) {
    if (!Dnsmasq::available()) GTEST_SKIP() << "dnsmasq is not installed";
    LoopbackRegistry registry("captured", FakeRdapServer::Scheme::Http);
    // Built from the registry's options, so the registry has to come first.
    const WhoisEngine who(registry.options());
    // Each registry, both families, an origin without a date, addresses without an origin, a
    // redirect and an entity fetched by its handle.
    const std::set<std::string> chosen = {"74.125.225.229", "2a00:2381:ffff::1", "210.107.73.73",
                                          "2801:10:c000::", "196.11.240.215",    "3.3.3.3",
                                          "193.0.0.1",      "130.59.0.1"};
    // Counts the chosen addresses that were really compared. An address absent from the captured
    // data would otherwise be passed over without a failure.
    std::size_t seen = 0;
    for (const CapturedAddress& c : captured_addresses()) {
        if (chosen.count(c.address) == 0) continue;
        ++seen;
        SCOPED_TRACE(c.address);
        // The request log grows over the whole loop, so its length before the lookup marks where
        // this lookup's own requests begin.
        const std::size_t asked = registry.rdap().requests().size();
        const WhoisResult looked_up = who.lookup_rdap(c.address);
        ASSERT_TRUE(looked_up.ok) << looked_up.error;
        // What only a lookup over the network knows.
        ValueTree raw = looked_up.raw;
        // These two members stay in the decoded record as null, while unresolved_entities is not
        // there at all, hence the erase instead of a null.
        raw["asn_source"] = nullptr;
        raw["rdap_url"] = nullptr;
        raw.erase("unresolved_entities");
        ValueTree expected = {{"raw", raw}, {"summary", looked_up.summary}};
        // The one entity the registry serves by its handle adds to the records of the lookups
        // that fetch it; everything else must be the same.
        const auto requests = registry.rdap().requests();
        // Both iterators must come from one container, so the log is taken once into a local
        // before it is searched from the mark onwards.
        const bool fetched_entity =
            std::any_of(requests.begin() + static_cast<std::ptrdiff_t>(asked), requests.end(),
                        [](const SeenRequest& r) {
                            return r.path.find("/entity/ORG-RIEN1-RIPE") != std::string::npos;
                        });

        std::vector<std::string> args = {"decode-rdap", rdap_file(c.file), "--ip", c.address};
        // An option is passed only when there is text for it; the addresses without an origin thus
        // also cover the run without --origin.
        if (!c.origin_txt.empty()) args.insert(args.end(), {"--origin", c.origin_txt});
        if (!c.as_name_txt.empty()) args.insert(args.end(), {"--as-name", c.as_name_txt});
        const CliRun run = run_cli(args);
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.err, "");
        if (!fetched_entity) {
            // Compared as text, which also fixes the order of the members, the escaping and the
            // final line feed.
            EXPECT_EQ(run.out, safe_json(expected) + "\n");
            continue;
        }
        ValueTree decoded = ValueTree::parse(run.out);
        // The fetched entity can show up only in the objects and the contacts, so these are
        // dropped from both sides and the rest is compared as trees.
        for (ValueTree* record : {&decoded, &expected}) {
            (*record)["raw"].erase("objects");
            (*record)["summary"].erase("contacts");
        }
        EXPECT_EQ(decoded, expected);
    }
    // Fails if a chosen address was never met, or was met twice.
    EXPECT_EQ(seen, chosen.size());
}

// The answer's file name contains an address, but without --ip the query must stay null: nothing
// is inferred from the name.
TEST(CliDecodeRdap, WithoutOriginOrAddressThoseMembersAreNull) {
    const std::string answer = rdap_file("arin-ip-v4-74.125.225.229-2015.json");
    // The values are normalised on the way in: the brackets around the address go, AS15169 becomes
    // 15169 and ARIN becomes arin. The registry comes from the address in the second case and from
    // the origin in the third; the unknown name "other" in the last gives null, though its AS
    // number is kept.
    const struct {
        std::string label;
        std::vector<std::string> extra;
        ValueTree query, asn, asn_description, rdap_registry;
    } cases[] = {
        {"nothing", {}, nullptr, nullptr, nullptr, nullptr},
        {"the address: the registry of its bootstrap block",
         {"--ip", "[74.125.225.229]"},
         "74.125.225.229",
         nullptr,
         nullptr,
         "arin"},
        {"an origin with the AS name alone",
         {"--origin", "AS15169 | 74.125.225.0/24 | US | ARIN | 2007-03-13", "--as-name",
          "GOOGLE, US"},
         nullptr,
         "15169",
         "GOOGLE, US",
         "arin"},
        {"an origin of a registry the lookup does not know",
         {"--origin", "15169 | 74.125.225.0/24 | US | other | "},
         nullptr,
         "15169",
         nullptr,
         nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        std::vector<std::string> args = {"decode-rdap", answer};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        const CliRun run = run_cli(args);
        // Stops the test here on failure, since the output is parsed next and an error leaves
        // nothing to parse.
        ASSERT_EQ(run.status, 0) << run.err;
        const ValueTree out = ValueTree::parse(run.out);
        EXPECT_EQ(out["raw"]["query"], c.query);
        EXPECT_EQ(out["raw"]["asn"], c.asn);
        EXPECT_EQ(out["raw"]["asn_description"], c.asn_description);
        EXPECT_EQ(out["raw"]["rdap_registry"], c.rdap_registry);
        EXPECT_EQ(out["summary"]["query"]["ip"], c.query);
        EXPECT_EQ(out["summary"]["best_cidr"], "74.125.0.0/16");
        EXPECT_EQ(out["raw"]["nets"][0]["handle"], "NET-74-125-0-0-1");
    }
}

TEST(CliDecodeRdap, AnswersThatAreNoIpNetworkAreRefusedInOneLine) {
    TempFolder folder;
    // The first two files are well-formed JSON of the wrong kind, and the last two do not parse,
    // so both stages of refusal are covered.
    const struct {
        std::string label;
        std::string file;
        std::string error_part;
    } cases[] = {
        {"an autnum", rdap_file("arin-autnum-13335-2024.json"), "not an ip network"},
        {"a registry error", rdap_file("ripe-error-404-2020.json"), "error 404"},
        {"not JSON", folder.write("garbage.json", "\x89PNG\r\n\x1a\n\xFF\xFE"), "not valid JSON"},
        {"cut short", folder.write("short.json", R"({"objectClassName": "ip network", "han)"),
         "not valid JSON"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const CliRun run = run_cli({"decode-rdap", c.file});
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.out, "");
        const auto lines = lines_of(run.err);
        ASSERT_EQ(lines.size(), 1u) << run.err;
        // The message must open with the file's path, so that a user can tell which file was
        // refused.
        EXPECT_EQ(lines[0].rfind("tarvelin-cli: " + c.file + ": ", 0), 0u) << lines[0];
        EXPECT_NE(lines[0].find(c.error_part), std::string::npos) << lines[0];
    }
    // The file given here is itself refused in the table above, yet the message is about the
    // address, which shows that the address is checked before the answer. This message stands
    // without the program's name in front.
    const CliRun bad_ip = run_cli({"decode-rdap", cases[0].file, "--ip", "74.125.999.1"});
    EXPECT_EQ(bad_ip.status, 1);
    EXPECT_EQ(bad_ip.err, "Invalid IP: 74.125.999.1\n");
}

}  // namespace
}  // namespace tarvelin::testing
