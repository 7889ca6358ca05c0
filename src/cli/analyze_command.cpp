// analyze: the analysis record of one address from a GeoIP details record and an RDAP summary
// record given as JSON files, as the window's analysis step stores it.
#include <CLI/CLI.hpp>
#include <iostream>
#include <memory>
#include <string>

#include "cli/cli.h"
#include "cli/command.h"
#include "cli/commands.h"
#include "cli/diagnostics.h"
#include "cli/json_input.h"
#include "common/json_text.h"

namespace tarvelin::cli {
namespace {

// analyze ADDRESS --geo FILE --rdap FILE: the analysis record of the two records.
struct AnalyzeArgs {
    std::string address;
    std::string geo_path;   // empty: an empty record
    std::string rdap_path;  // empty: an empty record
};

constexpr const char* ANALYZE_DESCRIPTION =
    "The analysis record of an address from a GeoIP record and an RDAP summary";

constexpr const char* ANALYZE_HELP_FOOTER =
    "Examples:\n"
    "  tarvelin-cli analyze 185.220.101.1 --geo geo.json --rdap rdap.json\n"
    "  tarvelin-cli --assets ./assets analyze 8.8.8.8\n"
    "\n"
    "Reads: the two JSON records named, and the exit list of --assets.";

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

class AnalyzeCommand final : public Command {
  public:
    AnalyzeCommand() : Command("analyze", ANALYZE_DESCRIPTION, ANALYZE_HELP_FOOTER) {}

    void add_options(CLI::App& app) override {
        app.add_option("address", _args.address, "The address")->required()->type_name("ADDRESS");
        app.add_option("--geo", _args.geo_path,
                       "GeoIP details record (JSON file; default: an empty record)")
            ->type_name("FILE");
        app.add_option("--rdap", _args.rdap_path,
                       "RDAP summary record (JSON file; default: an empty record)")
            ->type_name("FILE");
    }

    int run(const CommonOptions& common) override { return run_analyze(common, _args); }

  private:
    AnalyzeArgs _args;
};

}  // namespace

std::unique_ptr<Command> make_analyze_command() {
    return std::make_unique<AnalyzeCommand>();
}

}  // namespace tarvelin::cli
