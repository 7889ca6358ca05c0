// One subcommand of tarvelin-cli, as a newcomer to the program meets it: its name, its one-line
// description and its help footer (two or three real command lines and what it reads), the
// options and arguments it declares on its own CLI11 App, and its run. A subcommand keeps its
// arguments as members: add_options binds them, the parser fills them, run reads them together
// with the shared options (common_options.h) and returns the exit status of cli.h. Results go to
// standard output, every error as one line on standard error (diagnostics.h). One parse and one
// run per object; not thread-safe.
#pragma once

#include <optional>
#include <string>

#include "cli/common_options.h"

namespace CLI {
class App;
}

namespace tarvelin::cli {

class Command {
  public:
    virtual ~Command() = default;
    Command(const Command&) = delete;
    Command& operator=(const Command&) = delete;

    const char* name() const { return _name; }
    const char* description() const { return _description; }
    const char* help_footer() const { return _help_footer; }

    // Declares the subcommand's own options and positional arguments on its App.
    virtual void add_options(CLI::App& app) = 0;

    // Options of this subcommand that the program itself carries, so that they may stand before
    // the subcommand's name and the program's help lists them (lookup's --whois); none by
    // default. Declared on the program before any subcommand exists.
    virtual void add_program_options(CLI::App& /*program*/) {}

    // Asked when another subcommand, or none, was chosen: the usage error for a program option
    // of this subcommand that was given all the same; nullopt when none was.
    virtual std::optional<std::string> misplaced_option() const { return std::nullopt; }

    // Runs the subcommand after a successful parse.
    virtual int run(const CommonOptions& common) = 0;

  protected:
    Command(const char* name, const char* description, const char* help_footer)
        : _name(name), _description(description), _help_footer(help_footer) {}

  private:
    const char* _name;
    const char* _description;
    const char* _help_footer;
};

}  // namespace tarvelin::cli
