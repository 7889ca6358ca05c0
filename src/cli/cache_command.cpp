// cache info|prune|clear: the registry cache that the shared options name (--cache,
// TARVELIN_CACHE, else the user's cache folder): where it is, its size, its answers per
// registry, the oldest and the newest; the answers older than an age dropped; all of it
// dropped.
#include <CLI/CLI.hpp>
#include <iostream>
#include <memory>
#include <string>

#include "cli/cli.h"
#include "cli/command.h"
#include "cli/commands.h"
#include "cli/diagnostics.h"

namespace tarvelin::cli {
namespace {

constexpr const char* CACHE_DESCRIPTION =
    "The registry cache: info, prune [--older-than AGE], clear";

constexpr const char* CACHE_HELP_FOOTER =
    "Examples:\n"
    "  tarvelin-cli cache info\n"
    "  tarvelin-cli cache prune --older-than 7d\n"
    "  tarvelin-cli --cache postgresql://analyst@cache.example.org/tarvelin cache clear\n"
    "\n"
    "Reads: the registry cache of --cache, else $TARVELIN_CACHE, else\n"
    "~/.cache/tarvelin/registry.sqlite. prune drops the answers fetched longer ago than\n"
    "--older-than (default: --max-age, 24h).";

// Both fields are filled by CLI11 while run_cli parses, because add_options binds them by
// reference. An empty older_than means that --older-than was not given.
struct CacheArgs {
    std::string action;
    std::string older_than;
};

// Builds the whole report as one string before anything is printed. A cache with no answers gives
// "answers: 0" without brackets, and counts of 3 for a and 2 for b give "answers: 5 (a 3, b 2)".
std::string info_text(const CacheInfo& info) {
    std::string out = "location: " + info.location + "\n";
    out += "size: " + std::to_string(info.bytes) + " bytes\n";
    std::uint64_t answers = 0;
    std::string by_registry;
    for (const auto& [registry, count] : info.answers_by_registry) {
        answers += count;
        // The separator is chosen before the append, so the first registry gets none and each
        // later one is preceded by a comma.
        by_registry += (by_registry.empty() ? "" : ", ") + registry + " " + std::to_string(count);
    }
    out += "answers: " + std::to_string(answers) +
           (by_registry.empty() ? std::string() : " (" + by_registry + ")") + "\n";
    out += "addresses: " + std::to_string(info.addresses) + "\n";
    out += "origins: " + std::to_string(info.origins) + "\n";
    // Zero stands for no timestamp here, so it prints as a dash instead of being formatted as a
    // date.
    out += "oldest: " + (info.oldest != 0 ? utc_text(info.oldest) : std::string("-")) + "\n";
    out += "newest: " + (info.newest != 0 ? utc_text(info.newest) : std::string("-")) + "\n";
    return out;
}

// Settles the age, opens the cache, then branches on the action. The age is parsed first for each
// action, so a malformed one returns EXIT_USAGE before the cache is opened.
int run_cache(const CommonOptions& common, const CacheArgs& args) {
    std::chrono::seconds age = CacheUse{}.max_age;
    // --older-than takes precedence over the shared --max-age; if both are empty, the default of
    // CacheUse stays in force.
    const std::string& age_text = args.older_than.empty() ? common.max_age : args.older_than;
    if (!age_text.empty()) {
        const auto parsed = parse_cache_age(age_text);
        if (!parsed) {
            report_error((args.older_than.empty() ? "--max-age " : "--older-than ") + age_text +
                         ": expected a number and a unit: 90s, 30m, 12h or 7d");
            return EXIT_USAGE;
        }
        age = *parsed;
    }
    OpenedCache opened = open_registry_cache(cache_location(common));
    // Without a store the warning text is the reason for the failure; with a store it is only
    // reported, and the command goes on.
    if (!opened.store) {
        report_error(opened.warning);
        return EXIT_FAILED;
    }
    if (!opened.warning.empty()) report_error("warning: " + opened.warning);
    // The store stays owned by opened, which must therefore live until the last use of this
    // reference.
    RegistryCache& cache = *opened.store;
    if (args.action == "info") {
        const auto info = cache.info();
        if (!info) {
            report_error(cache.warning());
            return EXIT_FAILED;
        }
        std::cout << info_text(*info) << std::flush;
        return EXIT_OK;
    }
    if (args.action == "prune") {
        // The cutoff is an absolute time in seconds: with a clock of 1700000000 and an age of 7d,
        // 604800 seconds, it is 1699395200.
        const std::int64_t before = cache_now() - age.count();
        const auto dropped = cache.prune(before);
        if (!dropped) {
            report_error(cache.warning());
            return EXIT_FAILED;
        }
        std::cout << "dropped " << *dropped << " answers fetched before " << utc_text(before)
                  << '\n'
                  << std::flush;
        return EXIT_OK;
    }
    // Only clear gets this far, since the IsMember check in add_options rejects other words. An
    // action added to that list without its own branch above would empty the cache.
    if (!cache.clear()) {
        report_error(cache.warning());
        return EXIT_FAILED;
    }
    std::cout << "cleared " << cache.location() << '\n' << std::flush;
    return EXIT_OK;
}

class CacheCommand final : public Command {
  public:
    CacheCommand() : Command("cache", CACHE_DESCRIPTION, CACHE_HELP_FOOTER) {}

    void add_options(CLI::App& app) override {
        app.add_option("action", _args.action, "info, prune or clear")
            ->required()
            ->check(CLI::IsMember({"info", "prune", "clear"}));
        app.add_option("--older-than", _args.older_than,
                       "prune: drop the answers fetched longer ago than this: 30m, 12h, 7d")
            ->type_name("AGE");
    }

    int run(const CommonOptions& common) override { return run_cache(common, _args); }

  private:
    CacheArgs _args;
};

}  // namespace

std::unique_ptr<Command> make_cache_command() {
    return std::make_unique<CacheCommand>();
}

}  // namespace tarvelin::cli
