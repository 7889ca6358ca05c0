// cluster: ASN clustering of batch rows given as JSON Lines, one row object per line.
#include <iostream>

#include "cli/cli.h"
#include "cli/commands.h"
#include "cli/diagnostics.h"
#include "cli/input_text.h"
#include "cli/json_input.h"
#include "common/json_text.h"
#include "common/utf8.h"
#include "export/batch_csv.h"

namespace tarvelin::cli {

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
        if (!row.value.is_object()) {
            report_error(where + "not a JSON object");
            return EXIT_FAILED;
        }
        rows.push_back(BatchRow::from_value(row.value));
    }

    const AnalysisSetup analysis = make_analysis(common);
    if (!analysis.engine) {
        report_error(analysis.error);
        return EXIT_FAILED;
    }
    const std::vector<AsnCluster> clusters = analysis.engine->cluster_asn(rows);
    if (args.json) {
        for (const AsnCluster& c : clusters) std::cout << compact_json(c.to_value()) << '\n';
    } else {
        std::cout << cluster_csv(clusters);
    }
    std::cout << std::flush;
    return EXIT_OK;
}

}  // namespace tarvelin::cli
