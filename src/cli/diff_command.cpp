// diff: the difference between two runs, each a `batch --rows` file or an IP CSV: addresses
// that appeared or vanished, the fields that changed, the AS clusters that appeared, vanished or
// gained a flag. Exit status as diff(1): 0 the runs agree, 1 they differ, 2 trouble.
#include <CLI/CLI.hpp>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <string>

#include "cli/cli.h"
#include "cli/command.h"
#include "cli/commands.h"
#include "cli/diagnostics.h"
#include "cli/input_text.h"
#include "export/ordered_pool.h"
#include "export/run_diff.h"
#include "export/run_reader.h"

namespace tarvelin::cli {
namespace {

struct DiffArgs {
    std::string old_run;
    std::string new_run;
    bool jsonl = false;  // one JSON object per change
    unsigned jobs = 0;   // threads that read the lines; 0: one per core
};

constexpr const char* DESCRIPTION =
    "The difference between two runs (batch --rows files or IP CSVs): addresses that appeared, "
    "vanished or changed, clusters that appeared, vanished or gained a flag";

constexpr const char* HELP_FOOTER =
    "Examples:\n"
    "  tarvelin-cli diff monday.rows.jsonl tuesday.rows.jsonl\n"
    "  tarvelin-cli diff --jsonl old_ips.csv new_ips.csv | jq -c 'select(.change == \"changed\")'\n"
    "\n"
    "Reads: the two runs, line by line (- for standard input, one side at most); the kind of\n"
    "each from its first line. Compared per address: asn, asn_org, geo_country, rir_country,\n"
    "best_cidr, confidence_rating and tor_flags (a field one run does not carry is skipped).\n"
    "Exit status: 0 the runs agree; 1 they differ; 2 trouble (usage, a file unread, a bad line).";

// Stands in for EXIT_USAGE and EXIT_FAILED on errors here, because run_diff already returns
// EXIT_FAILED for two runs that differ.
constexpr int EXIT_TROUBLE = 2;

// Feeds every row of the run to `add`; false after reporting the first trouble.
bool read_run_file(const std::string& path, unsigned jobs, const RunRowSink& add) {
    std::ifstream file;
    if (path != STDIN_NAME) {
        file.open(path, std::ios::binary);
        if (!file) {
            report_error("cannot read " + path + ": no such file or not readable");
            return false;
        }
    }
    std::istream& in = path == STDIN_NAME ? std::cin : file;
    const RunReading read = read_run(
        [&in](char* into, std::size_t room) -> std::optional<std::size_t> {
            in.read(into, static_cast<std::streamsize>(room));
            if (in.bad()) return std::nullopt;
            return static_cast<std::size_t>(in.gcount());
        },
        jobs, add);
    if (read.bad_line != 0) {
        report_error(input_name(path) + ":" + std::to_string(read.bad_line) + ": " + read.error);
        return false;
    }
    if (read.unreadable) {
        report_error("cannot read " + input_name(path));
        return false;
    }
    return true;
}

int run_diff(const DiffArgs& args) {
    if (args.old_run == STDIN_NAME && args.new_run == STDIN_NAME) {
        report_error("only one run can come from standard input (run with --help for usage)");
        return EXIT_TROUBLE;
    }
    const unsigned jobs = args.jobs == 0 ? default_jobs() : args.jobs;
    // Changes come from the reading threads, one at a time, in the order of the runs.
    RunDiff diff([&args](const RunChange& change) {
        std::cout << (args.jsonl ? run_change_json(change) : run_change_text(change));
    });
    if (!read_run_file(args.old_run, jobs,
                       [&diff](std::span<const RunRowView> rows) { diff.add_old(rows); }))
        return EXIT_TROUBLE;
    if (!read_run_file(args.new_run, jobs,
                       [&diff](std::span<const RunRowView> rows) { diff.add_new(rows); }))
        return EXIT_TROUBLE;
    const bool differ = diff.finish();
    std::cout << std::flush;
    return differ ? EXIT_FAILED : EXIT_OK;
}

class DiffCommand final : public Command {
  public:
    DiffCommand() : Command("diff", DESCRIPTION, HELP_FOOTER) {}

    void add_options(CLI::App& app) override {
        app.add_option("old", _args.old_run, "The earlier run: batch rows or an IP CSV")
            ->type_name("OLD")
            ->required();
        app.add_option("new", _args.new_run, "The later run: batch rows or an IP CSV")
            ->type_name("NEW")
            ->required();
        app.add_flag("--jsonl", _args.jsonl, "One JSON object per change instead of the table");
        app.add_option("-j,--jobs", _args.jobs,
                       "Threads that read the runs' lines; default: one per core. The output is "
                       "the same for any number")
            ->type_name("N")
            ->check(CLI::Range(1U, 1024U));
    }

    // The shared options go unread, so --city or --no-rdap changes nothing in a diff.
    int run(const CommonOptions& /*common*/) override { return run_diff(_args); }

  private:
    DiffArgs _args;
};

}  // namespace

std::unique_ptr<Command> make_diff_command() {
    return std::make_unique<DiffCommand>();
}

}  // namespace tarvelin::cli
