// SIGINT or SIGTERM sets the stop flag and names the exit status; the program goes on.
#include "common/stop_signal.h"

#include <gtest/gtest.h>

#include <csignal>

namespace tarvelin {
namespace {

TEST(StopSignal, SignalSetsTheFlagAndTheExitStatus) {
    install_stop_signals();
    EXPECT_FALSE(stop_signal_flag().load());
    EXPECT_EQ(stop_signal_exit_status(), 0);
    ASSERT_EQ(std::raise(SIGTERM), 0);  // handled: the test goes on
    EXPECT_TRUE(stop_signal_flag().load());
    EXPECT_EQ(stop_signal_number(), SIGTERM);
    EXPECT_EQ(stop_signal_exit_status(), 143);
    // A second signal would end the program: the default action is back.
    struct sigaction now {};
    ASSERT_EQ(sigaction(SIGINT, nullptr, &now), 0);
    EXPECT_EQ(now.sa_handler, SIG_DFL);
}

}  // namespace
}  // namespace tarvelin
