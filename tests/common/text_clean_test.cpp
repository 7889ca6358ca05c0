// Texts from outside lose their control characters before any output.
#include "common/text_clean.h"

#include <gtest/gtest.h>

namespace tarvelin {
namespace {

TEST(TextClean, ControlCharactersRemovedTabAndTextKept) {
    struct Case {
        std::string in;
        bool keep_newlines;
        std::string out;
    };
    const std::vector<Case> cases = {
        {"GOOGLE, US", false, "GOOGLE, US"},
        {"a\tb", false, "a\tb"},
        // A title set and the screen cleared: ESC ] 0 ; ... BEL, ESC [ 2 J.
        {"EVIL\x1b]0;pwned\x07\x1b[2J, US", false, "EVIL]0;pwned[2J, US"},
        {std::string("nul\0cut", 7), false, "nulcut"},
        {"del\x7f", false, "del"},
        {"c1 \xc2\x9b"
         "31m csi \xc2\x85 nel",
         false, "c1 31m csi  nel"},
        {"line\r\nnext\rthird\n", false, "linenextthird"},
        {"line\r\nnext\rthird\n", true, "line\nnext\nthird\n"},
        {"caf\xc3\xa9 \xc2\xa0nbsp", false, "caf\xc3\xa9 \xc2\xa0nbsp"},  // U+00A0 is no control
        {"bad \x9b byte", false, "bad \xEF\xBF\xBD byte"},  // a lone C1 byte is no character
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(strip_control_characters(c.in, c.keep_newlines), c.out);
    }
}

TEST(TextClean, EveryStringOfATreeCleaned) {
    ValueTree tree = {{"name", "A\x1b[2JB"},
                      {"list", {"x\x07y", 5, "multi\nline"}},
                      {"k\x1b", {{"inner", std::string("n\0o", 3)}}}};
    strip_control_characters_in(tree);
    EXPECT_EQ(tree["name"], "A[2JB");
    EXPECT_EQ(tree["list"][0], "xy");
    EXPECT_EQ(tree["list"][1], 5);
    EXPECT_EQ(tree["list"][2], "multi\nline");
    ASSERT_TRUE(tree.contains("k"));
    EXPECT_EQ(tree["k"]["inner"], "no");
}

}  // namespace
}  // namespace tarvelin
