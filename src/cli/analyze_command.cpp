// analyze: the analysis record of one address from a GeoIP details record and an RDAP summary
// record given as JSON files, as the window's analysis step stores it.
#include <iostream>

#include "cli/cli.h"
#include "cli/commands.h"
#include "cli/diagnostics.h"
#include "cli/json_input.h"
#include "common/json_text.h"

namespace tarvelin::cli {
namespace {

// An empty record when no file is named, like a step that has not run.
std::optional<ValueTree> record_from(const std::string& path) {
    if (path.empty()) return empty_object();
    JsonInput in = read_json_object(path);
    if (!in.ok) {
        report_error(in.error);
        return std::nullopt;
    }
    return std::move(in.value);
}

}  // namespace

int run_analyze(const CommonOptions& common, const AnalyzeArgs& args) {
    const std::optional<std::string> ip = validate_or_report(args.address);
    if (!ip) return EXIT_FAILED;
    const std::optional<ValueTree> geo = record_from(args.geo_path);
    if (!geo) return EXIT_FAILED;
    const std::optional<ValueTree> rdap = record_from(args.rdap_path);
    if (!rdap) return EXIT_FAILED;
    const AnalysisSetup analysis = make_analysis(common);
    if (!analysis.engine) {
        report_error(analysis.error);
        return EXIT_FAILED;
    }
    std::cout << safe_json(analysis.engine->analyze_ip(*ip, *geo, *rdap).to_value()) << '\n'
              << std::flush;
    return EXIT_OK;
}

}  // namespace tarvelin::cli
