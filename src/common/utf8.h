// UTF-8 helpers. Every function takes any byte string and never reads out of bounds.
// Stateless, thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tarvelin {

inline constexpr std::string_view REPLACEMENT_CHAR = "\xEF\xBF\xBD";  // U+FFFD

// Bytes to valid UTF-8: every maximal invalid sequence becomes U+FFFD (the W3C/Unicode
// "substitution of maximal subparts" rule). A byte-order mark is kept.
std::string decode_utf8_lossy(std::string_view bytes);

// decode_utf8_lossy of each text, in order.
std::vector<std::string> decode_utf8_lossy_each(const std::vector<std::string>& texts);

// Appends the UTF-8 bytes of the code point `cp` (at most U+10FFFF).
void append_utf8(std::string& out, std::uint32_t cp);

// True when the bytes are well-formed UTF-8.
bool is_valid_utf8(std::string_view bytes);

// The first `max_code_points` code points of valid UTF-8 text; never splits a character.
std::string truncate_code_points(std::string_view text, std::size_t max_code_points);

// Number of code points in valid UTF-8 text.
std::size_t count_code_points(std::string_view text);

// Splits at every line break: LF, CR LF, CR, VT, FF, U+001C..U+001E, U+0085, U+2028, U+2029.
// A final line break does not add an empty line; an empty text gives no line.
std::vector<std::string> split_lines(std::string_view text);
// The same lines as views into `text`, without copying them.
std::vector<std::string_view> split_line_views(std::string_view text);

// CR LF and lone CR to LF.
std::string normalize_newlines(std::string_view text);

// Unicode white space (ICU u_isUWhiteSpace) removed at both ends. Bytes that are not UTF-8
// are not white space.
std::string trim_unicode(std::string_view text);

// True when the text holds only Unicode white space (or nothing).
bool is_blank(std::string_view text);

}  // namespace tarvelin
