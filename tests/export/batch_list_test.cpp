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
    const BatchList list = read_batch_list(input);
    EXPECT_EQ(list.skipped, 2u);
    EXPECT_EQ(list.first_skipped, (std::vector<std::string>{"192.0.2.1 # office", "not-an-ip"}));
}

// Lines that are one canonical IPv4 address, and lines that only look like one, each read by
// the whole rules where they need them: in the list's order, with the skipped lines counted.
TEST(BatchList, PlainAddressLinesAndTheOthersKeepTheirOrder) {
    const std::string input =
        "192.0.2.1\r\n"    // plain, before CR LF
        "192.0.2.01\n"     // a leading zero: not canonical, refused by the rules
        "192.0.2.2\r\r\n"  // a CR that is a line break of its own, then an empty line
        "192.0.2.3\x0b"    // VT ends a line that is no plain address
        "192.0.2.4\n"
        " 192.0.2.5\n"   // trimmed by the rules
        "192.0.2.256\n"  // no address
        "192.0.2.6";     // the last line, without LF
    const BatchList list = read_batch_list(input);
    EXPECT_EQ(list.ips, (std::vector<std::string>{"192.0.2.1", "192.0.2.2", "192.0.2.3",
                                                  "192.0.2.4", "192.0.2.5", "192.0.2.6"}));
    EXPECT_EQ(list.skipped, 2u);
    EXPECT_EQ(list.first_skipped, (std::vector<std::string>{"192.0.2.01", "192.0.2.256"}));
    // The plain lines' addresses are known on the way; the others are parsed where used.
    EXPECT_EQ(list.ipv4, (std::vector<KnownIpv4>{KNOWN_IPV4 | 0xC0000201, 0, 0, 0, 0,
                                                 KNOWN_IPV4 | 0xC0000206}));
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

// A list of a million lines with one line of 10 MiB among them (a pasted comma-separated
// blob): every address is kept in its order, and the long line is skipped like any other line
// that is no address.
TEST(BatchList, MillionLinesWithOneOfTenMebibytes) {
    constexpr std::size_t LINES = 1000000;
    constexpr std::size_t LONG_LINE = 654321;
    std::string text;
    text.reserve(LINES * 16 + (10u << 20));
    std::vector<std::string> expected;
    for (std::size_t i = 0; i < LINES; ++i) {
        if (i == LONG_LINE) {
            std::string blob;
            while (blob.size() < (10u << 20)) blob += "192.0.2.1,";
            text += blob + "\n";
        } else if (i % 7 == 3) {
            text += "no address " + std::to_string(i) + "\n";
        } else {
            const std::string ip = "10." + std::to_string(i >> 16) + "." +
                                   std::to_string((i >> 8) & 0xFF) + "." + std::to_string(i & 0xFF);
            text += (i % 2 == 0 ? ip : "  [" + ip + "]\r") + "\n";
            expected.push_back(ip);
        }
    }
    const std::vector<std::string> list = parse_batch_list(text);
    ASSERT_EQ(list.size(), expected.size());
    EXPECT_TRUE(list == expected);  // not EXPECT_EQ: a failure would print every address
}

}  // namespace
}  // namespace tarvelin
