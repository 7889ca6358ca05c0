/*
 * Matches an address against a fixed table of CIDR blocks and words the answer for a match. The
 * lookup first reduces an IPv4-mapped IPv6 address to its IPv4 form, then returns a copy of the
 * first block that holds it. The texts are string literals, so a returned block stays valid for
 * the whole run.
 */
#include "registry/rdap/reserved_ranges.h"

#include "registry/rdap/ip_range.h"

namespace tarvelin::rdap {
namespace {

// Blocks that are not globally reachable or not registered to anyone. Globally reachable
// special-purpose blocks (6to4 relays, AS112, Teredo) are left to the registries.
constexpr SpecialBlock BLOCKS[] = {
    {"0.0.0.0/8", "This network"},
    {"10.0.0.0/8", "Private-Use"},
    {"100.64.0.0/10", "Shared Address Space"},
    {"127.0.0.0/8", "Loopback"},
    {"169.254.0.0/16", "Link Local"},
    {"172.16.0.0/12", "Private-Use"},
    {"192.0.0.0/24", "IETF Protocol Assignments"},
    {"192.0.2.0/24", "Documentation (TEST-NET-1)"},
    {"192.168.0.0/16", "Private-Use"},
    {"198.18.0.0/15", "Benchmarking"},
    {"198.51.100.0/24", "Documentation (TEST-NET-2)"},
    {"203.0.113.0/24", "Documentation (TEST-NET-3)"},
    {"224.0.0.0/4", "Multicast"},
    {"240.0.0.0/4", "Reserved"},
    {"::/128", "Unspecified Address"},
    {"::1/128", "Loopback Address"},
    {"100::/64", "Discard-Only Address Block"},
    {"2001:db8::/32", "Documentation"},
    {"fc00::/7", "Unique-Local"},
    {"fe80::/10", "Link-Local Unicast"},
    {"ff00::/8", "Multicast"},
};

}  // namespace

std::optional<SpecialBlock> special_purpose_block(const IpAddress& address) {
    const auto v4 = mapped_ipv4(address);
    const IpAddress& a = v4 ? *v4 : address;
    for (const SpecialBlock& block : BLOCKS) {
        // The blocks do not overlap, so their order does not matter; a row nested in another would
        // have to stand before it.
        if (cidr_contains(block.cidr, a)) return block;
    }
    return std::nullopt;
}

std::string special_purpose_text(const SpecialBlock& block) {
    return std::string("special-purpose address: ") + block.cidr + " (" + block.name +
           ", RFC 6890); no regional registry holds it, nothing was sent";
}

}  // namespace tarvelin::rdap
