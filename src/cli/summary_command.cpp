// summary: what a batch found, from the rows that `batch --rows` wrote: counts, top ASNs and
// countries with bars, exit flags, confidence ratings and the clusters with density flags.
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
#include "export/batch_summary.h"

namespace tarvelin::cli {
namespace {

// summary [FILE|-]: what a batch found, from its rows as JSON Lines.
struct SummaryArgs {
    std::string rows = "-";
    bool json = false;  // the summary record as JSON instead of the text with bars
};

constexpr const char* SUMMARY_DESCRIPTION =
    "What a batch found, from the rows of batch --rows: located addresses, top ASNs and "
    "countries with bars, exit flags, confidence ratings, clusters with density flags";

constexpr const char* SUMMARY_HELP_FOOTER =
    "Examples:\n"
    "  tarvelin-cli --city GeoLite2-City.mmdb batch addresses.txt --csv ips.csv --rows rows.jsonl "
    "--map map.svg\n"
    "  tarvelin-cli summary rows.jsonl\n"
    "  tarvelin-cli summary --json < rows.jsonl\n"
    "\n"
    "Reads: the batch rows (a file, or standard input for - or none) and the exit list of "
    "--assets (for the clusters' flags). Any number of rows.";

int run_summary(const CommonOptions& common, const SummaryArgs& args) {
    const ReadResult in = read_input_text(args.rows);
    if (!in.ok) {
        report_error("cannot read " + in.error);
        return EXIT_FAILED;
    }
    const AnalysisSetup analysis = make_analysis(common);
    if (!analysis.engine) {
        report_error(analysis.error);
        return EXIT_FAILED;
    }
    // As for cluster, a line that is not a row fails the whole input: counts without it would
    // be wrong.
    BatchSummaryBuilder summary;
    std::vector<BatchRow> rows;
    std::size_t number = 0;
    for (const std::string_view line : split_line_views(in.text)) {
        ++number;
        if (is_blank(line)) continue;
        const JsonInput value = parse_json_text(line);
        const std::string where = input_name(args.rows) + ":" + std::to_string(number) + ": ";
        if (!value.ok) {
            report_error(where + value.error);
            return EXIT_FAILED;
        }
        if (!value.value.is_object()) {
            report_error(where + "not a JSON object");
            return EXIT_FAILED;
        }
        SummaryRowInput row = summary_row_from_value(value.value);
        summary.add(row.row, row.where, row.rating, row.tor_flags);
        rows.push_back(std::move(row.row));
    }
    const BatchSummary result = summary.finish(analysis.engine->cluster_asn(rows));
    if (args.json) {
        std::cout << safe_json(result.to_value()) << '\n';
    } else {
        std::cout << summary_text(result);
    }
    std::cout << std::flush;
    return EXIT_OK;
}

class SummaryCommand final : public Command {
  public:
    SummaryCommand() : Command("summary", SUMMARY_DESCRIPTION, SUMMARY_HELP_FOOTER) {}

    void add_options(CLI::App& app) override {
        app.add_option("rows", _args.rows,
                       "Batch rows, one JSON object per line; - or none: standard input")
            ->type_name("FILE");
        app.add_flag("--json", _args.json, "The summary as one JSON object");
    }

    int run(const CommonOptions& common) override { return run_summary(common, _args); }

  private:
    SummaryArgs _args;
};

}  // namespace

std::unique_ptr<Command> make_summary_command() {
    return std::make_unique<SummaryCommand>();
}

}  // namespace tarvelin::cli
