/*
 * Checks the text of a progress line, the clock form of durations, and that a bar given a pipe
 * stays silent. Elapsed time is passed in as a value, so no case waits on a real clock.
 */
#include "cli/progress_bar.h"

#include <gtest/gtest.h>
#include <unistd.h>

namespace tarvelin::cli {
namespace {

using std::chrono::microseconds;
using std::chrono::milliseconds;

TEST(CliProgressLine, ShowsCountShareRateAndTimeLeft) {
    // Bar and share round down: 2 of 3 gives 13 of 20 marks and 66%. The time left rounds up: 1.5
    // s shows as 0:02. Dashes replace rate and time left while nothing is done, and a zero elapsed
    // time counts as one microsecond, hence 2000000.0.
    const struct {
        std::size_t done, total;
        microseconds elapsed;
        std::string line;
    } cases[] = {
        {0, 10, milliseconds(0), "[--------------------]  0/10  0%  -- IPs/s  ETA --"},
        {0, 10, milliseconds(5000), "[--------------------]  0/10  0%  -- IPs/s  ETA --"},
        {5, 10, milliseconds(2000), "[##########----------]  5/10  50%  2.5 IPs/s  ETA 0:02"},
        {1, 3, milliseconds(1000), "[######--------------]  1/3  33%  1.0 IPs/s  ETA 0:02"},
        {1, 7201, milliseconds(1000), "[--------------------]  1/7201  0%  1.0 IPs/s  ETA 2:00:00"},
        {10, 10, milliseconds(4000), "[####################]  10/10  100%  2.5 IPs/s  ETA 0:00"},
        {2, 3, milliseconds(3000), "[#############-------]  2/3  66%  0.7 IPs/s  ETA 0:02"},
        // A part of a second left counts as a whole one, so the bar never says 0:00 too early.
        {9, 10, milliseconds(900), "[##################--]  9/10  90%  10.0 IPs/s  ETA 0:01"},
        // A run that ends within a millisecond still shows its rate and that nothing is left.
        {2, 2, microseconds(800), "[####################]  2/2  100%  2500.0 IPs/s  ETA 0:00"},
        {2, 2, microseconds(0), "[####################]  2/2  100%  2000000.0 IPs/s  ETA 0:00"},
        {1, 2, microseconds(250), "[##########----------]  1/2  50%  4000.0 IPs/s  ETA 0:01"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(progress_line(c.done, c.total, c.elapsed), c.line);
    }
}

// 3723 s is 1 h 2 min 3 s; the hours field is left out below one hour, and a negative duration
// shows as zero.
TEST(CliProgressLine, ClockFormOfDurations) {
    EXPECT_EQ(duration_clock(std::chrono::seconds(0)), "0:00");
    EXPECT_EQ(duration_clock(std::chrono::seconds(7)), "0:07");
    EXPECT_EQ(duration_clock(std::chrono::seconds(754)), "12:34");
    EXPECT_EQ(duration_clock(std::chrono::seconds(3723)), "1:02:03");
    EXPECT_EQ(duration_clock(std::chrono::seconds(-5)), "0:00");
}

TEST(CliProgressBar, SilentWhenNotATerminal) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    {
        ProgressBar bar(fds[1], 3);
        EXPECT_FALSE(bar.shown());
        bar.update(1);
        bar.update(3);
        bar.finish();
    }
    ::close(fds[1]);
    // With the write end closed, read returns 0 on an empty pipe; were it still open, the call
    // would block.
    char c;
    EXPECT_EQ(::read(fds[0], &c, 1), 0);  // nothing was written
    ::close(fds[0]);
}

}  // namespace
}  // namespace tarvelin::cli
