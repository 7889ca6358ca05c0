// merge: the states that `batch --state` and `enrich --state` wrote for the shards of a list,
// joined in the order given, and the cluster CSV, summary and map of the whole list made from
// them: byte for byte those of one run over the whole list. The joined state itself may be
// saved again, so shards merge in any grouping.
#include <CLI/CLI.hpp>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli/cli.h"
#include "cli/command.h"
#include "cli/commands.h"
#include "cli/diagnostics.h"
#include "cli/input_text.h"
#include "cli/outputs.h"
#include "common/json_text.h"
#include "export/batch_csv.h"
#include "export/batch_state.h"
#include "export/map_svg.h"

namespace tarvelin::cli {
namespace {

// Joins saved batch states into one and writes the outputs asked for from the result. The command
// object binds its options to this struct, and run_merge then works in three stages: it checks the
// output paths, reads the states and folds them left to right, and writes the outputs. Writing
// starts after the last state has been read and parsed, so a refused path or a broken state leaves
// existing outputs as they were.
struct MergeArgs {
    std::vector<std::string> states;
    std::string clusters_path;
    std::string summary_path;
    bool summary_json = false;
    std::string map_path;
    std::string state_path;
};

constexpr const char* MERGE_DESCRIPTION =
    "Join the states of a list's shards (batch --state, enrich --state) in list order: the "
    "cluster CSV, summary and map of the whole list";

constexpr const char* MERGE_HELP_FOOTER =
    "Examples:\n"
    "  tarvelin-cli --asn GeoLite2-ASN.mmdb batch part1.txt --csv ips1.csv --state 1.state\n"
    "  tarvelin-cli --asn GeoLite2-ASN.mmdb batch part2.txt --csv ips2.csv --state 2.state\n"
    "  tarvelin-cli merge 1.state 2.state --clusters clusters.csv --summary - --map map.svg\n"
    "  tarvelin-cli merge 1.state 2.state --state both.state\n"
    "\n"
    "Reads: the state files, in the order given (the order of the shards in the list).\n"
    "Writes: each output named; the summary is the text of `summary` (--summary-json: its JSON).";

int run_merge(const MergeArgs& args) {
    // The option name is kept beside its path for the error text. An output option added later
    // needs a row here, or neither check below covers it.
    const std::pair<const char*, const std::string*> outputs[] = {
        {"--clusters", &args.clusters_path},
        {"--summary", &args.summary_path},
        {"--map", &args.map_path},
        {"--state", &args.state_path}};
    int on_stdout = 0;
    for (const auto& [option, path] : outputs) {
        if (path->empty()) continue;
        if (*path == STDOUT_NAME) ++on_stdout;
        for (const std::string& input : args.states) {
            // An output of - passes even when an input is also -, since one is standard output and
            // the other standard input. For other names, equal text is tested first, then whether
            // two spellings lead to the same file; a state must not be overwritten by its own
            // merge.
            if (*path != STDOUT_NAME && (*path == input || same_file(*path, input))) {
                report_error(std::string(option) + " " + *path +
                             " is one of the states read; nothing was written");
                return EXIT_USAGE;
            }
        }
    }
    // Two outputs on one stream would run together: --summary - with --map - counts 2 and is
    // refused, while one of them beside named files is fine.
    if (on_stdout > 1) {
        report_error("only one output can go to standard output (-) (run with --help for usage)");
        return EXIT_USAGE;
    }
    // Stays empty until the first state is parsed. The states option is required, so after the
    // loop it holds a value and can be dereferenced.
    std::optional<BatchState> merged;
    for (const std::string& path : args.states) {
        const ReadResult in = read_input_text(path);
        if (!in.ok) {
            report_error("cannot read " + in.error);
            return EXIT_FAILED;
        }
        std::string error;
        std::optional<BatchState> state = BatchState::from_text(in.text, error);
        if (!state) {
            report_error(input_name(path) + ": " + error);
            return EXIT_FAILED;
        }
        // The first state is taken over as it is and the later ones are merged into it in argument
        // order: 1.state 2.state 3.state gives (1 + 2) + 3.
        if (merged) {
            merged->merge(*state);
        } else {
            merged = std::move(state);
        }
    }
    // From here a failed write sets the status but does not stop the rest: if the cluster CSV
    // cannot be written, the map and the state are still tried and the exit status is EXIT_FAILED.
    int status = EXIT_OK;
    const std::vector<AsnCluster> clusters = merged->clusters();
    if (!args.clusters_path.empty() && !write_output(args.clusters_path, cluster_csv(clusters))) {
        status = EXIT_FAILED;
    }
    // The summary also feeds the map, so it is built once when either is asked for and not at all
    // otherwise.
    if (!args.summary_path.empty() || !args.map_path.empty()) {
        const BatchSummary summary = merged->summary();
        if (!args.summary_path.empty() &&
            !write_output(args.summary_path, args.summary_json
                                                 ? safe_json(summary.to_value()) + "\n"
                                                 : summary_text(summary))) {
            status = EXIT_FAILED;
        }
        if (!args.map_path.empty() && !write_output(args.map_path, world_map_svg(summary))) {
            status = EXIT_FAILED;
        }
    }
    if (!args.state_path.empty() && !write_output(args.state_path, merged->to_text())) {
        status = EXIT_FAILED;
    }
    return status;
}

class MergeCommand final : public Command {
  public:
    MergeCommand() : Command("merge", MERGE_DESCRIPTION, MERGE_HELP_FOOTER) {}

    void add_options(CLI::App& app) override {
        app.add_option("states", _args.states, "State files, in list order (- : standard input)")
            ->type_name("STATE")
            ->required();
        app.add_option("--clusters", _args.clusters_path,
                       "Save the ASN cluster CSV here (-: standard output)")
            ->type_name("FILE");
        app.add_option("--summary", _args.summary_path,
                       "Save the summary here, as `summary` shows it (-: standard output)")
            ->type_name("FILE");
        // Changes the format of what --summary writes; it names no output itself.
        app.add_flag("--summary-json", _args.summary_json, "The summary as one JSON object");
        app.add_option("--map", _args.map_path,
                       "Save the world map here as SVG (-: standard output)")
            ->type_name("FILE");
        app.add_option("--state", _args.state_path,
                       "Save the joined state here, to merge again (-: standard output)")
            ->type_name("FILE");
    }

    // The shared options are left unused: the output is made from the states alone, without
    // opening a database.
    int run(const CommonOptions& /*common*/) override { return run_merge(_args); }

  private:
    // CLI11 keeps references to these fields from add_options and fills them while parsing, so the
    // command must stay alive and in place until run has been called.
    MergeArgs _args;
};

}  // namespace

std::unique_ptr<Command> make_merge_command() {
    return std::make_unique<MergeCommand>();
}

}  // namespace tarvelin::cli
