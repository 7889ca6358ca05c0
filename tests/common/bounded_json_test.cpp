// The bounded parser of outside JSON: each bound refuses just past its limit with a one-line
// text, strings cannot fool the counts, and bytes that are not UTF-8 are replaced, not fatal.
#include "common/bounded_json.h"

#include <gtest/gtest.h>

#include <string>

namespace tarvelin {
namespace {

std::string object_of(int members) {
    std::string text = "{";
    for (int i = 0; i < members; ++i)
        text += (i == 0 ? "\"k" : ",\"k") + std::to_string(i) + "\":0";
    return text + "}";
}

std::string nested(int depth) {
    return std::string(depth, '[') + std::string(depth, ']');
}

TEST(BoundedJson, EachBoundRefusesJustPastItsLimit) {
    struct Case {
        std::string text;
        JsonBounds bounds;
        std::string error;  // empty: parsed
    };
    const std::string wide = object_of(256);
    const Case cases[] = {
        {wide, {}, ""},
        {object_of(257), {}, "a JSON object with more than 256 members"},
        {object_of(9), {.max_members = 8}, "a JSON object with more than 8 members"},
        // Members are counted per object, not across nested ones.
        {"[" + wide + "," + wide + "]", {}, ""},
        {nested(64), {}, ""},
        {nested(65), {}, "JSON nested deeper than 64 levels"},
        {R"({"a":[1,2]})", {.max_bytes = 11}, ""},
        {R"({"a":[1,2]})", {.max_bytes = 10}, "answer larger than 10 bytes"},
        // Colons and brackets inside strings, escaped quotes included, are not structure.
        {R"({"a":")" + std::string(1000, ':') + R"(\":[[[[{"})",
         {.max_depth = 2, .max_members = 1},
         ""},
        {"{\"a\":1", {}, "not valid JSON"},
        {"", {}, "not valid JSON"},
    };
    for (const Case& c : cases) {
        const ParsedJson parsed = parse_bounded_json(c.text, c.bounds);
        EXPECT_EQ(parsed.ok, c.error.empty()) << c.text.substr(0, 60);
        EXPECT_EQ(parsed.error, c.error) << c.text.substr(0, 60);
        if (!parsed.ok) {
            EXPECT_TRUE(parsed.value.is_null());
        }
    }
}

TEST(BoundedJson, BytesThatAreNotUtf8AreReplaced) {
    const ParsedJson parsed = parse_bounded_json("{\"name\":\"caf\xe9 \xff\"}");
    ASSERT_TRUE(parsed.ok) << parsed.error;
    EXPECT_EQ(parsed.value["name"], "caf\xEF\xBF\xBD \xEF\xBF\xBD");
}

}  // namespace
}  // namespace tarvelin
