// A list text split at its line feeds for readers that take most lines as they stand: a line
// that is one canonical IPv4 address (a CR before its LF dropped) is its own canonical text and
// needs neither trimming nor any other rule; any other piece between line feeds goes to the
// whole rules, which also split it at the other line breaks it may hold (split_line_views).
// Pure; thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "common/address.h"

namespace tarvelin {

// The IPv4 address of one text of a list as its reader read it on the way: KNOWN_IPV4 | the
// address (first byte highest) for a line that was one canonical IPv4 address, 0 for a text
// that came by the whole rules (parsed again where it is used). One per address of the list,
// in its order, so that a long list's lookups need not parse the texts again.
using KnownIpv4 = std::uint64_t;
inline constexpr KnownIpv4 KNOWN_IPV4 = std::uint64_t{1} << 32;

// Calls `address(line, known)` for each line of `text` that is one canonical IPv4 address
// (`known` as above) and `other(piece)` for every other piece, its LF included, in the order of
// the text.
template <typename Address, typename Other>
void for_each_list_piece(std::string_view text, Address&& address, Other&& other) {
    const std::size_t size = text.size();
    for (std::size_t start = 0; start < size;) {
        // Most lines are one address: it is read first, and its end must end the line.
        std::uint32_t value = 0;
        const std::string_view rest = text.substr(start);
        const std::size_t length = read_canonical_ipv4(rest, value);
        if (length != 0) {
            std::size_t after = length;  // where the line's LF is (or the text ends)
            if (after < rest.size() && rest[after] == '\r') ++after;
            if (after == rest.size() || rest[after] == '\n') {
                address(rest.substr(0, length), KNOWN_IPV4 | value);
                start += after + (after < rest.size() ? 1 : 0);
                continue;
            }
        }
        const std::size_t lf = text.find('\n', start);
        const std::size_t end = lf == std::string_view::npos ? size : lf + 1;
        other(text.substr(start, end - start));
        start = end;
    }
}

}  // namespace tarvelin
