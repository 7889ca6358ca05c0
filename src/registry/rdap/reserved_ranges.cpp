#include "registry/rdap/reserved_ranges.h"

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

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

// A block's prefix as bytes, read once from its text: every address of a list is checked.
struct BlockPrefix {
    IpAddress prefix;
    std::size_t length = 0;  // in bits
};

const std::vector<BlockPrefix>& block_prefixes() {
    static const std::vector<BlockPrefix> prefixes = [] {
        std::vector<BlockPrefix> out;
        for (const SpecialBlock& block : BLOCKS) {
            const std::string_view cidr = block.cidr;
            const auto slash = cidr.find('/');
            out.push_back(
                {*parse_ip_address(cidr.substr(0, slash)),
                 static_cast<std::size_t>(std::stoi(std::string(cidr.substr(slash + 1))))});
        }
        return out;
    }();
    return prefixes;
}

bool prefix_holds(const BlockPrefix& block, const IpAddress& address) {
    if (block.prefix.v4 != address.v4) return false;
    const std::size_t whole = block.length / 8;
    for (std::size_t i = 0; i < whole; ++i) {
        if (block.prefix.bytes[i] != address.bytes[i]) return false;
    }
    const std::size_t rest = block.length % 8;
    if (rest == 0) return true;
    const auto mask = static_cast<std::uint8_t>(0xFFu << (8 - rest));
    return (block.prefix.bytes[whole] & mask) == (address.bytes[whole] & mask);
}

// The blocks that may hold an address, by its family and leading byte, in the order of BLOCKS:
// most addresses of a list lead with a byte that no block starts with, and are done at once.
struct BlockIndex {
    std::array<std::vector<std::uint8_t>, 256> by_byte[2];  // [0]: IPv4, [1]: IPv6
};

const BlockIndex& block_index() {
    static const BlockIndex index = [] {
        BlockIndex out;
        const std::vector<BlockPrefix>& prefixes = block_prefixes();
        for (std::size_t i = 0; i < prefixes.size(); ++i) {
            const BlockPrefix& block = prefixes[i];
            // A prefix under 8 bits leaves the low bits of the leading byte free.
            const unsigned free_bits = block.length >= 8 ? 0 : 8 - block.length;
            const unsigned first = block.prefix.bytes[0] & (0xFFu << free_bits) & 0xFFu;
            for (unsigned b = first; b < first + (1u << free_bits); ++b) {
                out.by_byte[block.prefix.v4 ? 0 : 1][b].push_back(static_cast<std::uint8_t>(i));
            }
        }
        return out;
    }();
    return index;
}

}  // namespace

std::span<const SpecialBlock> special_purpose_blocks() {
    return BLOCKS;
}

std::optional<SpecialBlock> special_purpose_block(const IpAddress& address) {
    const auto v4 = mapped_ipv4(address);
    const IpAddress& a = v4 ? *v4 : address;
    const std::vector<BlockPrefix>& prefixes = block_prefixes();
    for (const std::uint8_t i : block_index().by_byte[a.v4 ? 0 : 1][a.bytes[0]]) {
        if (prefix_holds(prefixes[i], a)) return BLOCKS[i];
    }
    return std::nullopt;
}

std::string special_purpose_text(const SpecialBlock& block) {
    return std::string("special-purpose address: ") + block.cidr + " (" + block.name +
           ", RFC 6890); no regional registry holds it, nothing was sent";
}

}  // namespace tarvelin::rdap
