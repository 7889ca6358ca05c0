/*
 * Feeds small byte strings to the UTF-8 helpers and compares whole results, so that bad bytes,
 * line breaks, code point counts and white space each have a fixed outcome. The cases are
 * independent and share no state. Bytes are written as escapes, which keeps the expected text
 * exact.
 */
#include "common/utf8.h"

#include <gtest/gtest.h>
#include <unicode/uchar.h>

namespace tarvelin {
namespace {

TEST(Utf8, LossyDecodingReplacesMaximalInvalidSubparts) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"plain", "plain"},
        {"\xEF\xBB\xBFkeep bom", "\xEF\xBB\xBFkeep bom"},
        {"caf\xE9", "caf\xEF\xBF\xBD"},  // Latin-1 byte
        {"\xE2\x82", "\xEF\xBF\xBD"},    // truncated 3-byte sequence: one
        {"\xE2\x82"
         "A",
         "\xEF\xBF\xBD"
         "A"},
        {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},                                  // overlong: two
        {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},                  // surrogate
        {"\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // > U+10FFFF
        {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
    };
    for (const auto& [in, out] : cases) {
        EXPECT_EQ(decode_utf8_lossy(in), out);
        // Whatever went in, the decoded text must itself be valid.
        EXPECT_TRUE(is_valid_utf8(decode_utf8_lossy(in)));
    }
    EXPECT_FALSE(is_valid_utf8("caf\xE9"));
}

TEST(Utf8, SplitsAtEveryUnicodeLineBreak) {
    // The closing line feed ends "l" and opens no thirteenth, empty line.
    const std::string text =
        "a\nb\r\nc\rd\ve\ff\x1cg\x1dh\x1ei\xC2\x85j\xE2\x80\xA8k\xE2\x80\xA9l\n";
    const std::vector<std::string> expected = {"a", "b", "c", "d", "e", "f",
                                               "g", "h", "i", "j", "k", "l"};
    EXPECT_EQ(split_lines(text), expected);
    EXPECT_EQ(split_lines("x\n\ny"), (std::vector<std::string>{"x", "", "y"}));
    EXPECT_TRUE(split_lines("").empty());
    // The first CR is a break of its own and CR LF counts as one, so three bytes give two empty
    // lines.
    EXPECT_EQ(split_lines("\r\r\n"), (std::vector<std::string>{"", ""}));
    EXPECT_EQ(split_lines("no break"), (std::vector<std::string>{"no break"}));
}

TEST(Utf8, TruncationCountsCodePoints) {
    // Two code points are three bytes here, since the second takes two; a cut by bytes would split
    // it.
    EXPECT_EQ(truncate_code_points("h\xC3\xA9llo", 2), "h\xC3\xA9");
    EXPECT_EQ(truncate_code_points("abc", 10), "abc");
    EXPECT_EQ(truncate_code_points("", 3), "");
    EXPECT_EQ(count_code_points("h\xC3\xA9\xF0\x9F\x98\x80"), 3u);
}

TEST(Utf8, TrimRemovesUnicodeWhiteSpaceOnly) {
    EXPECT_EQ(trim_unicode("\xE3\x80\x80 \t x y \n\xC2\x85"), "x y");
    // A byte that is no valid character is not white space, so it stops the trim and shields the
    // spaces inside it.
    EXPECT_EQ(trim_unicode("\xFF x \xFF"), "\xFF x \xFF");
    EXPECT_EQ(trim_unicode("   "), "");
    EXPECT_TRUE(is_blank(" \t\xE2\x80\xA8"));
    EXPECT_FALSE(is_blank(" x "));
    EXPECT_EQ(normalize_newlines("a\r\nb\rc\n"), "a\nb\nc\n");
    // Every ASCII character is white space exactly when Unicode says so (U+001C..U+001F are
    // not, though they break lines).
    for (int c = 0; c < 0x80; ++c) {
        const std::string one(1, static_cast<char>(c));
        EXPECT_EQ(trim_unicode(one).empty(), static_cast<bool>(u_isUWhiteSpace(c))) << c;
    }
}

}  // namespace
}  // namespace tarvelin
