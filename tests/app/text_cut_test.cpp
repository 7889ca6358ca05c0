// The heads of huge outside texts that the text boxes and log lines show.
#include "app/text_cut.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

namespace tarvelin::testing {
namespace {

struct HeadCase {
    std::string name;
    std::string text;
    std::size_t limit;
    std::size_t expected;
};

void PrintTo(const HeadCase& c, std::ostream* os) {
    *os << c.name;
}

class HeadSize : public ::testing::TestWithParam<HeadCase> {};

TEST_P(HeadSize, KeepsWholeLinesOrWholeCharactersWithinTheLimit) {
    EXPECT_EQ(head_size(GetParam().text, GetParam().limit), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    TextCut, HeadSize,
    ::testing::Values(
        HeadCase{"FitsExactly", "ab\ncd", 5, 5}, HeadCase{"Empty", "", 0, 0},
        HeadCase{"AfterTheLastLineBreakWithin", "ab\ncd\nef\ngh", 7, 6},
        HeadCase{"LineBreakJustAtTheLimit", "ab\ncd", 3, 3},
        HeadCase{"LineBreakJustPastTheLimitIsNotUsed", "ab\ncd\nef", 5, 3},
        HeadCase{"NoLineBreakCutsAtTheLimit", "abcdefgh", 4, 4},
        // "é" is C3 A9: a cut between its two bytes moves before it.
        HeadCase{"NoLineBreakKeepsATwoByteCharacterWhole", "abc\xC3\xA9z", 4, 3},
        // U+1F600 is F0 9F 98 80.
        HeadCase{"NoLineBreakKeepsAFourByteCharacterWhole", "ab\xF0\x9F\x98\x80z", 5, 2},
        HeadCase{"CharacterEndingAtTheLimitIsKept", "ab\xC3\xA9z", 4, 4},
        HeadCase{"StrayContinuationBytesAreCutWhereTheyAre", "a\x80\x80\x80\x80z", 3, 3}),
    [](const auto& info) { return info.param.name; });

TEST(TextCut, ShownWhoisTextIsWholeUpToTheLimit) {
    const std::string fits(SHOWN_TEXT_LIMIT, 'x');
    EXPECT_EQ(shown_whois_text(fits), fits);
}

TEST(TextCut, ShownWhoisTextEndsWithALineNamingTheWholeSize) {
    // 20-byte lines: 52428 whole lines fit in 1 MiB (1048560 bytes).
    const std::string line = "remarks: 0123456789\n";
    std::string text;
    while (text.size() < (SHOWN_TEXT_LIMIT + 1000)) text += line;
    const std::string shown = shown_whois_text(text);
    const std::string note = "[whois answer of " + std::to_string(text.size()) +
                             " bytes: the first 1048560 are shown here; Export Report writes "
                             "it whole]";
    ASSERT_EQ(shown.size(), 1048560 + note.size());
    EXPECT_EQ(shown.substr(0, 1048560), text.substr(0, 1048560));
    EXPECT_EQ(shown.substr(1048560), note);
}

TEST(TextCut, ShownWhoisTextOfOneHugeLinePutsTheNoteOnALineOfItsOwn) {
    const std::string text(SHOWN_TEXT_LIMIT * 2, 'x');
    const std::string shown = shown_whois_text(text);
    EXPECT_EQ(shown, std::string(SHOWN_TEXT_LIMIT, 'x') + "\n[whois answer of 2097152 bytes: " +
                         "the first 1048576 are shown here; Export Report writes it whole]");
}

TEST(TextCut, LogTextKeepsAShortTextWithItsLineBreaks) {
    EXPECT_EQ(log_text("No match found.\nsecond line"), "No match found.\nsecond line");
    const std::string fits(LOG_TEXT_LIMIT, 'y');
    EXPECT_EQ(log_text(fits), fits);
}

TEST(TextCut, LogTextOfALongTextIsItsFirstLineAndItsSize) {
    std::string text = "first line\n";
    while (text.size() <= LOG_TEXT_LIMIT) text += "more\n";
    EXPECT_EQ(log_text(text),
              "first line [... cut, " + std::to_string(text.size()) + " bytes in all]");

    const std::string one_line = std::string(LOG_TEXT_LIMIT - 1, 'z') + "\xC3\xA9" + "tail";
    EXPECT_EQ(log_text(one_line), std::string(LOG_TEXT_LIMIT - 1, 'z') + " [... cut, " +
                                      std::to_string(one_line.size()) + " bytes in all]");
}

}  // namespace
}  // namespace tarvelin::testing
