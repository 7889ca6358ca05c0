// A list text split at its line feeds for readers that take most lines as they stand: a line
// that is one canonical IPv4 address (a CR before its LF dropped) is its own canonical text and
// needs neither trimming nor any other rule; any other piece between line feeds goes to the
// whole rules, which also split it at the other line breaks it may hold (split_line_views).
// Pure; thread-safe.
#pragma once

#include <cstddef>
#include <string_view>

#include "common/address.h"

namespace tarvelin {

// Calls `address(line)` for each line of `text` that is one canonical IPv4 address and
// `other(piece)` for every other piece, its LF included, in the order of the text.
template <typename Address, typename Other>
void for_each_list_piece(std::string_view text, Address&& address, Other&& other) {
    for (std::size_t start = 0; start < text.size();) {
        const std::size_t lf = text.find('\n', start);
        const std::size_t end = lf == std::string_view::npos ? text.size() : lf + 1;
        std::string_view line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (is_canonical_ipv4(line)) {
            address(line);
        } else {
            other(text.substr(start, end - start));
        }
        start = end;
    }
}

}  // namespace tarvelin
