#include "export/batch_list.h"

#include <gtest/gtest.h>

namespace tarvelin {
namespace {

TEST(BatchList, CleansValidatesAndSkipsSilently) {
    const std::string input =
        "[2001:db8::1]\n"
        "   192.0.2.1:8080   \r\n"
        "# note\n"
        "\n"
        "192.0.2.1 # office\n"
        "not-an-ip\r"
        "198.51.100.7\xE2\x80\xA8"
        "198.51.100.7\x0b"
        "  #192.0.2.9\n"
        "10.0.0.1";
    const std::vector<std::string> expected = {"2001:db8::1", "192.0.2.1", "198.51.100.7",
                                               "198.51.100.7", "10.0.0.1"};
    EXPECT_EQ(parse_batch_list(input), expected);
}

// A list saved with a byte-order mark keeps its first address; a mark anywhere else is a
// character of its line like any other.
TEST(BatchList, ByteOrderMarkAtTheStartIsNotPartOfTheFirstLine) {
    EXPECT_EQ(parse_batch_list("\xEF\xBB\xBF"
                               "192.0.2.1\n192.0.2.2\n"),
              (std::vector<std::string>{"192.0.2.1", "192.0.2.2"}));
    EXPECT_EQ(parse_batch_list("192.0.2.1\n\xEF\xBB\xBF"
                               "192.0.2.2\n"),
              std::vector<std::string>{"192.0.2.1"});
}

TEST(BatchList, NothingValidGivesAnEmptyList) {
    EXPECT_TRUE(parse_batch_list("# a\n\n   \n# b").empty());
    EXPECT_TRUE(parse_batch_list("").empty());
    EXPECT_TRUE(parse_batch_list("caf\xEF\xBF\xBD 1.2.3.4").empty());
}

}  // namespace
}  // namespace tarvelin
