/*
 * Collects database paths and probe addresses for tests. A file's search tree is walked depth
 * first from node 0 with an explicit stack, carrying the address bits chosen so far and their
 * depth. Each branch that ends gives its first and last address as text, and IPv4 ones are written
 * in mapped form too. A fixed set of addresses follows after the walk.
 */
#include "geo/network_walk.h"

#include <maxminddb.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <filesystem>

#include "common/address.h"
#include "geo/geo_test_support.h"

namespace tarvelin::geo_test {
namespace {

std::string address_text(const std::array<std::uint8_t, 16>& bytes, bool v4) {
    IpAddress a;
    a.v4 = v4;
    a.bytes = bytes;
    if (v4) {
        std::fill(a.bytes.begin() + 4, a.bytes.end(), 0);
    }
    return a.canonical();
}

}  // namespace

std::vector<std::string> test_databases() {
    std::vector<std::string> out;
    for (const std::string& dir : {mmdb(""), custom_db_dir()}) {
        for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
            if (entry.path().extension() == ".mmdb") out.push_back(entry.path().string());
        }
    }
    // Directory iteration has no specified order, so sorting keeps the list the same from run to
    // run.
    std::sort(out.begin(), out.end());
    return out;
}

std::vector<std::string> network_addresses(const std::string& path, std::size_t limit) {
    std::vector<std::string> out;
    MMDB_s mmdb{};
    // A file that does not open gives an empty list, without even the fixed addresses.
    if (MMDB_open(path.c_str(), MMDB_MODE_MMAP, &mmdb) != MMDB_SUCCESS) return out;
    const int bits = mmdb.metadata.ip_version == 6 ? 128 : 32;
    struct Pending {
        std::uint32_t node;
        std::array<std::uint8_t, 16> first;
        int depth;
    };
    std::vector<Pending> pending{{0, {}, 0}};
    std::size_t networks = 0;
    const auto emit = [&](const std::array<std::uint8_t, 16>& first, int depth) {
        std::array<std::uint8_t, 16> last = first;
        for (int i = depth; i < bits; ++i)
            last[i >> 3] |= static_cast<std::uint8_t>(0x80u >> (i & 7));
        for (const auto& a : {first, last}) {
            if (bits == 32) {
                const std::string v4 = address_text(a, true);
                out.push_back(v4);
                out.push_back("::ffff:" + v4);
            } else {
                out.push_back(address_text(a, false));
                // Tested for each end separately, since a network wider than /96 can start at ::
                // and end outside the IPv4 range.
                const bool compatible =
                    std::all_of(a.begin(), a.begin() + 12, [](std::uint8_t b) { return b == 0; });
                if (compatible) {
                    std::array<std::uint8_t, 16> v4{};
                    std::copy_n(a.begin() + 12, 4, v4.begin());
                    out.push_back(address_text(v4, true));
                    out.push_back("::ffff:" + address_text(v4, true));
                }
            }
        }
    };
    while (!pending.empty() && networks < limit) {
        const Pending p = pending.back();
        pending.pop_back();
        MMDB_search_node_s node{};
        // An unreadable node counts as a network at its own depth, so a damaged tree still yields
        // addresses there.
        if (MMDB_read_node(&mmdb, p.node, &node) != MMDB_SUCCESS) {
            ++networks;
            emit(p.first, p.depth);
            continue;
        }
        for (const int bit : {1, 0}) {
            std::array<std::uint8_t, 16> first = p.first;
            if (bit) first[p.depth >> 3] |= static_cast<std::uint8_t>(0x80u >> (p.depth & 7));
            const std::uint8_t type = bit ? node.right_record_type : node.left_record_type;
            const std::uint64_t record = bit ? node.right_record : node.left_record;
            // The depth bound ends branches that loop back in a damaged tree and keeps the bit
            // index inside the 16 bytes. Empty, data and invalid records all count as networks.
            if (type == MMDB_RECORD_TYPE_SEARCH_NODE && p.depth + 1 < bits) {
                pending.push_back({static_cast<std::uint32_t>(record), first, p.depth + 1});
            } else {
                ++networks;
                emit(first, p.depth + 1);
            }
        }
    }
    MMDB_close(&mmdb);
    // A few addresses every tree is asked for, whatever it holds.
    for (const char* ip :
         {"0.0.0.0", "255.255.255.255", "::", "::1", "ffff:ffff::", "2001:db8::1",
          "2002:102:304::", "2001:0:102:304::", "::ffff:1.2.3.4", "::1.2.3.4", "fe80::1%eth0"}) {
        out.push_back(ip);
    }
    return out;
}

}  // namespace tarvelin::geo_test
