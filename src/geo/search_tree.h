// The search tree of a MaxMind DB file (private to the geo library): finds the entry that holds
// an address.
//
// The tree is a binary trie over the address bits: node_count nodes of two records each, the
// left one taken for a 0 bit; a record below node_count is the next node, node_count itself
// means "no entry", and a larger value points into the data section. IPv4 addresses in a tree
// built for IPv6 sit under the 96 leading zero bits of the IPv4-compatible form.
//
// A lookup is a chain of dependent memory reads, one per bit, and the nodes near the root are
// read by every lookup. The first 16 bits of IPv4 addresses are therefore resolved once at
// construction into a table (64 Ki entries, 512 KiB), so an IPv4 lookup starts 16 levels down.
//
// The caller guarantees that `tree` holds node_count whole nodes of `record_bits` 24, 28 or 32
// (the reader that opened the file checked this); every record value is checked before it is
// followed, so a damaged tree gives Corrupt, never a read outside the tree. Immutable after
// construction and thread-safe.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "common/address.h"

namespace tarvelin::geo_detail {

class SearchTree {
  public:
    enum class Outcome {
        Found,               // `offset` is the entry's offset in the data section
        NotFound,            // the tree holds no entry for the address
        Ipv6InIpv4Database,  // an IPv6 address asked of a tree that has only IPv4
        Corrupt,             // a record points past the data section
    };

    struct Result {
        Outcome outcome = Outcome::NotFound;
        std::uint32_t offset = 0;
        // The bits taken from the root to the end of the walk: an IPv4 address in a tree built
        // for IPv6 counts the 96 leading zero bits too.
        int netmask = 0;
    };

    SearchTree(const std::uint8_t* tree, std::uint32_t node_count, int record_bits, int ip_version,
               std::uint32_t data_section_size);

    Result find(const IpAddress& address) const;

    std::uint32_t node_count() const { return _node_count; }

    // Whether any IPv4 address has an entry: in an IPv6 tree, whether anything hangs below
    // the 96 zero bits.
    bool holds_ipv4() const;

    // Whether an IPv6 address outside the IPv4 part has an entry of its own. Links back into
    // the IPv4 part (::ffff:0:0/96 and the like) do not count. A tree larger than `max_nodes`
    // nodes is taken to hold IPv6 when none was found within them.
    bool holds_ipv6(std::size_t max_nodes) const;

    // The data offsets of up to `max_entries` distinct entries, found by a walk over at most
    // `max_nodes` nodes from the root; records that point outside the data are skipped.
    std::vector<std::uint32_t> sample_entries(std::size_t max_entries, std::size_t max_nodes) const;

    // One network of the tree, as a lookup meets it. `first` is its first address (IPv4: the
    // first four bytes) and `prefix` the bits that it fixes within the family.
    //   Answer: every address of the network gets `result` from find().
    //   Ipv4Part: ::/96 of an IPv6 tree, where find() answers as for the IPv4 address of the
    //     last 32 bits (the IPv4 networks give those answers).
    //   Ipv4Alias: a link from elsewhere in the IPv6 tree to the node where the IPv4 part
    //     starts; find() answers as for the IPv4 address of the 32 bits after `prefix`, with
    //     the netmask of that answer less 96 plus `prefix`. Only given where this holds for
    //     every address: the IPv4 part ends within 32 bits everywhere.
    struct Network {
        enum class Kind { Answer, Ipv4Part, Ipv4Alias };
        Kind kind = Kind::Answer;
        std::array<std::uint8_t, 16> first{};
        int prefix = 0;
        Result result;
    };

    // Calls `ipv4` for every IPv4 network, then `ipv6` for every IPv6 network (an IPv6 tree
    // only), each in address order; together they cover every address of the family once.
    // False, after calling for some, when there are more than `max_networks`: a tree whose
    // nodes are shared by several parents.
    template <typename V4, typename V6>
    bool networks(std::size_t max_networks, V4&& ipv4, V6&& ipv6) const;

  private:
    // Where a walk stands: a node (below node_count) or a final record, after `depth` bits.
    struct Step {
        std::uint32_t value = 0;
        std::uint32_t depth = 0;
    };

    std::uint32_t record(std::uint32_t node, unsigned bit) const;
    // Follows bits [first_bit, end_bit) of `bytes` from `from` while it stands on a node.
    Step walk(Step from, const std::uint8_t* bytes, int first_bit, int end_bit) const;
    Result finish(Step at) const;
    void fill_ipv4_table(Step at, std::uint32_t prefix, int bits);

    const std::uint8_t* _tree;
    std::uint32_t _node_count;
    int _record_bits;
    int _ip_version;
    std::uint32_t _data_section_size;
    // The first 16 bits of every IPv4 address, resolved from the IPv4 start node.
    std::vector<Step> _ipv4_table;
    // Where the IPv4 addresses start: the root, or the place 96 zero bits down.
    Step _ipv4_start;
};

template <typename V4, typename V6>
bool SearchTree::networks(std::size_t max_networks, V4&& ipv4, V6&& ipv6) const {
    struct Pending {
        Step at;
        std::array<std::uint8_t, 16> first;
        int prefix;  // bits taken from the start of the walk
        bool zero_path;
    };
    std::size_t emitted = 0;
    std::vector<Pending> pending;
    const auto push_children = [&](const Pending& p) {
        // The one bit last, so that the zero side comes out first.
        for (const unsigned bit : {1u, 0u}) {
            Pending next = p;
            next.at = Step{record(p.at.value, bit), p.at.depth + 1};
            if (bit != 0)
                next.first[p.prefix >> 3] |= static_cast<std::uint8_t>(0x80u >> (p.prefix & 7));
            next.prefix = p.prefix + 1;
            next.zero_path = p.zero_path && bit == 0;
            pending.push_back(next);
        }
    };

    // The IPv4 part, from where IPv4 addresses start, 32 bits deep at most.
    bool ipv4_clean = true;
    pending.push_back({_ipv4_start, {}, 0, false});
    while (!pending.empty()) {
        const Pending p = pending.back();
        pending.pop_back();
        if (p.at.value < _node_count && p.prefix < 32) {
            push_children(p);
            continue;
        }
        if (++emitted > max_networks) return false;
        if (p.at.value < _node_count) ipv4_clean = false;
        Network n;
        n.first = p.first;
        n.prefix = p.prefix;
        n.result = finish(p.at);
        ipv4(n);
    }
    if (_ip_version != 6) return true;

    const bool ipv4_node = _ipv4_start.depth == 96 && _ipv4_start.value < _node_count;
    pending.push_back({Step{}, {}, 0, true});
    while (!pending.empty()) {
        const Pending p = pending.back();
        pending.pop_back();
        Network n;
        n.first = p.first;
        n.prefix = p.prefix;
        if (p.at.value < _node_count && p.zero_path && p.prefix == 96) {
            n.kind = Network::Kind::Ipv4Part;
        } else if (ipv4_node && p.at.value == _ipv4_start.value && p.prefix <= 96 &&
                   (ipv4_clean || p.prefix == 96)) {
            n.kind = Network::Kind::Ipv4Alias;
        } else if (p.at.value < _node_count && p.prefix < 128) {
            push_children(p);
            continue;
        } else {
            n.result = finish(p.at);
        }
        if (++emitted > max_networks) return false;
        ipv6(n);
    }
    return true;
}

}  // namespace tarvelin::geo_detail
