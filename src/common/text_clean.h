// Texts from outside (registry answers, port-43 rows, DNS TXT records) made safe to print:
// every control character except tab is removed before the text reaches any output, so that
// an answer cannot move a terminal's cursor, set its title or split a CSV line. Pure
// functions; any bytes in, valid UTF-8 out.
#pragma once

#include <string>
#include <string_view>

#include "common/value_tree.h"

namespace tarvelin {

// The bytes as valid UTF-8 (invalid sequences become U+FFFD) without C0 controls (U+0000 ..
// U+001F, tab excepted), DEL and C1 controls (U+0080 .. U+009F). With `keep_newlines`, LF is
// kept too (CR LF and lone CR become LF) for texts of several lines.
std::string strip_control_characters(std::string_view bytes, bool keep_newlines = false);

// The same for every string (and object key) inside a tree, in place; line breaks are kept
// in the strings, where a text of several lines is at home.
void strip_control_characters_in(ValueTree& tree);

}  // namespace tarvelin
