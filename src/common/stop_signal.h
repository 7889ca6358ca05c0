// A stop asked for by SIGINT or SIGTERM, for a long command-line run that keeps its finished
// work: the handler only sets a lock-free flag (safe in a signal handler) and notes the
// signal; a second signal of either kind ends the program at once, as it would have without
// the handler. Process-wide; install once, from the main thread.
#pragma once

#include <atomic>

namespace tarvelin {

// The flag the handlers set; workers read it (registry/bulk_lookup.h takes it as `stop`).
std::atomic<bool>& stop_signal_flag();

// Installs the handlers for SIGINT and SIGTERM.
void install_stop_signals();

// The signal that asked for the stop (SIGINT or SIGTERM), 0 when none came.
int stop_signal_number();

// The exit status of a run ended by that signal: 128 + its number (130, 143); 0 when none.
int stop_signal_exit_status();

}  // namespace tarvelin
