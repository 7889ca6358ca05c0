// summary: what a batch found, from the rows that `batch --rows` wrote: counts, top ASNs and
// countries with bars, exit flags, confidence ratings and the clusters with density flags.
#include <iostream>

#include "cli/cli.h"
#include "cli/commands.h"
#include "cli/diagnostics.h"
#include "cli/input_text.h"
#include "cli/json_input.h"
#include "common/json_text.h"
#include "common/utf8.h"
#include "export/batch_summary.h"

namespace tarvelin::cli {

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

}  // namespace tarvelin::cli
