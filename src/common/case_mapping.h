// Full Unicode case mapping (root locale, one character may become several: "ß" upper-cases
// to "SS", "ı" to "I"). Text that is not UTF-8 is first repaired with U+FFFD. Pure ASCII text
// takes a fast path without ICU. Pure and thread-safe.
#pragma once

#include <string>
#include <string_view>

namespace tarvelin {

std::string unicode_upper(std::string_view text);
std::string unicode_lower(std::string_view text);

// A country code as every source is compared: trimmed of Unicode white space and upper-cased;
// the empty text stays empty.
std::string country_code_text(std::string_view text);

}  // namespace tarvelin
