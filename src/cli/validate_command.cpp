// validate: the canonical text of each address, by the program's own address rules.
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

namespace tarvelin::cli {
namespace {

constexpr const char* VALIDATE_DESCRIPTION =
    "The canonical text of each address, or \"Invalid IP: {s}\" on standard error";

constexpr const char* VALIDATE_HELP_FOOTER =
    "Examples:\n"
    "  tarvelin-cli validate 192.0.2.1:8080 '[2001:DB8::1]'\n"
    "  tarvelin-cli validate < addresses.txt > clean.txt\n"
    "\n"
    "Reads: the texts given, else standard input; nothing else.";

// validate [TEXT...]: the canonical text of each valid address.
int run_validate(const std::vector<std::string>& texts) {
    const ItemsResult items = arguments_or_stdin_lines(texts);
    if (!items.ok) {
        report_error(items.error);
        return EXIT_FAILED;
    }
    int status = EXIT_OK;
    for (const std::string& text : items.items) {
        // Each answer in input order, also when the two streams meet on one terminal.
        if (const auto canonical = validate_or_report(text)) {
            std::cout << *canonical << '\n' << std::flush;
        } else {
            status = EXIT_FAILED;
        }
    }
    return status;
}

class ValidateCommand final : public Command {
  public:
    ValidateCommand() : Command("validate", VALIDATE_DESCRIPTION, VALIDATE_HELP_FOOTER) {}

    void add_options(CLI::App& app) override {
        app.add_option("texts", _texts, "Texts; none: one per line on standard input");
    }

    // The program's own address rules alone: no database, exit list or registry.
    int run(const CommonOptions& /*common*/) override { return run_validate(_texts); }

  private:
    std::vector<std::string> _texts;  // empty: one per line of standard input
};

}  // namespace

std::unique_ptr<Command> make_validate_command() {
    return std::make_unique<ValidateCommand>();
}

}  // namespace tarvelin::cli
