// The program's start and end: `reports` beside the program first, then the toolkit, then
// `reports` and `assets`, the window and its event loop.
//
// run_program returns only when the start fails (a folder that cannot be created: the
// failure on standard error, status 1; the toolkit ends the process itself when it finds no
// display). Once the window has been closed it ends the process at once with the event
// loop's status, without waiting for a background task that may still run.
#pragma once

#include <functional>

#include "app/app.h"

namespace tarvelin {

struct ProgramHooks {
    // Runs once on the UI thread right after the window has been shown and painted.
    std::function<void(App&)> on_shown;
};

int run_program(AppOptions options = {}, ProgramHooks hooks = {});

}  // namespace tarvelin
