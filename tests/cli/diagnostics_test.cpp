#include "cli/diagnostics.h"

#include <gtest/gtest.h>

namespace tarvelin::cli {
namespace {

TEST(CliOneLine, MessagesStayOnOneLineOfPrintableText) {
    const struct {
        std::string in;
        std::string out;
    } cases[] = {
        {"Invalid IP: foo", "Invalid IP: foo"},
        {"a\nb\r\nc\rd", "a b c d"},
        {"trailing\n", "trailing"},
        {"tab\there", "tab here"},
        {"esc\x1b[2Jbell\x07", "esc\xEF\xBF\xBD[2Jbell\xEF\xBF\xBD"},
        {"del\x7f", "del\xEF\xBF\xBD"},
        {"c1\xC2\x9B"
         "31m",
         "c1\xEF\xBF\xBD"
         "31m"},                              // U+009B, the 8-bit CSI
        {"line\xE2\x80\xA8sep", "line sep"},  // U+2028
        {"bad\xFF utf8", "bad\xEF\xBF\xBD utf8"},
        {"caf\xC3\xA9 \xC2\xA0ok", "caf\xC3\xA9 \xC2\xA0ok"},  // printable non-ASCII stays
    };
    for (const auto& c : cases) {
        EXPECT_EQ(one_line(c.in), c.out) << c.in;
    }
}

// A text of megabytes (a list line, a command's answer) is cut to MESSAGE_LIMIT characters,
// never inside one, with its full size noted; up to the limit nothing changes.
TEST(CliOneLine, LongTextsAreCutAtTheLimitWithTheirSize) {
    const std::string at_limit(MESSAGE_LIMIT, 'a');
    EXPECT_EQ(one_line(at_limit), at_limit);
    EXPECT_EQ(one_line(at_limit + "b"),
              at_limit + " [... cut, " + std::to_string(MESSAGE_LIMIT + 1) + " bytes in all]");

    const std::string euro = "\xE2\x82\xAC";  // three bytes, one character
    std::string euros;
    for (std::size_t i = 0; i < MESSAGE_LIMIT + 1; ++i) euros += euro;
    std::string kept;
    for (std::size_t i = 0; i < MESSAGE_LIMIT; ++i) kept += euro;
    EXPECT_EQ(one_line(euros),
              kept + " [... cut, " + std::to_string(euros.size()) + " bytes in all]");

    // Line breaks and control characters in a huge text are made safe in what is kept.
    std::string huge = "Invalid IP: 1\r\n2\x1B";
    huge.resize(10u << 20, 'x');
    const std::string cut = one_line(huge);
    EXPECT_EQ(cut.substr(0, 18), "Invalid IP: 1 2\xEF\xBF\xBD");
    EXPECT_EQ(cut, cut.substr(0, 18) + std::string(MESSAGE_LIMIT - 16, 'x') + " [... cut, " +
                       std::to_string(10u << 20) + " bytes in all]");
}

}  // namespace
}  // namespace tarvelin::cli
