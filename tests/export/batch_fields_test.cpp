// The batch row read from the fields of the records against the row read from the records
// themselves: for every network of every test database (each slot alone, and the three slots
// together), the fields that the decoded view's answer gives make the same analysis, the same
// IP CSV line and the same rows' JSON line as the details record of the tree walk, under an
// empty and a full registry summary. Then details records of unexpected shapes, whose lines
// are known, and rows' JSON lines against the line that the summary row's tree writes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "analysis_engine/analysis_engine.h"
#include "common/address.h"
#include "common/json_text.h"
#include "export/batch_csv.h"
#include "export/batch_run.h"
#include "geo/decoded_view.h"
#include "geo/geo_fields.h"
#include "geo/geo_test_support.h"
#include "geo/geoip_engine.h"
#include "geo/network_walk.h"
#include "registry/registry_fields.h"

namespace tarvelin {
namespace {

namespace fs = std::filesystem;

const ValueTree EMPTY_SUMMARY = ValueTree::object();

// The rows' JSON line as it was written from the summary row's tree, with the two registry
// members appended to it.
std::string row_line_from_tree(const BatchLine& line) {
    std::string text =
        compact_json(summary_row_value(line.row, line.where, line.rating, line.tor_flags));
    text.pop_back();
    text += ",\"registry_status\":\"" + line.registry.status + "\",\"registry_fetched_at\":";
    text += line.registry.fetched_at.empty() ? std::string("null")
                                             : compact_json(ValueTree(line.registry.fetched_at));
    return text + "}\n";
}

class BatchFields : public ::testing::Test {
  protected:
    void SetUp() override {
        assets_ =
            fs::temp_directory_path() / ("tarvelin-fields-assets-" + std::to_string(::getpid()));
        fs::create_directories(assets_);
        // Addresses the test databases hold, so that the exit list takes part.
        std::ofstream(assets_ / "tor_exit_nodes.txt") << "81.2.69.160\n2001:218::\n1.0.0.0\n";
    }
    void TearDown() override { fs::remove_all(assets_); }
    fs::path assets_;
};

const ValueTree& full_summary() {
    static const ValueTree summary = ValueTree::parse(R"({
        "query": {"asn": "15169", "asn_description": "GOOGLE, US", "asn_country_code": " us ",
                  "asn_cidr": "8.8.8.0/24"},
        "nets": [{"country": ""}, {"country": "gb"}],
        "best_cidr": "8.8.8.0/25"})");
    return summary;
}

// Which slots a run fills: one slot with each test database in turn, or the three slots with
// the City, Country and ASN test databases together (the City answer first).
enum class Slots { City, Country, Asn, Together };

class BatchFieldsOverNetworks : public BatchFields, public ::testing::WithParamInterface<Slots> {};

TEST_P(BatchFieldsOverNetworks, TheViewsFieldsGiveTheLinesOfTheTreeWalk) {
    const AnalysisEngine analysis(assets_);
    ASSERT_FALSE(analysis._exit_set.empty());
    std::vector<std::vector<std::string>> runs;
    if (GetParam() == Slots::Together) {
        runs.push_back({geo_test::mmdb("GeoIP2-City-Test.mmdb"),
                        geo_test::mmdb("GeoLite2-Country-Test.mmdb"),
                        geo_test::mmdb("GeoLite2-ASN-Test.mmdb")});
    } else {
        const std::vector<std::string> databases = geo_test::test_databases();
        ASSERT_GT(databases.size(), 20u);
        for (const std::string& path : databases) {
            std::vector<std::string> paths(3);
            paths[static_cast<std::size_t>(GetParam())] = path;
            runs.push_back(std::move(paths));
        }
    }
    std::size_t compared = 0;
    std::size_t located = 0;
    std::size_t flagged = 0;
    for (const std::vector<std::string>& paths : runs) {
        GeoIPEngine engine;
        if (engine.set_paths(paths[0], paths[1], paths[2])) continue;
        GeoViewOptions options;
        options.use_cache = false;
        const auto view = GeoDecodedView::open(engine, options);
        if (!view) continue;  // a tree that cannot be laid out as networks
        std::vector<std::string> addresses;
        for (const std::string& path : paths) {
            if (path.empty()) continue;
            const std::vector<std::string> more = geo_test::network_addresses(path, 1500);
            addresses.insert(addresses.end(), more.begin(), more.end());
        }
        for (const std::string& given : addresses) {
            const std::optional<std::string> ip = try_validate_ip(given);
            if (!ip) continue;
            const ValueTree details = engine.lookup(*ip).details;
            const GeoFields fields = geo_fields(*view, view->find(*parse_ip_address(*ip)));
            for (const ValueTree* summary : {&EMPTY_SUMMARY, &full_summary()}) {
                const RegistryFields registry = registry_fields(*summary);
                const AnalysisResult walked = analysis.analyze_ip(*ip, details, *summary);
                ASSERT_EQ(analysis.analyze(*ip, fields, registry), walked) << *ip;

                std::string walked_csv;
                const BatchLine walked_line =
                    analyse_batch_line(analysis, *ip, details, *summary, walked_csv,
                                       RegistryNote{"ok", "2026-01-31T15:45:02Z"});
                std::string fields_csv;
                const BatchLine fields_line =
                    analyse_batch_line(analysis, *ip, fields, registry, fields_csv,
                                       RegistryNote{"ok", "2026-01-31T15:45:02Z"});
                std::string tree_csv;
                append_ip_csv_line(tree_csv, make_batch_row(*ip, walked, *summary), details,
                                   walked);
                ASSERT_EQ(fields_csv, tree_csv) << *ip;
                ASSERT_EQ(walked_csv, tree_csv) << *ip;
                ASSERT_EQ(fields_line.row, walked_line.row) << *ip;
                ASSERT_EQ(fields_line.where, geo_location(details)) << *ip;
                ASSERT_EQ(fields_line.country_only, country_level_location(details)) << *ip;
                ASSERT_EQ(fields_line.rating, walked.confidence.rating);
                ASSERT_EQ(fields_line.tor_flags, walked.tor_flags);
                std::string row_json;
                append_batch_row_json(row_json, fields_line);
                ASSERT_EQ(row_json, row_line_from_tree(walked_line)) << *ip;
                located += fields_line.where.has_value();
                flagged += !fields_line.tor_flags.empty();
                ++compared;
            }
        }
    }
    EXPECT_GT(compared, 1000u);
    // Addresses with exit flags in every slot; places where a City database is open.
    EXPECT_GT(flagged, 10u);
    if (GetParam() == Slots::City || GetParam() == Slots::Together) {
        EXPECT_GT(located, 100u);
    }
}

INSTANTIATE_TEST_SUITE_P(EverySlotAndAllTogether, BatchFieldsOverNetworks,
                         ::testing::Values(Slots::City, Slots::Country, Slots::Asn,
                                           Slots::Together));

// Details records of unexpected shapes, read by the rules of each column.
struct ShapeCase {
    const char* details;  // JSON
    const char* line;     // the IP CSV line of 2001:db8::1 with an empty registry summary
    bool located;
    bool country_only;
};

TEST_F(BatchFields, RecordsOfUnexpectedShapesGiveTheirKnownLines) {
    const AnalysisEngine analysis(assets_);
    const ShapeCase cases[] = {
        // No city entry: the country entry's code, trimmed and upper-cased.
        {R"({"country": {"country_iso": " gb "}})", "2001:db8::1,GB,,,,,,,,,,,0.0,LOW,\n", false,
         false},
        // A city entry of null decides all the same: no country, and no AS from the traits.
        {R"({"city": null, "country": {"country_iso": "GB"}})", "2001:db8::1,,,,,,,,,,,,0.0,LOW,\n",
         false, false},
        // Values of other kinds in their text form; a text AS number; a flag only when true.
        {R"({"city": {"country_iso": 5, "subdivision_iso": 12, "city": true,
                      "location": {"latitude": "12.5", "longitude": 7, "time_zone": null},
                      "traits": {"is_anonymous_proxy": "true", "is_satellite_provider": true,
                                 "autonomous_system_number": " 64500 ",
                                 "autonomous_system_organization": "Hosting, Ltd"}}})",
         "2001:db8::1,,12,True,12.5,7,,64500,Hosting  Ltd,,,,0.0,LOW,"
         "HOSTING_PROVIDER_ASN;GEOIP_SATELLITE_PROVIDER\n",
         false, false},
        // A location that is no object places nothing and prints nothing.
        {R"({"city": {"country_iso": "US", "city": "Austin", "location": [1, 2]}})",
         "2001:db8::1,US,,Austin,,,,,,,,,0.0,LOW,\n", false, false},
        // Only the country's stand-in point: no city and no subdivision named.
        {R"({"city": {"country_iso": "DE", "city": "", "subdivision": null,
                      "location": {"latitude": 51, "longitude": 9.0}}})",
         "2001:db8::1,DE,,,51,9.0,,,,,,,0.0,LOW,\n", true, true},
        {R"({"city": {"country_iso": "DE", "subdivision": "Bavaria",
                      "location": {"latitude": 1e-05, "longitude": -0.0}}})",
         "2001:db8::1,DE,,,1e-05,-0.0,,,,,,,0.0,LOW,\n", true, false},
        // Out of range: printed, not placed.
        {R"({"city": {"location": {"latitude": 91, "longitude": 10.25}}})",
         "2001:db8::1,,,,91,10.25,,,,,,,0.0,LOW,\n", false, false},
        // The ASN entry ends the search, even without a number; a number past 64 bits is none.
        {R"({"asn": {"org": "Example"},
             "city": {"traits": {"autonomous_system_number": 1, "is_anonymous_proxy": true}}})",
         "2001:db8::1,,,,,,,,Example,,,,0.0,LOW,GEOIP_ANONYMOUS_PROXY\n", false, false},
        {R"({"asn": {"asn": 18446744073709551615, "org": "Big"}})",
         "2001:db8::1,,,,,,,,Big,,,,0.0,LOW,\n", false, false},
        // Line breaks in a text become blanks.
        {R"({"city": {"city": "Two\nLines", "location": {"time_zone": "Europe/Berlin\r"}}})",
         "2001:db8::1,,,Two Lines,,,Europe/Berlin ,,,,,,0.0,LOW,\n", false, false},
    };
    for (const ShapeCase& c : cases) {
        const ValueTree details = ValueTree::parse(c.details);
        const GeoFields fields = geo_fields(details);
        const AnalysisResult result = analysis.analyze_ip("2001:db8::1", details, EMPTY_SUMMARY);
        std::string line;
        append_ip_csv_line(line, make_batch_row("2001:db8::1", result, EMPTY_SUMMARY), details,
                           result);
        EXPECT_EQ(line, c.line) << c.details;
        EXPECT_EQ(fields.where.has_value(), c.located) << c.details;
        EXPECT_EQ(geo_location(details).has_value(), c.located) << c.details;
        EXPECT_EQ(country_level_location(details), c.country_only) << c.details;
    }
}

TEST_F(BatchFields, RowsJsonLineIsTheLineOfTheSummaryRowTree) {
    BatchLine plain;
    plain.row.ip = "192.0.2.1";
    BatchLine full;
    full.row = {"2001:db8::1", "US", std::int64_t{15169}, "Ex\"ample\\ \x01\xc2\x85 \xff",
                "US",          "GB", "2001:db8::/32"};
    full.where = GeoPoint{37.751, -97.822};
    full.rating = "MEDIUM";
    full.tor_flags = {"EXIT_DENSE_ASN", "HOSTING_PROVIDER_ASN"};
    full.registry = {"cached", "2026-01-31T15:45:02Z"};
    BatchLine text_asn = full;
    text_asn.row.asn = std::string("AS 64500\n");
    text_asn.where = GeoPoint{1e-05, -0.0};
    for (const BatchLine* line : {&plain, &full, &text_asn}) {
        std::string out;
        append_batch_row_json(out, *line);
        EXPECT_EQ(out, row_line_from_tree(*line));
    }
}

}  // namespace
}  // namespace tarvelin
