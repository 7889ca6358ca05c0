// The heads of huge outside texts that the text boxes and log lines show.
#include "app/text_cut.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

namespace tarvelin::testing {
namespace {

// Limit and expected are both byte counts: the most that may be shown, and the size of the head
// that is.
struct HeadCase {
    std::string name;
    std::string text;
    std::size_t limit;
    std::size_t expected;
};

// GoogleTest finds this by argument lookup and prints the case by its name when a check fails.
void PrintTo(const HeadCase& c, std::ostream* os) {
    *os << c.name;
}

class HeadSize : public ::testing::TestWithParam<HeadCase> {};

// A text within the limit stays whole. A longer one ends after its last line break within the
// limit or, without one, at the limit, moved back if that would split a character.
TEST_P(HeadSize, KeepsWholeLinesOrWholeCharactersWithinTheLimit) {
    EXPECT_EQ(head_size(GetParam().text, GetParam().limit), GetParam().expected);
}

// With "ab\ncd\nef\ngh" and a limit of 7, the breaks are at offsets 2, 5 and 8, and the last one
// inside the first 7 bytes gives 6. In "ab\ncd\nef" with a limit of 5, the break at offset 5 is
// already the sixth byte, so the head ends after the first one, at 3. The case names become test
// names, so they must be unique and free of spaces.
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
    // Exactly at the limit, which still counts as fitting: no cut and no note.
    const std::string fits(SHOWN_TEXT_LIMIT, 'x');
    EXPECT_EQ(shown_whois_text(fits), fits);
}

TEST(TextCut, ShownWhoisTextEndsWithALineNamingTheWholeSize) {
    // 20-byte lines: 52428 whole lines fit in 1 MiB (1048560 bytes).
    const std::string line = "remarks: 0123456789\n";
    // Filled to at least 1000 bytes past the limit, which with 20-byte lines gives 1049580 bytes.
    std::string text;
    while (text.size() < (SHOWN_TEXT_LIMIT + 1000)) text += line;
    const std::string shown = shown_whois_text(text);
    // The note names the bytes really shown, 1048560, and not the limit of 1048576: the last 16
    // bytes within the limit belong to a line that does not fit.
    const std::string note = "[whois answer of " + std::to_string(text.size()) +
                             " bytes: the first 1048560 are shown here; Export Report writes "
                             "it whole]";
    ASSERT_EQ(shown.size(), 1048560 + note.size());
    EXPECT_EQ(shown.substr(0, 1048560), text.substr(0, 1048560));
    // The head already ends in a line break, so the note follows it directly with no break added.
    EXPECT_EQ(shown.substr(1048560), note);
}

TEST(TextCut, ShownWhoisTextOfOneHugeLinePutsTheNoteOnALineOfItsOwn) {
    // Without a line break the head runs to the full limit of 1048576 bytes, so a break has to be
    // put in before the note.
    const std::string text(SHOWN_TEXT_LIMIT * 2, 'x');
    const std::string shown = shown_whois_text(text);
    EXPECT_EQ(shown, std::string(SHOWN_TEXT_LIMIT, 'x') + "\n[whois answer of 2097152 bytes: " +
                         "the first 1048576 are shown here; Export Report writes it whole]");
}

TEST(TextCut, LogTextKeepsAShortTextWithItsLineBreaks) {
    EXPECT_EQ(log_text("No match found.\nsecond line"), "No match found.\nsecond line");
    // A text of exactly the limit is logged whole too.
    const std::string fits(LOG_TEXT_LIMIT, 'y');
    EXPECT_EQ(log_text(fits), fits);
}

TEST(TextCut, LogTextOfALongTextIsItsFirstLineAndItsSize) {
    // Grows until it is just over the limit, so the whole text no longer goes into the log and
    // only the part before the first break remains.
    std::string text = "first line\n";
    while (text.size() <= LOG_TEXT_LIMIT) text += "more\n";
    EXPECT_EQ(log_text(text),
              "first line [... cut, " + std::to_string(text.size()) + " bytes in all]");

    // The two-byte character starts on the last byte within the limit and ends one byte past it,
    // so the cut moves back before it and one byte less than the limit is kept.
    const std::string one_line = std::string(LOG_TEXT_LIMIT - 1, 'z') + "\xC3\xA9" + "tail";
    EXPECT_EQ(log_text(one_line), std::string(LOG_TEXT_LIMIT - 1, 'z') + " [... cut, " +
                                      std::to_string(one_line.size()) + " bytes in all]");
}

// Here the limit holds for each line by itself, not for the whole text.
struct LinesCase {
    std::string name;
    std::string text;
    std::size_t limit;
    std::string expected;
};

void PrintTo(const LinesCase& c, std::ostream* os) {
    *os << c.name;
}

class ShownLines : public ::testing::TestWithParam<LinesCase> {};

// A line over the limit keeps its head and gets a note with its full size and the size shown. Line
// breaks are not counted and stay where they were.
TEST_P(ShownLines, CutsEachLongLineAndKeepsEveryOtherByte) {
    EXPECT_EQ(shown_lines(GetParam().text, GetParam().limit), GetParam().expected);
}

// In "abc\xC3\xA9zz" the line has 7 bytes, and a cut at 4 would split the character, so 3 are
// shown and the note says 3.
INSTANTIATE_TEST_SUITE_P(
    TextCut, ShownLines,
    ::testing::Values(
        LinesCase{"Empty", "", 4, ""},
        LinesCase{"ShortLinesAndTheirBreaksAsTheyAre", "ab\r\n\ncd\n", 4, "ab\r\n\ncd\n"},
        LinesCase{"LineOfExactlyTheLimit", "abcd\nx", 4, "abcd\nx"},
        LinesCase{"LongLineInTheMiddle", "ab\nabcdefgh\ncd", 4,
                  "ab\nabcd [line of 8 bytes: the first 4 are shown]\ncd"},
        LinesCase{"LongLastLineWithoutBreak", "ab\nabcdefgh", 4,
                  "ab\nabcd [line of 8 bytes: the first 4 are shown]"},
        LinesCase{"LongLastLineWithItsBreak", "abcdefgh\n", 4,
                  "abcd [line of 8 bytes: the first 4 are shown]\n"},
        // "é" is C3 A9: a cut between its two bytes moves before it.
        LinesCase{"CutKeepsACharacterWhole", "abc\xC3\xA9zz\n", 4,
                  "abc [line of 7 bytes: the first 3 are shown]\n"},
        // Bytes that are not UTF-8 pass through as they are, in short and in cut lines.
        LinesCase{"InvalidBytesPassThrough", "\xFF\xFE\nab\xFF\xFF\xFFz", 4,
                  "\xFF\xFE\nab\xFF\xFF [line of 6 bytes: the first 4 are shown]"}),
    [](const auto& info) { return info.param.name; });

TEST(TextCut, ShownLinesOfATenMebibyteLineIsItsHeadAndItsSize) {
    // 10u << 20 is 10485760 bytes in one line, between two short lines that must come through
    // unchanged.
    const std::string text = "192.0.2.1\n" + std::string(10u << 20, 'x') + "\n198.51.100.7";
    EXPECT_EQ(shown_lines(text), "192.0.2.1\n" + std::string(SHOWN_LINE_LIMIT, 'x') +
                                     " [line of 10485760 bytes: the first 16384 are shown]\n"
                                     "198.51.100.7");
}

// From is where the piece starts and size is how many bytes it may have. Expected is an offset in
// the whole text, not the length of the piece.
struct PieceCase {
    std::string name;
    std::string text;
    std::size_t from;
    std::size_t size;
    std::size_t expected;
};

void PrintTo(const PieceCase& c, std::ostream* os) {
    *os << c.name;
}

class PieceEnd : public ::testing::TestWithParam<PieceCase> {};

// A piece ends after the last line break within its size. If there is none, it takes the whole
// line, however long, so that no line is ever split between pieces.
TEST_P(PieceEnd, EndsAfterWholeLines) {
    EXPECT_EQ(piece_end(GetParam().text, GetParam().from, GetParam().size), GetParam().expected);
}

// From offset 3 with size 5, the window covers offsets 3 to 7 and the break at 5 gives 6. In
// "abcdefgh\nij" the first 4 bytes hold no break, so the piece runs on past the one at 8 and ends
// at 9.
INSTANTIATE_TEST_SUITE_P(
    TextCut, PieceEnd,
    ::testing::Values(PieceCase{"RestFits", "ab\ncd", 0, 5, 5},
                      PieceCase{"AtTheEnd", "ab\ncd", 5, 4, 5},
                      PieceCase{"AfterTheLastBreakWithin", "ab\ncd\nef\ngh", 0, 7, 6},
                      PieceCase{"FromTheMiddle", "ab\ncd\nef\ngh", 3, 5, 6},
                      PieceCase{"BreakAsTheLastByteWithin", "ab\ncd\nef", 0, 3, 3},
                      PieceCase{"LongLineGoesWholeWithItsBreak", "abcdefgh\nij", 0, 4, 9},
                      PieceCase{"LongLastLineGoesWhole", "ab\nabcdefgh", 3, 4, 11}),
    [](const auto& info) { return info.param.name; });

TEST(TextCut, PiecesCoverTheTextInOrder) {
    std::string text;
    // Lines of 0 to 36 letters, so empty lines are among them. The 500 letters after them form a
    // last line that is longer than a piece and has no break.
    for (int i = 0; i < 300; ++i) text += std::string(static_cast<std::size_t>(i % 37), 'a') + "\n";
    text += std::string(500, 'z');
    std::string joined;
    for (std::size_t from = 0; from < text.size();) {
        const std::size_t end = piece_end(text, from, 64);
        // A piece that did not move forward would keep this loop running for ever, so the test
        // stops here.
        ASSERT_GT(end, from);
        const std::string piece = text.substr(from, end - from);
        // Going over 64 bytes is allowed only for a single line: its first break is its last byte,
        // or it has none.
        EXPECT_TRUE(piece.size() <= 64 || piece.find('\n') == piece.size() - 1 ||
                    piece.find('\n') == std::string::npos)
            << "a piece over the size holds one line: " << piece.size();
        // Only the last piece may end without a line break, since the text itself does.
        if (end < text.size()) {
            EXPECT_EQ(piece.back(), '\n');
        }
        joined += piece;
        from = end;
    }
    // Joined again, the pieces give back the text, so no byte was lost or taken twice.
    EXPECT_EQ(joined, text);
}

}  // namespace
}  // namespace tarvelin::testing
