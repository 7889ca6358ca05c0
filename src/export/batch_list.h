// The address list of a batch run: the text of the input area (or a list file) split at every
// Unicode line break; each line trimmed; empty lines and lines starting with '#' skipped;
// every other line validated with clean-up (brackets, IPv4 port). Invalid lines are skipped;
// read_batch_list also tells how many and which. Repeats stay. A byte-order mark at the very
// start of the text is not part of the first line. Pure; thread-safe.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "common/list_pieces.h"

namespace tarvelin {

inline constexpr std::size_t KEPT_SKIPPED_LINES = 5;

struct BatchList {
    std::vector<std::string> ips;            // canonical, in the list's order
    std::vector<KnownIpv4> ipv4;             // one per address, as the reader knew it
    std::size_t skipped = 0;                 // lines that hold no valid address
    std::vector<std::string> first_skipped;  // the first KEPT_SKIPPED_LINES of them, trimmed
};

BatchList read_batch_list(std::string_view text);

// The addresses of read_batch_list.
std::vector<std::string> parse_batch_list(std::string_view text);

}  // namespace tarvelin
