/*
 * Checks how _flatten_dict turns a value tree into rows of a dotted path and a text. It goes depth
 * first in key order, adding one path part for each nested object, while scalars and arrays end in
 * a row; arrays are written with safe_json and cut to 2000 code points.
 */
#include "common/display_rows.h"

#include <gtest/gtest.h>

#include "common/json_text.h"
#include "common/utf8.h"

namespace tarvelin {
namespace {

TEST(DisplayRows, WalksObjectsDepthFirstAndSkipsEmptyObjects) {
    ValueTree v = ValueTree::object();
    v["a"]["b"] = nullptr;
    v["a"]["c"] = ValueTree::array();
    v["d"] = ValueTree::object();
    const std::vector<DisplayRow> expected = {{"a.b", ""}, {"a.c", "[]"}};
    EXPECT_EQ(_flatten_dict(v), expected);
}

// The prefix is put before the key as it stands, so the caller supplies the closing dot:
// "nets[0]." and "name" give "nets[0].name".
TEST(DisplayRows, PrefixAndTextForms) {
    ValueTree net = ValueTree::object();
    net["name"] = "NET-1";
    net["created"] = nullptr;
    net["ok"] = true;
    net["lat"] = 5.0;
    net["roles"] = ValueTree::array({"abuse"});
    const std::vector<DisplayRow> expected = {{"nets[0].name", "NET-1"},
                                              {"nets[0].created", ""},
                                              {"nets[0].ok", "True"},
                                              {"nets[0].lat", "5.0"},
                                              {"nets[0].roles", "[\n  \"abuse\"\n]"}};
    EXPECT_EQ(_flatten_dict(net, "nets[0]."), expected);
}

TEST(DisplayRows, ArrayCellCutAt2000CodePointsNeverInsideACharacter) {
    ValueTree v = ValueTree::object();
    v["ascii"] = ValueTree::array();
    v["wide"] = ValueTree::array();
    // Each wide element fills 9 code points with indent, quotes, comma and newline, so the whole
    // array comes to 2702, past the cut.
    for (int i = 0; i < 300; ++i) {
        v["ascii"].push_back("0123456789");
        v["wide"].push_back(
            "\xC3\xB6\xE2\x82\xAC\xF0\x9F\x98\x80");  // 2-, 3- and 4-byte characters
    }
    const auto rows = _flatten_dict(v);
    ASSERT_EQ(rows.size(), 2u);
    const std::string full = safe_json(v["ascii"]);
    EXPECT_EQ(rows[0].value, full.substr(0, 2000));
    EXPECT_EQ(count_code_points(rows[1].value), 2000u);
    EXPECT_TRUE(is_valid_utf8(rows[1].value));
    EXPECT_EQ(safe_json(v["wide"]).rfind(rows[1].value, 0), 0u);
}

TEST(DisplayRows, NotAnObjectGivesNoRows) {
    EXPECT_TRUE(_flatten_dict(ValueTree(nullptr)).empty());
    EXPECT_TRUE(_flatten_dict(ValueTree::array({1})).empty());
}

}  // namespace
}  // namespace tarvelin
