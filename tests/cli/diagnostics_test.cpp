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

}  // namespace
}  // namespace tarvelin::cli
