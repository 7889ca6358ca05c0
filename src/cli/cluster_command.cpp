// cluster: ASN clustering of batch rows given as JSON Lines, one row object per line.
#include <CLI/CLI.hpp>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "cli/cli.h"
#include "cli/command.h"
#include "cli/commands.h"
#include "cli/diagnostics.h"
#include "cli/input_text.h"
#include "cli/json_input.h"
#include "common/json_text.h"
#include "common/utf8.h"
#include "export/batch_csv.h"

namespace tarvelin::cli {
namespace {

// cluster [FILE|-]: ASN clusters of batch rows given as JSON Lines.
struct ClusterArgs {
    std::string rows = "-";
    bool json = false;  // the cluster records as JSON Lines instead of the cluster CSV
};

constexpr const char* CLUSTER_DESCRIPTION =
    "ASN clusters of batch rows given as JSON Lines: the cluster CSV";

constexpr const char* CLUSTER_HELP_FOOTER =
    "Examples:\n"
    "  tarvelin-cli batch addresses.txt --csv ips.csv --rows rows.jsonl && tarvelin-cli cluster "
    "rows.jsonl\n"
    "  tarvelin-cli cluster --json < rows.jsonl\n"
    "\n"
    "Reads: the batch rows (a file, or standard input for - or none) and the exit list of "
    "--assets.";

// Reads and checks the whole input before the analysis is set up, and prints only after
// clustering. A failure on the way therefore leaves standard output empty.
int run_cluster(const CommonOptions& common, const ClusterArgs& args) {
    const ReadResult in = read_input_text(args.rows);
    if (!in.ok) {
        report_error("cannot read " + in.error);
        return EXIT_FAILED;
    }
    // A line that is not a row fails the whole input: clusters without it would be wrong.
    std::vector<BatchRow> rows;
    std::size_t number = 0;
    for (const std::string& line : split_lines(in.text)) {
        ++number;
        if (is_blank(line)) continue;
        const JsonInput row = parse_json_text(line);
        const std::string where = input_name(args.rows) + ":" + std::to_string(number) + ": ";
        if (!row.ok) {
            report_error(where + row.error);
            return EXIT_FAILED;
        }
        // Valid JSON is not enough: a line such as 42 or [] parses but has no named fields to
        // build a row from.
        if (!row.value.is_object()) {
            report_error(where + "not a JSON object");
            return EXIT_FAILED;
        }
        rows.push_back(BatchRow::from_value(row.value));
    }

    // Made only once the rows are accepted, so a bad line is reported without this setup. An empty
    // engine means failure, with the reason in error.
    const AnalysisSetup analysis = make_analysis(common);
    if (!analysis.engine) {
        report_error(analysis.error);
        return EXIT_FAILED;
    }
    // Called for an input without rows as well; blank lines alone are no error.
    const std::vector<AsnCluster> clusters = analysis.engine->cluster_asn(rows);
    if (args.json) {
        // One compact record per line keeps the output readable as JSON Lines; with no clusters
        // this prints nothing, while the CSV branch prints whatever cluster_csv returns for an
        // empty list.
        for (const AsnCluster& c : clusters) std::cout << compact_json(c.to_value()) << '\n';
    } else {
        std::cout << cluster_csv(clusters);
    }
    // Pushes the output out before returning; a failed write is noticed by run_cli, which tests
    // the stream after each run.
    std::cout << std::flush;
    return EXIT_OK;
}

class ClusterCommand final : public Command {
  public:
    ClusterCommand() : Command("cluster", CLUSTER_DESCRIPTION, CLUSTER_HELP_FOOTER) {}

    // Binds the arguments to _args, which the parser writes to later, so this object must still
    // exist when run_cli parses. The file is optional: without it rows keeps its default "-".
    void add_options(CLI::App& app) override {
        app.add_option("rows", _args.rows,
                       "Batch rows, one JSON object per line; - or none: standard input")
            ->type_name("FILE");
        app.add_flag("--json", _args.json, "The cluster records as JSON Lines instead of the CSV");
    }

    int run(const CommonOptions& common) override { return run_cluster(common, _args); }

  private:
    ClusterArgs _args;
};

}  // namespace

std::unique_ptr<Command> make_cluster_command() {
    return std::make_unique<ClusterCommand>();
}

}  // namespace tarvelin::cli
