// analyze: the analysis record of an address from two records in JSON files.
#include <gtest/gtest.h>

#include "analysis_engine/analysis_engine.h"
#include "cli/cli_runner.h"
#include "cli/cli_test_support.h"
#include "common/json_text.h"
#include "geo/geoip_engine.h"

namespace tarvelin::testing {
namespace {

// Runs the analyze command as a user would and checks its exit status, standard output and
// standard error. The fixture puts a one-address exit list into a temporary assets folder before
// each test; the expected records come from an AnalysisEngine reading that same folder, so both
// sides start from the same list. Valid input must give exactly the engine's JSON, while an
// unusable record file or address must end with status 1, one error line and no output.
class CliAnalyze : public ::testing::Test {
  protected:
    void SetUp() override {
        std::filesystem::create_directories(folder.path() / "assets");
        folder.write("assets/tor_exit_nodes.txt", "# exits\n81.2.69.160\n");
    }

    std::string assets() const { return folder.file("assets"); }

    TempFolder folder;
};

// Expected and actual values both come from the engine, so this pins how the command reads its
// files, fills in absent records and prints, not what the analysis concludes.
TEST_F(CliAnalyze, RecordEqualsTheEnginesAnalysisOfTheGivenRecords) {
    GeoIPEngine geo;
    ASSERT_FALSE(geo.set_paths(mmdb_file(CITY_DB), "", mmdb_file(ASN_DB)));
    const ValueTree details = geo.lookup("81.2.69.160").details;
    // A registration that agrees with the GeoIP country and names a hosting organisation.
    const ValueTree summary = ValueTree::parse(R"({
        "query": {"ip": "81.2.69.160", "asn_registry": "ripencc", "asn": "20712",
                  "asn_cidr": "81.2.69.0/24", "asn_country_code": "gb", "asn_date": null,
                  "asn_description": "Example Hosting, GB"},
        "nets": [{"name": "N", "handle": "H", "cidr": "81.2.69.0/24", "range": null,
                  "description": null, "country": " GB ", "created": null, "updated": null}],
        "best_cidr": "81.2.69.0/24", "contacts": []})");
    // The lookup result goes through a file and back, so the comparison also shows that no field
    // the analysis uses is lost as JSON text.
    const std::string geo_file = folder.write("geo.json", safe_json(details));
    const std::string rdap_file = folder.write("rdap.json", summary.dump());

    const AnalysisEngine engine(assets());
    // The first case gives the address in brackets but expects the analysis of the bare one. An
    // option left out counts as an empty object, not as an error.
    const struct {
        std::string label;
        std::vector<std::string> args;
        ValueTree expected;
    } cases[] = {
        {"both records",
         {"--assets", assets(), "analyze", "[81.2.69.160]", "--geo", geo_file, "--rdap", rdap_file},
         engine.analyze_ip("81.2.69.160", details, summary).to_value()},
        {"GeoIP record only",
         {"--assets", assets(), "analyze", "81.2.69.160", "--geo", geo_file},
         engine.analyze_ip("81.2.69.160", details, empty_object()).to_value()},
        {"no record at all",
         {"--assets", assets(), "analyze", "192.0.2.1"},
         engine.analyze_ip("192.0.2.1", empty_object(), empty_object()).to_value()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const CliRun run = run_cli(c.args);
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(run.out, safe_json(c.expected) + "\n");
    }
    // The cases mean something only if the exit list of --assets flags the address.
    EXPECT_EQ(cases[0].expected["tor_flags"][0], "KNOWN_TOR_EXIT_LIST_MATCH");
}

// An empty file is refused as invalid JSON, unlike a record that is not given at all.
TEST_F(CliAnalyze, RefusesRecordsThatAreNotJsonObjects) {
    const struct {
        std::string label;
        std::string bytes;
        std::string error_part;
    } cases[] = {
        {"not JSON", "{\"ip\": ", "not valid JSON"},
        {"an array", "[1, 2]", "not a JSON object"},
        {"empty", "", "not valid JSON"},
        {"nested beyond any record", std::string(100000, '[') + std::string(100000, ']'),
         "nested deeper"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string file = folder.write("bad.json", c.bytes);
        // The address is valid and each option is given alone, so the refusal can only come from
        // that option's file.
        for (const char* option : {"--geo", "--rdap"}) {
            const CliRun run = run_cli({"analyze", "192.0.2.1", option, file});
            EXPECT_EQ(run.status, 1);
            EXPECT_EQ(run.out, "");
            // "nested deeper" is only a key for the full message: 100000 open brackets pass the
            // limit of 64 levels.
            EXPECT_EQ(run.err, "tarvelin-cli: " + file + ": " +
                                   (c.error_part == "nested deeper"
                                        ? std::string("JSON nested deeper than 64 levels")
                                        : c.error_part) +
                                   "\n");
        }
    }
}

// 300 is above 255, the largest value of an IPv4 part. This message has no program name in front,
// unlike the record errors.
TEST_F(CliAnalyze, AnInvalidAddressIsNamed) {
    const CliRun run = run_cli({"analyze", "192.0.2.300"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "Invalid IP: 192.0.2.300\n");
}

}  // namespace
}  // namespace tarvelin::testing
