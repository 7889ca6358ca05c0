// summary and batch --map: what a batch found, from the rows that batch --rows writes, as text
// with bars or as JSON; the map of a run as SVG.
#include <gtest/gtest.h>

#include "cli/cli_runner.h"
#include "cli/cli_test_support.h"
#include "common/json_text.h"

namespace tarvelin::testing {
namespace {

// Five addresses: two ASes in two countries, one row not located, one without AS or country,
// an organisation that tries to send a terminal escape sequence.
const char* const SUMMARY_ROWS =
    R"({"ip":"192.0.2.1","geo_country":"DE","asn":24940,"asn_org":"Hetzner","asn_country":"DE","rir_country":"DE","best_cidr":"192.0.2.0/24","lat":52.5,"lon":13.4,"confidence_rating":"HIGH","tor_flags":[]})"
    "\n"
    R"({"ip":"192.0.2.2","geo_country":"DE","asn":24940,"asn_org":"Hetzner","asn_country":"DE","rir_country":"DE","best_cidr":"192.0.2.0/24","lat":52.5,"lon":13.4,"confidence_rating":"LOW","tor_flags":["HOSTING_PROVIDER_ASN"]})"
    "\n"
    R"({"ip":"192.0.2.3","geo_country":"DE","asn":24940,"asn_org":"Hetzner","asn_country":"DE","rir_country":"DE","best_cidr":"192.0.2.0/24","lat":null,"lon":null,"confidence_rating":"HIGH","tor_flags":[]})"
    "\n"
    R"({"ip":"198.51.100.1","geo_country":"FR","asn":64496,"asn_org":"Evil\u001b[2J Corp","asn_country":"FR","rir_country":"FR","best_cidr":"","lat":48.86,"lon":2.35,"confidence_rating":"MEDIUM","tor_flags":[]})"
    "\n"
    R"({"ip":"203.0.113.7","geo_country":"","asn":null,"asn_org":"","asn_country":"","rir_country":"","best_cidr":"","lat":null,"lon":null,"confidence_rating":"LOW","tor_flags":[]})"
    "\n";

// Runs the same five rows through both output forms. The JSON form keeps values as they were read,
// while the text form has control characters replaced, so the organisation with the escape
// sequence is expected differently in each.
TEST(CliSummary, TextAndJsonOfAFixedSetOfRows) {
    TempFolder folder;
    const std::string rows = folder.write("rows.jsonl", SUMMARY_ROWS);

    const CliRun json = run_cli({"summary", "--json", rows});
    ASSERT_EQ(json.status, 0) << json.err;
    const ValueTree v = ValueTree::parse(json.out);
    EXPECT_EQ(v["addresses"], 5);
    // Coordinates decide this, not the country: the third row names DE but has null lat and lon,
    // so it counts as not located together with the last row.
    EXPECT_EQ(v["located"], 3);
    EXPECT_EQ(v["not_located"], 2);
    // The AS number is a number in the rows but a string here. The row whose asn is null gets no
    // entry, so the counts add up to 4, not 5. The whole array is compared, which also fixes the
    // order, largest count first.
    EXPECT_EQ(v["top_asns"], ValueTree::parse(R"([{"asn":"24940","asn_org":"Hetzner","count":3},
                                                  {"asn":"64496","asn_org":"Evil\u001b[2J Corp","count":1}])"));
    EXPECT_EQ(v["top_countries"][0],
              ValueTree::parse(R"({"country":"DE","name":"Germany","count":3})"));
    EXPECT_EQ(v["tor_flags"], ValueTree::parse(R"([{"flag":"HOSTING_PROVIDER_ASN","count":1}])"));
    // Ratings keep the order HIGH, MEDIUM, LOW and are not sorted by count: here the counts run 2,
    // 1, 2.
    EXPECT_EQ(v["ratings"],
              ValueTree::parse(R"([{"rating":"HIGH","count":2},{"rating":"MEDIUM","count":1},
                                                {"rating":"LOW","count":2}])"));

    // The same rows on standard input give the same text; no control character reaches the
    // terminal; the bars are as long as the counts say.
    const CliRun text = run_cli({"summary"}, SUMMARY_ROWS);
    ASSERT_EQ(text.status, 0) << text.err;
    EXPECT_EQ(run_cli({"summary", rows}).out, text.out);
    EXPECT_EQ(text.out.find('\x1b'), std::string::npos);
    EXPECT_NE(text.out.find("Addresses               5\n"), std::string::npos) << text.out;
    // Shares are taken of all addresses read: 3 of 5 is 60.0%.
    EXPECT_NE(text.out.find("Located                 3   60.0%\n"), std::string::npos) << text.out;
    // Bar lengths stand in the ratio of the counts, 30 blocks for 3 and 10 for 1. The block
    // character takes several bytes in UTF-8, so the bars are built by appending strings, not with
    // the fill constructor of std::string.
    std::string thirty_blocks;
    for (int i = 0; i < 30; ++i) thirty_blocks += "█";
    std::string ten_blocks;
    for (int i = 0; i < 10; ++i) ten_blocks += "█";
    // The padding puts the counts in one column: 7 characters of name and 28 spaces make 35, as do
    // the 13 characters and 22 spaces of the next entry.
    EXPECT_NE(text.out.find("  24940    Hetzner" + std::string(28, ' ') + "3   60.0%  " +
                            thirty_blocks + "\n"),
              std::string::npos)
        << text.out;
    // The escape byte has become a space; the harmless rest of the sequence, [2J, stays as plain
    // text.
    EXPECT_NE(text.out.find("  64496    Evil [2J Corp" + std::string(22, ' ') + "1   20.0%  " +
                            ten_blocks + "\n"),
              std::string::npos)
        << text.out;
    EXPECT_LT(text.out.find("Top ASNs"), text.out.find("Top countries"));
    // Unlike the JSON list, the text form gives the row with a null asn a line of its own.
    EXPECT_NE(text.out.find("  (no AS number)"), std::string::npos);
}

// The added line is valid JSON but an array. It is the sixth line, counted from 1, and although
// five good rows come before it, standard output must stay empty.
TEST(CliSummary, RefusesALineThatIsNoRow) {
    TempFolder folder;
    const std::string rows = folder.write("rows.jsonl", std::string(SUMMARY_ROWS) + "[1,2]\n");
    const CliRun run = run_cli({"summary", rows});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_NE(run.err.find("rows.jsonl:6: not a JSON object"), std::string::npos) << run.err;
}

// Takes the rows from batch itself instead of a fixed text, so a change to the row format that
// summary cannot read fails here.
TEST(CliSummary, BatchRowsFeedTheSummaryAndTheMapShowsTheLocatedPlaces) {
    TempFolder folder;
    // London twice, Linkoping once, one address the City database does not hold.
    const std::string list =
        folder.write("ips.txt", "81.2.69.160\n81.2.69.160\n89.160.20.130\n192.0.2.55\n");
    std::vector<std::string> args = database_args();
    for (const std::string& a :
         {std::string("--no-rdap"), std::string("batch"), list, std::string("--csv"),
          folder.file("ips.csv"), std::string("--rows"), folder.file("rows.jsonl"),
          std::string("--map"), folder.file("map.svg")}) {
        args.push_back(a);
    }
    const CliRun batch = run_cli(args);
    ASSERT_EQ(batch.status, 0) << batch.err;

    const CliRun summary = run_cli({"summary", "--json", folder.file("rows.jsonl")});
    ASSERT_EQ(summary.status, 0) << summary.err;
    const ValueTree v = ValueTree::parse(summary.out);
    EXPECT_EQ(v["addresses"], 4);
    // Repeated addresses count each time: London twice and Linkoping once make 3.
    EXPECT_EQ(v["located"], 3);

    const std::string svg = read_file(folder.file("map.svg"));
    // Counts the dot elements by searching on from one past each match. Addresses at the same
    // coordinates share a dot, so three located addresses give two dots, and the address without a
    // location gives none.
    std::size_t dots = 0;
    for (std::size_t at = svg.find("class=\"dot\""); at != std::string::npos;
         at = svg.find("class=\"dot\"", at + 1)) {
        ++dots;
    }
    EXPECT_EQ(dots, 2u);
    EXPECT_NE(svg.find("data-count=\"2\" fill=\""), std::string::npos);
    // The title holds the shared coordinates to four decimals and the number of addresses there.
    EXPECT_NE(svg.find("<title>51.5142, -0.0931: 2 addresses"), std::string::npos);
    EXPECT_NE(svg.find("data-code=\"GB\" data-count=\"2\""), std::string::npos);
}

}  // namespace
}  // namespace tarvelin::testing
