// The addresses that lookup and batch read, from a list or from standard input alike: lines
// split at every Unicode line break, a byte-order mark at the very start dropped, each line
// trimmed; blank lines and lines starting with '#' skipped; a comment after the address
// ("38.108.80.30 # office", the '#' after white space) cut off. With expansion a line may also
// be a network ("1.2.3.0/24", "2001:db8::/120") or a range ("1.2.3.0 - 1.2.3.255"), turned into
// every address it holds, in order, at most EXPAND_LIMIT of them per line and at most a total
// (EXPAND_TOTAL_LIMIT unless set) over all lines.
// address_lines and expand_line are pure; collect_addresses names every refused line on
// standard error. Thread-safe.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/list_pieces.h"

namespace tarvelin::cli {

inline constexpr std::size_t EXPAND_LIMIT = 65536;
inline constexpr std::size_t EXPAND_TOTAL_LIMIT = 1048576;
// collect_addresses names at most this many refused lines, then counts the others.
inline constexpr std::size_t SHOWN_REFUSED_LINES = 20;

struct AddressLine {
    std::size_t number = 0;  // 1-based line number in the text
    std::string text;        // trimmed, without its comment
};

std::vector<AddressLine> address_lines(std::string_view text);

// A network or range and what it holds.
struct Expansion {
    std::vector<std::string> addresses;  // canonical texts, when ok
    std::string error;                   // why the line cannot be expanded; empty when ok
};

// nullopt when the text is neither a network nor a range (an address, or no address at all).
// With `expand` false a network or range is reported as an error that names --expand.
std::optional<Expansion> expand_line(std::string_view text, bool expand);

// The addresses asked for by `lines`: each address with its canonical text, each network or
// range expanded when `expand` is set. The first SHOWN_REFUSED_LINES lines that give no address
// are named on standard error, "{where}Invalid IP: {s}" or "{where}{why}", where `where` is
// "{name}:{line}: " for a named input and nothing for an empty name; more are counted in one
// last line, "{name}: {n} more lines without a valid address (only the first 20 are named)".
struct AskedAddress {
    std::string text;  // as given (an expanded address: its canonical text)
    std::string ip;    // canonical
};

struct AskedAddresses {
    std::vector<AskedAddress> valid;
    std::size_t asked = 0;     // addresses asked for, the refused lines counted as one each
    bool any_refused = false;  // some line gave no address
    std::size_t expanded = 0;  // addresses from networks and ranges, those before included
};

// A network or range that would take the expanded addresses past `expand_total` is refused
// with its reason; `expanded_before` addresses of earlier lines (read earlier) count too.
AskedAddresses collect_addresses(const std::vector<AddressLine>& lines, const std::string& name,
                                 bool expand, std::size_t expand_total = EXPAND_TOTAL_LIMIT,
                                 std::size_t expanded_before = 0);

// The canonical addresses of a list, without the lines as given (what a long list keeps).
struct ListAddresses {
    std::vector<std::string> ips;
    std::vector<KnownIpv4> ipv4;  // one per address, as for_each_list_piece knew it
    std::size_t asked = 0;        // as AskedAddresses
    bool any_refused = false;     // as AskedAddresses
    std::size_t expanded = 0;     // as AskedAddresses
};

// The canonical addresses of collect_addresses(address_lines(text), name, expand,
// expand_total), with the same counts and the same messages in the same order, the lines read
// on up to `jobs` threads: the text is cut into blocks at line feeds, each block's lines are
// split, trimmed and checked on a thread, and the lines that are not one plain address
// (networks, ranges, refused lines) are then judged in order on the calling thread. A line that
// is an IPv4 address in its canonical text and nothing else is taken as it stands.
ListAddresses collect_list_addresses(std::string_view text, const std::string& name, bool expand,
                                     std::size_t expand_total, unsigned jobs);

}  // namespace tarvelin::cli
