// meta: the engine's metadata record of the databases named, as the engine renders it.
#include <gtest/gtest.h>

#include "cli/cli_runner.h"
#include "cli/cli_test_support.h"
#include "common/json_text.h"
#include "geo/geoip_engine.h"

namespace tarvelin::testing {
namespace {

TEST(CliMeta, MetadataRecordOfTheDatabasesNamed) {
    const struct {
        std::string city, country, asn;
    } cases[] = {
        {mmdb_file(CITY_DB), mmdb_file(COUNTRY_DB), mmdb_file(ASN_DB)},
        {"", "", mmdb_file(ASN_DB)},
        {"", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.city + "|" + c.country + "|" + c.asn);
        GeoIPEngine geo;
        ASSERT_FALSE(geo.set_paths(c.city, c.country, c.asn));
        std::vector<std::string> args;
        if (!c.city.empty()) args.insert(args.end(), {"--city", c.city});
        if (!c.country.empty()) args.insert(args.end(), {"--country", c.country});
        if (!c.asn.empty()) args.insert(args.end(), {"--asn", c.asn});
        args.push_back("meta");
        const CliRun run = run_cli(args);
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(run.out, safe_json(geo.metadata()) + "\n");
    }
}

TEST(CliMeta, OptionsMayFollowTheSubcommand) {
    const CliRun before = run_cli({"--asn", mmdb_file(ASN_DB), "meta"});
    const CliRun after = run_cli({"meta", "--asn", mmdb_file(ASN_DB)});
    EXPECT_EQ(after.status, 0);
    EXPECT_EQ(after.out, before.out);
    EXPECT_NE(after.out.find("GeoLite2-ASN"), std::string::npos);
}

// A file of another publisher's layout in an unsuited slot: meta names its family, its build
// date, the fields it fills there and the slot that suits it.
TEST(CliMeta, NamesTheFamilyAndTheSlotThatSuitsTheFile) {
    const CliRun run = run_cli({"--city", mmdb_file("ipinfo-samples/ip_asn_sample.mmdb"), "meta"});
    EXPECT_EQ(run.status, 0);
    const ValueTree city = ValueTree::parse(run.out)["City"];
    EXPECT_EQ(city["family"], "IPinfo free asn");
    EXPECT_EQ(city["build_date"], "2026-08-04");
    EXPECT_EQ(city["ip_versions"], "IPv4 only");
    EXPECT_EQ(city["fills"].dump(),
              R"(["traits.autonomous_system_number","traits.autonomous_system_organization"])");
    EXPECT_EQ(city["hint"], "an ASN database: choose it in the ASN slot");
}

}  // namespace
}  // namespace tarvelin::testing
