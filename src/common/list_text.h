// The text of an address list as read from a file or standard input: UTF-8 (invalid sequences
// as U+FFFD, as every text file of the program), or UTF-16 when the bytes start with its
// byte-order mark. Bytes that are no text (a NUL byte, or mostly undecodable bytes, in the first
// LIST_SNIFF_BYTES) are refused before anything is split into lines: a binary file given as a
// list would otherwise be named line by line. Pure; thread-safe.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tarvelin {

inline constexpr std::size_t LIST_SNIFF_BYTES = 64 * 1024;

struct ListText {
    bool ok = false;
    std::string text;   // UTF-8, when ok
    std::string error;  // "{name} looks binary (...)", when not
};

// `name` is how the input is named in the refusal (a path, or "standard input").
ListText decode_list_bytes(std::string_view bytes, const std::string& name);
// The same, the bytes taken over as the text when they are UTF-8 already (no copy).
ListText decode_list_bytes(std::string&& bytes, const std::string& name);

}  // namespace tarvelin
