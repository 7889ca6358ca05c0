/*
 * Pins, character for character, the text that values take on output. Doubles go through
 * float_text, scalars through text_form, and whole trees through safe_json, which indents, or
 * compact_json, which stays on one line. The expected texts are written out in full, so a change
 * of number form, escape or key order fails here. Doubles are also checked against strtod and
 * std::to_chars, independently of those literals.
 */
#include "common/json_text.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace tarvelin {
namespace {

TEST(ValueRendering, FloatTextIsShortestRoundTripWithThresholds) {
    const std::vector<std::pair<double, std::string>> cases = {
        {0.1 + 0.2, "0.30000000000000004"},
        {5.0, "5.0"},
        {0.6, "0.6"},
        {37.751, "37.751"},
        {0.0001, "0.0001"},
        {0.00001, "1e-05"},
        {1e15, "1000000000000000.0"},
        {1e16, "1e+16"},
        {1.5e16, "1.5e+16"},
        {123456789012345680.0, "1.2345678901234568e+17"},
        {0.0, "0.0"},
        {-0.0, "-0.0"},
        {-97.822, "-97.822"},
        {1e100, "1e+100"},
        {1.25e-7, "1.25e-07"},
        {std::numeric_limits<double>::denorm_min(), "5e-324"},
        {1.0, "1.0"},
        {100.0, "100.0"},
        {0.6000000000000001, "0.6000000000000001"},
    };
    for (const auto& [value, text] : cases) {
        EXPECT_EQ(float_text(value), text);
        // The same double wrapped in a tree has to give the same text.
        EXPECT_EQ(text_form(ValueTree(value)), text);
    }
}

// The significant digits of a number's text, without sign, point, exponent or the zeros that
// lead or trail them.
std::string significant_digits(std::string_view text) {
    std::string digits;
    // Without an 'e', find gives npos and substr takes the whole text. Both "0.000123" and
    // "1.23e-04" come out as "123".
    for (char c : text.substr(0, text.find('e'))) {
        if (c >= '0' && c <= '9') digits += c;
    }
    // When every digit is 0 the search gives npos, which min cuts to the length, so zero ends as
    // an empty string.
    digits.erase(0, std::min(digits.find_first_not_of('0'), digits.size()));
    while (!digits.empty() && digits.back() == '0') digits.pop_back();
    return digits;
}

TEST(ValueRendering, FloatTextOfCoordinatesAndTheirNeighboursIsTheShortestThatReadsBack) {
    // Values of one to seven decimal places around the bounds of the plain form, and the
    // doubles next to each, which have no short decimal.
    std::size_t checked = 0;
    for (const double base : {0.0001, 0.000123, 1.0, 37.751, -97.822, 179.99999, 0.6, 9999999.5,
                              10000000.25, 123456.789, 0.1234567, -45.0, 5e-05}) {
        // A neighbour can fall on the other side of a bound: the double just below 0.0001 needs
        // the exponent form.
        for (double v : {base, std::nextafter(base, 0.0), std::nextafter(base, 1e300), base * 3.0,
                         base / 7.0}) {
            const std::string text = float_text(v);
            ASSERT_EQ(std::strtod(text.c_str(), nullptr), v) << text;
            // Without a precision, std::to_chars gives the fewest digits that read back to v. It
            // writes no terminating NUL, hence the range up to end.
            char shortest[64];
            const auto end = std::to_chars(shortest, shortest + sizeof shortest, v,
                                           std::chars_format::scientific)
                                 .ptr;
            ASSERT_EQ(significant_digits(text), significant_digits({shortest, end})) << text;
            ASSERT_EQ(text.find('e') != std::string::npos,
                      std::fabs(v) < 1e-4 || std::fabs(v) >= 1e16)
                << text;
            ++checked;
        }
    }
    // 13 bases with 5 values each.
    EXPECT_EQ(checked, 65u);
}

// Null becomes empty text, booleans are capitalised and strings get no quotes, all unlike the JSON
// writers below.
TEST(ValueRendering, TextFormOfScalars) {
    EXPECT_EQ(text_form(ValueTree(nullptr)), "");
    EXPECT_EQ(text_form(ValueTree(true)), "True");
    EXPECT_EQ(text_form(ValueTree(false)), "False");
    EXPECT_EQ(text_form(ValueTree(-15169)), "-15169");
    EXPECT_EQ(text_form(ValueTree(4294967295u)), "4294967295");
    EXPECT_EQ(text_form(ValueTree("x, y")), "x, y");
}

// Two spaces per level, no line break after the last brace, and empty containers closed on the
// line that opens them.
TEST(ValueRendering, SafeJsonLayout) {
    ValueTree v = ValueTree::object();
    v["z"] = 1;
    v["a"] = ValueTree::object();
    v["a"]["list"] = ValueTree::array({1, "two", nullptr, true, 5.0});
    v["a"]["empty_list"] = ValueTree::array();
    v["a"]["empty_obj"] = ValueTree::object();
    v["f"] = 0.1 + 0.2;
    const std::string expected =
        "{\n"
        "  \"z\": 1,\n"
        "  \"a\": {\n"
        "    \"list\": [\n"
        "      1,\n"
        "      \"two\",\n"
        "      null,\n"
        "      true,\n"
        "      5.0\n"
        "    ],\n"
        "    \"empty_list\": [],\n"
        "    \"empty_obj\": {}\n"
        "  },\n"
        "  \"f\": 0.30000000000000004\n"
        "}";
    EXPECT_EQ(safe_json(v), expected);
    EXPECT_EQ(safe_json(ValueTree::object()), "{}");
    EXPECT_EQ(safe_json(ValueTree::array()), "[]");
    EXPECT_EQ(safe_json(ValueTree("top")), "\"top\"");
    EXPECT_EQ(safe_json(ValueTree(nullptr)), "null");
}

TEST(ValueRendering, SafeJsonEscapes) {
    // The NUL case needs its explicit length, as a plain literal would end at the NUL. The literal
    // with \xFF is split because the hex escape would otherwise take in the b of "byte".
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"a\"b", "\"a\\\"b\""},
        {"back\\slash", "\"back\\\\slash\""},
        {"\b\f\n\r\t", "\"\\b\\f\\n\\r\\t\""},
        {std::string("\x01\x1f", 2), "\"\\u0001\\u001f\""},
        {std::string("\0", 1), "\"\\u0000\""},
        {"/\x7f", "\"/\x7f\""},
        {"Link\xC3\xB6ping \xE2\x80\xA8", "\"Link\xC3\xB6ping \xE2\x80\xA8\""},
        // C1 controls escaped; the characters around them (U+00A0, U+00FF) written as is.
        {"\xC2\x80x\xC2\x9B[2J\xC2\x9F\xC2\xA0\xC3\xBF",
         "\"\\u0080x\\u009b[2J\\u009f\xC2\xA0\xC3\xBF\""},
        {"bad\xFF"
         "byte",
         "\"bad\xEF\xBF\xBD"
         "byte\""},
    };
    for (const auto& [raw, json] : cases) {
        EXPECT_EQ(safe_json(ValueTree(raw)), json);
    }
    // Keys go through the same escapes as values.
    ValueTree keyed = ValueTree::object();
    keyed["k\"ey"] = "v";
    EXPECT_EQ(safe_json(keyed), "{\n  \"k\\\"ey\": \"v\"\n}");
}

// The line break inside "t\nwo" is escaped, so the result holds no raw one.
TEST(ValueRendering, CompactJsonIsOneLineWithTheSameTexts) {
    ValueTree v = ValueTree::object();
    v["z"] = 1;
    v["a"] = ValueTree::object();
    v["a"]["list"] = ValueTree::array({1, "t\nwo", nullptr, true, 5.0, 1e-05});
    v["a"]["empty_list"] = ValueTree::array();
    v["a"]["empty_obj"] = ValueTree::object();
    v["bad"] = "x\xFF";
    EXPECT_EQ(compact_json(v),
              "{\"z\":1,\"a\":{\"list\":[1,\"t\\nwo\",null,true,5.0,1e-05],\"empty_list\":[],"
              "\"empty_obj\":{}},\"bad\":\"x\xEF\xBF\xBD\"}");
    EXPECT_EQ(compact_json(ValueTree("top")), safe_json(ValueTree("top")));
}

// Sorted keys would put best_cidr first.
TEST(ValueRendering, KeysKeepInsertionOrder) {
    ValueTree v = ValueTree::object();
    for (const char* k : {"query", "nets", "best_cidr", "contacts"}) v[k] = nullptr;
    EXPECT_EQ(safe_json(v),
              "{\n  \"query\": null,\n  \"nets\": null,\n  \"best_cidr\": null,\n  \"contacts\": "
              "null\n}");
}

}  // namespace
}  // namespace tarvelin
