/*
 * Pins the process time zone to UTC so that one fixed instant has known local texts, then checks
 * the clock-based forms by their length alone.
 */
#include "common/timestamps.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace tarvelin {
namespace {

TEST(Timestamps, ThreeLocalForms) {
    setenv("TZ", "UTC", 1);
    tzset();
    const std::time_t t = 1706715902;  // 2024-01-31 15:45:02 UTC
    EXPECT_EQ(stamp_of(t), "20240131_154502");
    EXPECT_EQ(iso_of(t), "2024-01-31T15:45:02");
    EXPECT_EQ(log_time_of(t), "15:45:02");
    EXPECT_EQ(now_stamp().size(), 15u);
    EXPECT_EQ(now_iso().size(), 19u);
    EXPECT_EQ(now_log_time().size(), 8u);
}

}  // namespace
}  // namespace tarvelin
