#include "geo/search_tree.h"

#include <algorithm>
#include <array>
#include <cstddef>

namespace tarvelin::geo_detail {
namespace {

constexpr int IPV4_TABLE_BITS = 16;

std::uint32_t big_endian(const std::uint8_t* p, int bytes) {
    std::uint32_t value = 0;
    for (int i = 0; i < bytes; ++i) value = (value << 8) | p[i];
    return value;
}

unsigned bit_at(const std::uint8_t* bytes, int i) {
    return (bytes[i >> 3] >> (7 - (i & 7))) & 1u;
}

}  // namespace

SearchTree::SearchTree(const std::uint8_t* tree, std::uint32_t node_count, int record_bits,
                       int ip_version, std::uint32_t data_section_size)
    : _tree(tree),
      _node_count(node_count),
      _record_bits(record_bits),
      _ip_version(ip_version),
      _data_section_size(data_section_size) {
    // IPv4 addresses start at the root of an IPv4 tree, and 96 zero bits down in an IPv6 one.
    if (_ip_version == 6) {
        constexpr std::array<std::uint8_t, 12> zeros{};
        _ipv4_start = walk(_ipv4_start, zeros.data(), 0, 96);
    }
    _ipv4_table.resize(std::size_t{1} << IPV4_TABLE_BITS);
    fill_ipv4_table(_ipv4_start, 0, 0);
}

std::uint32_t SearchTree::record(std::uint32_t node, unsigned bit) const {
    // A node holds its two records side by side, big-endian; with 28 bits the middle byte
    // carries the high nibble of each.
    const std::uint8_t* p = _tree + std::size_t{node} * static_cast<std::size_t>(_record_bits / 4);
    switch (_record_bits) {
        case 24:
            return big_endian(p + bit * 3, 3);
        case 28:
            return bit == 0 ? ((p[3] & 0xF0u) << 20) | big_endian(p, 3)
                            : ((p[3] & 0x0Fu) << 24) | big_endian(p + 4, 3);
        default:
            return big_endian(p + bit * 4, 4);
    }
}

SearchTree::Step SearchTree::walk(Step at, const std::uint8_t* bytes, int first_bit,
                                  int end_bit) const {
    for (int i = first_bit; i < end_bit && at.value < _node_count; ++i) {
        at.value = record(at.value, bit_at(bytes, i));
        ++at.depth;
    }
    return at;
}

void SearchTree::fill_ipv4_table(Step at, std::uint32_t prefix, int bits) {
    if (bits == IPV4_TABLE_BITS || at.value >= _node_count) {
        // Every address under this prefix reaches the same place.
        const std::size_t first = std::size_t{prefix} << (IPV4_TABLE_BITS - bits);
        const std::size_t count = std::size_t{1} << (IPV4_TABLE_BITS - bits);
        std::fill_n(_ipv4_table.begin() + static_cast<std::ptrdiff_t>(first), count, at);
        return;
    }
    for (const unsigned bit : {0u, 1u}) {
        fill_ipv4_table(Step{record(at.value, bit), at.depth + 1}, (prefix << 1) | bit, bits + 1);
    }
}

SearchTree::Result SearchTree::find(const IpAddress& address) const {
    const std::uint8_t* bytes = address.bytes.data();
    if (address.v4) {
        Step at = _ipv4_table[(std::size_t{bytes[0]} << 8) | bytes[1]];
        if (at.value < _node_count) at = walk(at, bytes, IPV4_TABLE_BITS, 32);
        return finish(at);
    }
    if (_ip_version == 4) return {Outcome::Ipv6InIpv4Database, 0, 0};
    return finish(walk(Step{}, bytes, 0, 128));
}

bool SearchTree::holds_ipv4() const {
    // Fewer than 96 bits deep means the walk left the zero path at a final record.
    return _ipv4_start.value != _node_count && (_ip_version == 4 || _ipv4_start.depth == 96);
}

bool SearchTree::holds_ipv6(std::size_t max_nodes) const {
    if (_ip_version != 6) return false;
    // Depth-first over the nodes. The zero path down to the IPv4 part is followed but what
    // ends on it is IPv4 (or ::/n) data; a link back to the IPv4 start node is an alias.
    const bool ipv4_node = _ipv4_start.depth == 96 && _ipv4_start.value < _node_count;
    struct Pending {
        Step at;
        bool zero_path;
    };
    std::vector<Pending> pending{{Step{}, true}};
    std::size_t visited = 0;
    while (!pending.empty()) {
        const Pending p = pending.back();
        pending.pop_back();
        if (++visited > max_nodes) return true;
        for (const unsigned bit : {0u, 1u}) {
            const Step next{record(p.at.value, bit), p.at.depth + 1};
            const bool zero_path = p.zero_path && bit == 0;
            if (next.value == _node_count) continue;
            if (zero_path && next.depth >= 96) continue;  // the IPv4 part
            if (next.value > _node_count) {
                if (zero_path) continue;
                return true;
            }
            if (ipv4_node && next.value == _ipv4_start.value) continue;
            if (next.depth < 128) pending.push_back({next, zero_path});
        }
    }
    return false;
}

std::vector<std::uint32_t> SearchTree::sample_entries(std::size_t max_entries,
                                                      std::size_t max_nodes) const {
    std::vector<std::uint32_t> found;
    std::vector<Step> pending{Step{}};
    std::size_t visited = 0;
    while (!pending.empty() && found.size() < max_entries && visited < max_nodes) {
        const Step at = pending.back();
        pending.pop_back();
        ++visited;
        for (const unsigned bit : {1u, 0u}) {
            const Step next{record(at.value, bit), at.depth + 1};
            if (next.value < _node_count) {
                if (next.depth < 128) pending.push_back(next);
                continue;
            }
            const Result r = finish(next);
            if (r.outcome == Outcome::Found &&
                std::find(found.begin(), found.end(), r.offset) == found.end()) {
                found.push_back(r.offset);
            }
        }
    }
    return found;
}

SearchTree::Result SearchTree::finish(Step at) const {
    const int netmask = static_cast<int>(at.depth);
    if (at.value == _node_count) return {Outcome::NotFound, 0, netmask};
    // Data records count from node_count + 16: the 16 bytes between the tree and the data
    // section are a separator. A node after the last bit, or a record into the separator or
    // past the data, is damage.
    const std::uint64_t beyond = std::uint64_t{at.value} - _node_count;
    if (at.value < _node_count || beyond < 16 || beyond - 16 >= _data_section_size) {
        return {Outcome::Corrupt, 0, netmask};
    }
    return {Outcome::Found, static_cast<std::uint32_t>(beyond - 16), netmask};
}

}  // namespace tarvelin::geo_detail
