/*
 * Turns the command line into one run of one subcommand and its exit status. run_cli registers the
 * shared options and those of each command on a CLI11 parser, parses, picks the command whose
 * subparser matched and calls its run with the shared options. Parse failures become one-line
 * errors, and for words left over the helpers look for the closest option or subcommand name.
 * Registration has to be complete before parsing, and the option values live in objects that the
 * parser refers to, so these must outlive the parse.
 */
#include "cli/cli.h"

#include <CLI/CLI.hpp>
#include <cstddef>
#include <exception>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "cli/command.h"
#include "cli/commands.h"
#include "cli/diagnostics.h"
#include "cli/suggest.h"
#include "cli/test_endpoints.h"
#include "common/app_info.h"

namespace tarvelin::cli {
namespace {

constexpr const char* PROGRAM_DESCRIPTION =
    "TARVELIN on the command line: GeoIP from local MaxMind DB files, RDAP registration data, "
    "exit flags and a confidence score, the JSON report record, and the batch run with its IP "
    "CSV and ASN cluster CSV, made by the window's own engines and formats.";

// Reports the text with a pointer to --help and hands back EXIT_USAGE, so callers can return the
// result directly.
int usage_error(const std::string& text) {
    report_error(text + " (run with --help for usage)");
    return EXIT_USAGE;
}

// Every name of the options of `app` that a user may type, "--name" and "-n".
void add_option_names(const CLI::App& app, std::vector<std::string>& names) {
    for (const CLI::Option* option : app.get_options()) {
        if (option->get_group().empty()) continue;  // hidden
        for (const std::string& name : option->get_lnames()) names.push_back("--" + name);
        for (const std::string& name : option->get_snames()) names.push_back("-" + name);
    }
}

// The one-line error for words the parser did not expect: an unknown option or subcommand
// named with the closest valid one, else the word itself.
int unexpected_words(const CLI::App& app, const CLI::App* active,
                     const std::vector<std::string>& words) {
    // Options are looked at before plain words: the first word that starts with a dash is reported
    // even if a plain word precedes it. A lone "-" is too short to count as an option.
    for (const std::string& word : words) {
        if (word.size() < 2 || word.front() != '-') continue;
        // Cuts off an attached value, so "--jsn=1" is compared and reported as "--jsn". Without an
        // equals sign find gives npos and substr keeps the whole word.
        const std::string name = word.substr(0, word.find('='));
        std::vector<std::string> names;
        add_option_names(app, names);
        // A subcommand's own options are candidates only once that subcommand was chosen;
        // otherwise just the program's options are compared.
        if (active != nullptr) add_option_names(*active, names);
        if (const auto near = closest_word(name, names)) {
            report_error("unknown option '" + name + "'; did you mean '" + *near + "'?");
            return EXIT_USAGE;
        }
        return usage_error("unknown option '" + name + "'");
    }
    // Guards the calls to words.front() below, which need at least one word.
    if (words.empty()) return usage_error("unexpected arguments");
    // With no subcommand matched, the first leftover word is taken as a mistyped subcommand name.
    if (active == nullptr) {
        std::vector<std::string> names;
        // The filter that accepts everything makes CLI11 return the registered subcommands;
        // without a filter it would return only the parsed ones.
        for (const CLI::App* sub : app.get_subcommands([](const CLI::App*) { return true; })) {
            names.push_back(sub->get_name());
        }
        if (const auto near = closest_word(words.front(), names)) {
            report_error("unknown subcommand '" + words.front() + "'; did you mean '" + *near +
                         "'?");
            return EXIT_USAGE;
        }
        return usage_error("unknown subcommand '" + words.front() + "'");
    }
    return usage_error("unexpected argument '" + words.front() + "' for " + active->get_name());
}

// The same for the words left over by the program and the subcommand it chose, if any.
int unexpected_words(const CLI::App& app) {
    const CLI::App* active = nullptr;
    for (const CLI::App* sub : app.get_subcommands([](const CLI::App*) { return true; })) {
        // At most one can match, because run_cli limits the parser to a single subcommand.
        if (sub->parsed()) active = sub;
    }
    std::vector<std::string> words = app.remaining();
    if (active != nullptr) {
        // Each parser keeps its own leftovers, so the subcommand's are appended after the
        // program's.
        const std::vector<std::string> more = active->remaining();
        words.insert(words.end(), more.begin(), more.end());
    }
    return unexpected_words(app, active, words);
}

// The options every subcommand shares (common_options.h), on the program itself.
void add_common_options(CLI::App& app, CommonOptions& common) {
    // Each option writes straight into a field of common, so common must stay in place until
    // parsing is done.
    app.add_option("--city", common.city, "GeoLite2 City database (.mmdb)")->type_name("FILE");
    app.add_option("--country", common.country, "GeoLite2 Country database (.mmdb)")
        ->type_name("FILE");
    app.add_option("--asn", common.asn, "GeoLite2 ASN database (.mmdb)")->type_name("FILE");
    app.add_option("--assets", common.assets,
                   "Folder of the exit list tor_exit_nodes.txt (default: assets beside the "
                   "program; installed: ~/.local/share/tarvelin/assets, then "
                   "/usr/share/tarvelin/assets)")
        ->type_name("DIR");
    app.add_flag("--no-rdap", common.no_rdap,
                 "Offline: skip the RDAP lookup; the RDAP summary stays empty");
    // A value outside 1 to 3600 fails in the parser and ends as a usage error, before a command
    // runs.
    app.add_option("--timeout", common.timeout,
                   "Seconds for the registry step of each address (RDAP, and the system whois "
                   "with --whois; default 20)")
        ->type_name("SECONDS")
        ->check(CLI::Range(1, 3600));
    app.add_option("--cache", common.cache,
                   "Registry cache: a file, or a postgresql:// URL for a team's database "
                   "(default: $TARVELIN_CACHE, else ~/.cache/tarvelin/registry.sqlite)")
        ->type_name("LOCATION");
    app.add_flag("--no-cache", common.no_cache, "Neither read nor write the registry cache");
    app.add_flag("--refresh", common.refresh,
                 "Ask the registries again even for answers in the cache, and store the new ones");
    app.add_option("--max-age", common.max_age,
                   "Answers in the registry cache younger than this are used: 30m, 12h, 7d "
                   "(default 24h)")
        ->type_name("AGE");
    // For tests only, and so left out of the help: see test_endpoints.h.
    app.add_option(TEST_ENDPOINTS_OPTION, common.test_endpoints)->group("");
}

// "lookup, batch, ... or meta": the subcommands in the order of the help.
std::string names_of(const std::vector<std::unique_ptr<Command>>& commands) {
    std::string text;
    for (std::size_t i = 0; i < commands.size(); ++i) {
        // The conditional is evaluated before the append: the last name gets " or ", the middle
        // ones a comma. Three names a, b and c give "a, b or c", two give "a or b", and a single
        // one stands alone.
        if (i > 0) text += i + 1 == commands.size() ? " or " : ", ";
        text += commands[i]->name();
    }
    return text;
}

}  // namespace

// Checks go from the parse to misplaced options to a missing subcommand, and the first failure
// decides the status. Only then does the chosen command run.
int run_cli(int argc, char** argv) {
    CLI::App app(PROGRAM_DESCRIPTION, PROGRAM_NAME);
    app.set_version_flag("--version", std::string(PROGRAM_NAME) + " " + APP_VERSION,
                         "Print the program's name and version and exit");
    // No require_subcommand: an unknown name is then reported as such rather than as a
    // missing subcommand.
    app.require_subcommand(0, 1);
    // The shared options may also follow the subcommand's name.
    app.fallthrough();

    CommonOptions common;
    // Keeps a copy of each argument, program name included, for commands that need the line as
    // typed.
    common.command_line.assign(argv, argv + argc);
    add_common_options(app, common);

    const std::vector<std::unique_ptr<Command>> commands = make_commands();
    for (const auto& command : commands) command->add_program_options(app);
    // Runs parallel to commands: the parser at index i belongs to the command at index i, which
    // the search for the chosen one relies on.
    std::vector<CLI::App*> subcommands;
    for (const auto& command : commands) {
        CLI::App* sub = app.add_subcommand(command->name(), command->description());
        command->add_options(*sub);
        sub->footer(command->help_footer());
        subcommands.push_back(sub);
    }

    try {
        app.parse(argc, argv);
    } catch (const CLI::ExtrasError&) {
        // ExtrasError derives from ParseError, so its handler has to come first or the
        // closest-name suggestions would never be reached.
        return unexpected_words(app);
    } catch (const CLI::ParseError& e) {
        // CLI11 signals help and version by exceptions with exit code 0; app.exit prints their
        // text and returns the status.
        if (e.get_exit_code() == 0) return app.exit(e);  // --help, --version
        return usage_error(e.what());
    }
    Command* chosen = nullptr;
    for (std::size_t i = 0; i < commands.size(); ++i) {
        if (subcommands[i]->parsed()) chosen = commands[i].get();
    }
    // Asks each command that was not chosen whether one of its options was given out of place.
    // This precedes the check for a missing subcommand, so the more specific message wins.
    for (const auto& command : commands) {
        if (command.get() == chosen) continue;
        if (const auto misplaced = command->misplaced_option()) return usage_error(*misplaced);
    }
    if (chosen == nullptr) {
        return usage_error("a subcommand is required: " + names_of(commands));
    }

    int status = EXIT_OK;
    // A standard exception that leaves a command becomes a one-line error and EXIT_FAILED instead
    // of ending the process.
    try {
        status = chosen->run(common);
    } catch (const std::exception& e) {
        report_error(e.what());
        status = EXIT_FAILED;
    }
    // Buffered output may fail only when it is flushed, for example on a full disk, so the stream
    // is tested afterwards. A write failure replaces whatever status the command returned.
    std::cout.flush();
    if (!std::cout.good()) {
        report_error("cannot write to standard output");
        return EXIT_FAILED;
    }
    return status;
}

}  // namespace tarvelin::cli
