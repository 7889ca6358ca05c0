// The ASCII rules of protocol texts: registry names, URL schemes, database types and the digits
// of numbers in registry answers are compared and read byte by byte, whatever the locale.
// Pure, allocation only for the returned text; thread-safe.
#pragma once

#include <algorithm>
#include <string>
#include <string_view>

namespace tarvelin {

// `text` with A-Z turned into a-z; every other byte, UTF-8 included, as it was.
inline std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

// True for a non-empty text of the digits 0-9 only.
inline bool all_ascii_digits(std::string_view text) {
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace tarvelin
