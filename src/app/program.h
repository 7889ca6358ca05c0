// The program's start and end: the `reports` folder first, then the toolkit, then `reports`
// and the user's `assets` folder (beside the program, or in the user's data folder when the
// program is installed: program_paths.h), the window and its event loop.
//
// run_program returns only when the start fails (a folder that cannot be created: the
// failure on standard error, status 1; the toolkit ends the process itself when it finds no
// display). Once the window has been closed it ends the process at once with the event
// loop's status, without waiting for a background task that may still run.
#pragma once

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/app.h"

namespace tarvelin {

struct ProgramHooks {
    // Runs once on the UI thread right after the window has been shown and painted.
    std::function<void(App&)> on_shown;
};

int run_program(AppOptions options = {}, ProgramHooks hooks = {});

// The window program's command line: --city FILE, --country FILE and --asn FILE (also as
// --city=FILE) open those databases at start; --help and --version print and end the
// program without a window.
struct CommandLine {
    enum class Action { Run, Help, Version, Error };
    Action action = Action::Run;
    std::array<std::optional<std::string>, 3> databases;  // City, Country, ASN; absolute
    std::string error;                                    // Action::Error
};
CommandLine parse_command_line(const std::vector<std::string>& args);

// The texts of --help and --version, each ending in a line feed.
std::string usage_text();
std::string version_text();

// main: --help and --version print on standard output (status 0), a wrong command line prints
// its fault and a hint on standard error (status 2); otherwise run_program.
int program_main(int argc, char** argv);

}  // namespace tarvelin
