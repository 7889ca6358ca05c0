// Address ranges as registries write them, and the CIDR blocks that cover a range.
//
// Registries do not all write addresses in canonical form: zero-padded IPv4 octets
// (074.125.000.000), upper-case uncompressed IPv6, or a prefix length glued to a single
// address (62.239.237.0/32). parse_registry_address accepts those forms and nothing else that
// the strict address grammar refuses. Pure functions; any bytes in, never out of bounds.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/address.h"
#include "common/value_tree.h"

namespace tarvelin::rdap {

// The address in a registry's text, or nullopt. A zone is refused: no registry range has one.
std::optional<IpAddress> parse_registry_address(std::string_view text);

// An inclusive range of addresses of one family, start at or below end.
struct AddressRange {
    IpAddress start;
    IpAddress end;

    bool holds(const IpAddress& address) const {
        return start.v4 == address.v4 && start.bytes <= address.bytes && address.bytes <= end.bytes;
    }
};

// The range a decoded network names (its start_address and end_address members), or nullopt
// when it names none, the two are of different families, or the end lies below the start.
std::optional<AddressRange> network_range(const ValueTree& network);

// The CIDR blocks, in address order, that cover start..end exactly ("13.64.0.0/11", ...).
// Empty when the two are of different families or start lies above end.
std::vector<std::string> range_to_cidrs(const IpAddress& start, const IpAddress& end);

// "prefix/length" in canonical form, or nullopt when the prefix is not an address, the length
// is out of range for its family, or host bits are set.
std::optional<std::string> cidr_text(std::string_view prefix, long long length);

// True when `address` lies in the block "prefix/length" (both of one family).
bool cidr_contains(std::string_view cidr, const IpAddress& address);

}  // namespace tarvelin::rdap
