// Rendering of ValueTrees as text.
//   safe_json: JSON with two-space indentation, keys in insertion order, non-ASCII written as
//     is, control characters escaped, "{}" and "[]" for empty containers, floats in their text
//     form, no trailing line break. Never fails: bytes that are not UTF-8 come out as U+FFFD.
//   compact_json: the same texts on one line, with no space after ',' or ':' (JSON Lines).
//   text_form: the text of one scalar as tables, CSV fields and log lines show it (null is the
//     empty text, booleans "True"/"False", floats shortest round-trip with the plain/exponent
//     thresholds of 1e-4 and 1e16).
// Stateless, thread-safe.
#pragma once

#include <string>
#include <string_view>

#include "common/value_tree.h"

namespace tarvelin {

std::string safe_json(const ValueTree& value);
std::string compact_json(const ValueTree& value);

// The text form of a value that is neither object nor array; an object or array gives its
// safe_json text.
std::string text_form(const ValueTree& value);

// One string, and one double, as both texts write them: for writers of a fixed shape that
// build no tree (a batch row's JSON line).
void append_json_string(std::string& out, std::string_view text);
void append_json_double(std::string& out, double value);

// The text form of one double: 0.6, 37.751, 5.0, 1e-05, 1e+16, -0.0.
std::string float_text(double value);
// The same appended to `out` (most values, of a few decimal places, without a text of their own).
void append_float_text(std::string& out, double value);

}  // namespace tarvelin
