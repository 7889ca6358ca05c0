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

}  // namespace tarvelin::geo_detail
