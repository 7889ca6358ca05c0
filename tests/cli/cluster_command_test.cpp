// cluster: batch rows as JSON Lines in, the engine's clusters as the cluster CSV (or records) out.
#include <gtest/gtest.h>

#include "analysis_engine/analysis_engine.h"
#include "cli/cli_runner.h"
#include "cli/cli_test_support.h"
#include "common/json_text.h"
#include "export/batch_csv.h"

namespace tarvelin::testing {
namespace {

// Two ASes, one of them exit-dense, rows in several countries, an organisation with a comma,
// an AS number as text and as an integer, and a row without any AS number.
const char* const CLUSTER_ROWS[] = {
    R"({"ip":"192.0.2.1","geo_country":"DE","asn":24940,"asn_org":"Hetzner Online GmbH","asn_country":"DE","rir_country":"DE","best_cidr":"192.0.2.0/24"})",
    R"({"ip":"192.0.2.2","geo_country":"FI","asn":"24940","asn_org":"Hetzner Online GmbH","asn_country":"DE","rir_country":"FI","best_cidr":"192.0.2.0/25"})",
    R"({"ip":"198.51.100.7","geo_country":"US","asn":64496,"asn_org":"Example, Inc.","asn_country":"US","rir_country":"US","best_cidr":"198.51.100.0/24"})",
    R"({"ip":"203.0.113.9","geo_country":"","asn":"","asn_org":"","asn_country":"","rir_country":"","best_cidr":""})",
    R"({"ip":"2001:db8::1","geo_country":"NL","asn":24940,"extra":[1,2]})",
};

// Puts the separator after every row, the last one included. The default gives plain JSON Lines,
// while "\r\n\n" ends each row in CR LF and adds an empty line after it.
std::string rows_text(const std::string& separator = "\n") {
    std::string text;
    for (const char* row : CLUSTER_ROWS) text += std::string(row) + separator;
    return text;
}

// The expected output comes from the engine called directly on the same rows. The test therefore
// shows that the command reads, passes on and prints faithfully, not that the clustering itself is
// right.
TEST(CliCluster, ClusterCsvAndRecordsEqualTheEngines) {
    TempFolder folder;
    std::vector<BatchRow> rows;
    for (const char* row : CLUSTER_ROWS)
        rows.push_back(BatchRow::from_value(ValueTree::parse(row)));
    // The folder is still empty when the engine gets it, as rows.jsonl is written only after the
    // clustering.
    const AnalysisEngine engine(folder.path());
    const std::vector<AsnCluster> clusters = engine.cluster_asn(rows);
    // Rows one, two and five share AS 24940, row three has 64496 and row four has none, which
    // makes three groups. Without this check an empty result on both sides could pass.
    ASSERT_GE(clusters.size(), 3u);
    std::string records;
    for (const AsnCluster& c : clusters) records += compact_json(c.to_value()) + "\n";

    const std::string file = folder.write("rows.jsonl", rows_text());
    // Naming no file and naming a dash both read standard input. Input without rows is no error:
    // it gives the CSV header alone and status 0.
    const struct {
        std::string label;
        std::vector<std::string> args;
        std::string input;
        std::string out;
    } cases[] = {
        {"file", {"cluster", file}, "", cluster_csv(clusters)},
        {"standard input with CR LF and blank lines",
         {"cluster"},
         "\r\n" + rows_text("\r\n\n"),
         cluster_csv(clusters)},
        {"dash for standard input", {"cluster", "-"}, rows_text(), cluster_csv(clusters)},
        {"records", {"cluster", "--json", file}, "", records},
        {"no rows", {"cluster"}, "", std::string(CLUSTER_CSV_HEADER) + "\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const CliRun run = run_cli(c.args, c.input);
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.err, "");
        // An exact comparison, so column order, quoting and the last line feed all count.
        EXPECT_EQ(run.out, c.out);
    }
}

// The first two inputs begin with a good row, yet standard output must stay empty: one bad line
// means no clusters for the rows before it either.
TEST(CliCluster, ALineThatIsNoRowFailsTheWholeInputWithItsNumber) {
    const struct {
        std::string label;
        std::string input;
        std::string err;
    } cases[] = {
        {"broken JSON", std::string(CLUSTER_ROWS[0]) + "\n{\"ip\": \n",
         "tarvelin-cli: standard input:2: not valid JSON\n"},
        {"an array", std::string(CLUSTER_ROWS[0]) + "\n\n[1]\n",
         "tarvelin-cli: standard input:3: not a JSON object\n"},
        {"a row split over two lines", "{\"ip\": \"192.0.2.1\",\n\"asn\": 1}\n",
         "tarvelin-cli: standard input:1: not valid JSON\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const CliRun run = run_cli({"cluster"}, c.input);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, c.err);
    }
}

}  // namespace
}  // namespace tarvelin::testing
