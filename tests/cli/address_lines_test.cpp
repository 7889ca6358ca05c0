// The total cap of --expand over all lines: a network that would pass it is refused with its
// reason, the lines before it kept.
#include "cli/address_lines.h"

#include <gtest/gtest.h>

namespace tarvelin::cli {
namespace {

TEST(AddressLines, ExpansionStopsAtTheTotalCapOverAllLines) {
    const auto lines = address_lines("192.0.2.0/30\n198.51.100.0/31\n203.0.113.0/30\n192.0.2.9\n");
    ::testing::internal::CaptureStderr();
    const AskedAddresses asked = collect_addresses(lines, "list", true, 6);
    const std::string errors = ::testing::internal::GetCapturedStderr();
    // 4 + 2 fit; the next 4 would pass 6; a plain address is no expansion.
    ASSERT_EQ(asked.valid.size(), 7u);
    EXPECT_EQ(asked.valid[5].ip, "198.51.100.1");
    EXPECT_EQ(asked.valid[6].ip, "192.0.2.9");
    EXPECT_TRUE(asked.any_refused);
    EXPECT_NE(errors.find("list:3: 203.0.113.0/30 holds 4 addresses, more than the 0 left of the 6 "
                          "expanded in all (--expand-limit)"),
              std::string::npos)
        << errors;
    EXPECT_EQ(EXPAND_TOTAL_LIMIT, 1048576u);
}

}  // namespace
}  // namespace tarvelin::cli
