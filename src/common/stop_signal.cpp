/*
 * Keeps a stop request in two process-wide atomics, written by the signal handler and read by the
 * accessors.
 */
#include "common/stop_signal.h"

#include <csignal>

namespace tarvelin {
namespace {

std::atomic<bool> g_stop{false};
std::atomic<int> g_signal{0};

static_assert(std::atomic<bool>::is_always_lock_free && std::atomic<int>::is_always_lock_free,
              "the stop flag is set from a signal handler");

extern "C" void on_stop_signal(int signal) {
    g_signal.store(signal);
    // Stored after the number: a thread that sees the flag set also finds a nonzero signal number.
    g_stop.store(true);
    // The next one ends the program as it would have without this handler.
    std::signal(SIGINT, SIG_DFL);
    std::signal(SIGTERM, SIG_DFL);
}

}  // namespace

std::atomic<bool>& stop_signal_flag() {
    return g_stop;
}

void install_stop_signals() {
    struct sigaction action {};
    action.sa_handler = on_stop_signal;
    sigemptyset(&action.sa_mask);
    // Restartable system calls resume after the handler, so a stop is noticed where the flag is
    // polled.
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

int stop_signal_number() {
    return g_signal.load();
}

int stop_signal_exit_status() {
    const int signal = g_signal.load();
    return signal == 0 ? 0 : 128 + signal;
}

}  // namespace tarvelin
