// Parsing JSON that comes from outside (registry answers, record files, rows of a batch): any
// bytes are taken. The size, the nesting depth and the width of objects are bounded before the
// parser sees the text, and bytes that are not UTF-8 are replaced with U+FFFD first, so a broken
// or hostile text gives an error text in bounded time, never a crash or an exception.
// Pure and thread-safe.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "common/value_tree.h"

namespace tarvelin {

// The largest JSON text taken from outside: a registry answer, a record file.
inline constexpr std::size_t JSON_TEXT_CAP = std::size_t{8} << 20;

struct JsonBounds {
    std::size_t max_bytes = JSON_TEXT_CAP;
    int max_depth = 64;
    // Members of one object. Registry objects have a few dozen; the bound also keeps parsing
    // linear, as each insertion into an insertion-ordered object compares against every member.
    std::size_t max_members = 256;
};

struct ParsedJson {
    bool ok = false;
    ValueTree value;    // null unless ok
    std::string error;  // one line, when not ok
};

ParsedJson parse_bounded_json(std::string_view bytes, const JsonBounds& bounds = {});

}  // namespace tarvelin
