// batch: the window's batch run over an address list, its two CSV texts saved as the window
// saves them, and a progress bar while it runs.
#include <unistd.h>

#include <iostream>

#include "cli/cli.h"
#include "cli/commands.h"
#include "cli/diagnostics.h"
#include "cli/input_text.h"
#include "cli/progress_bar.h"
#include "common/json_text.h"
#include "common/utf8.h"
#include "export/batch_list.h"
#include "export/batch_run.h"
#include "export/map_svg.h"

namespace tarvelin::cli {
namespace {

// The list skips a line that is no address without a word; here each one is named, so that an
// address lost to a typo does not go unnoticed. Blank lines and comments are not named.
bool report_invalid_lines(const std::string& text, const std::string& name) {
    bool any = false;
    std::size_t number = 0;
    for (const std::string& raw : split_lines(text)) {
        ++number;
        if (!parse_batch_list(raw).empty()) continue;
        const std::string line = trim_unicode(raw);
        if (line.empty() || line.front() == '#') continue;
        validate_or_report(line, name + ":" + std::to_string(number) + ": ");
        any = true;
    }
    return any;
}

bool save(const std::string& path, const std::string& text) {
    if (const auto failure = write_file_atomic(path, text)) {
        report_error("cannot write " + *failure);
        return false;
    }
    return true;
}

}  // namespace

int run_batch(const CommonOptions& common, const BatchArgs& args) {
    const ReadResult list = read_input_text(args.list);
    if (!list.ok) {
        report_error("cannot read " + list.error);
        return EXIT_FAILED;
    }
    const std::vector<std::string> ips = parse_batch_list(list.text);
    int status = report_invalid_lines(list.text, input_name(args.list)) ? EXIT_FAILED : EXIT_OK;
    if (ips.empty()) {
        report_error("No valid IPs found in input.");
        return EXIT_FAILED;
    }

    Engines engines;
    if (const auto failure = open_engines(engines, common)) {
        report_error(*failure);
        return EXIT_FAILED;
    }
    GeoIPEngine& geo = engines.geo;
    const AnalysisSetup& analysis = engines.analysis;
    const RegistrySetup& registry = engines.registry;

    // The rows are kept only when they are to be saved.
    BatchAccumulator acc(*analysis.engine,
                         args.rows_path.empty() ? BatchAccumulator::Rows::Drop
                                                : BatchAccumulator::Rows::Keep,
                         args.map_path.empty() ? BatchAccumulator::Summary::Skip
                                               : BatchAccumulator::Summary::Count);
    {
        ProgressBar bar(STDERR_FILENO, ips.size());
        run_batch_lookups(ips, BatchSources{geo, registry.engine.get(), *analysis.engine}, acc,
                          [&bar](std::size_t done) { bar.update(done); });
        bar.finish();
    }

    if (args.csv_path.empty()) {
        std::cout << acc.ip_csv() << std::flush;
    } else if (!save(args.csv_path, acc.ip_csv())) {
        status = EXIT_FAILED;
    }
    if (!args.clusters_path.empty() && !save(args.clusters_path, acc.cluster_csv())) {
        status = EXIT_FAILED;
    }
    if (!args.rows_path.empty() && !save(args.rows_path, acc.rows_jsonl())) {
        status = EXIT_FAILED;
    }
    if (!args.map_path.empty() && !save(args.map_path, world_map_svg(acc.summary()))) {
        status = EXIT_FAILED;
    }
    return status;
}

}  // namespace tarvelin::cli
