// The search tree walk against libmaxminddb's own lookup: for every test database (each record
// size, IPv4 and IPv6 trees, damaged trees) and thousands of addresses, both find the same
// entry offset and network bits, or both find nothing.
#include "geo/search_tree.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <maxminddb.h>
#include <netinet/in.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "common/address.h"
#include "geo_test_support.h"

namespace tarvelin {
namespace {

using geo_detail::SearchTree;
using geo_test::custom_db;
using geo_test::mmdb;

// Random addresses of both families, the edges of the address space, IPv4-mapped forms and
// the first and last address of many networks, so that every depth of the trees is met.
std::vector<IpAddress> sample_addresses() {
    std::vector<IpAddress> out;
    std::mt19937 rng(99);
    const auto add = [&out](const std::string& text) {
        const auto a = parse_ip_address(text);
        ASSERT_TRUE(a.has_value()) << text;
        out.push_back(*a);
    };
    for (const char* text : {"0.0.0.0", "255.255.255.255", "::", "::1", "::ffff:1.1.1.1",
                             "ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff", "1.1.1.1", "1.1.1.16",
                             "1.1.1.32", "81.2.69.160", "2001:218::1", "2001::"}) {
        add(text);
    }
    for (int i = 0; i < 6000; ++i) {
        IpAddress v4;
        v4.v4 = true;
        for (int b = 0; b < 4; ++b) v4.bytes[b] = static_cast<std::uint8_t>(rng());
        out.push_back(v4);
        IpAddress v6;
        v6.v4 = false;
        for (auto& byte : v6.bytes) byte = static_cast<std::uint8_t>(rng());
        if (i % 3 == 0) v6.bytes[0] = 0x20, v6.bytes[1] = 0x01;  // where the test networks are
        if (i % 5 == 0) {
            // IPv4-mapped and IPv4-compatible forms of the IPv4 address.
            std::memset(v6.bytes.data(), 0, 12);
            if (i % 2 == 0) v6.bytes[10] = v6.bytes[11] = 0xFF;
            std::memcpy(v6.bytes.data() + 12, v4.bytes.data(), 4);
        }
        out.push_back(v6);
    }
    return out;
}

struct Expected {
    SearchTree::Outcome outcome;
    std::uint32_t offset = 0;
    int netmask = 0;
};

Expected libmaxminddb_lookup(const MMDB_s& db, const IpAddress& address) {
    sockaddr_in v4{};
    sockaddr_in6 v6{};
    const sockaddr* target = nullptr;
    if (address.v4) {
        v4.sin_family = AF_INET;
        std::memcpy(&v4.sin_addr, address.bytes.data(), 4);
        target = reinterpret_cast<const sockaddr*>(&v4);
    } else {
        v6.sin6_family = AF_INET6;
        std::memcpy(&v6.sin6_addr, address.bytes.data(), 16);
        target = reinterpret_cast<const sockaddr*>(&v6);
    }
    int error = MMDB_SUCCESS;
    const MMDB_lookup_result_s r = MMDB_lookup_sockaddr(&db, target, &error);
    if (error == MMDB_IPV6_LOOKUP_IN_IPV4_DATABASE_ERROR) {
        return {SearchTree::Outcome::Ipv6InIpv4Database};
    }
    if (error == MMDB_CORRUPT_SEARCH_TREE_ERROR) return {SearchTree::Outcome::Corrupt};
    EXPECT_EQ(error, MMDB_SUCCESS);
    if (!r.found_entry) return {SearchTree::Outcome::NotFound, 0, r.netmask};
    // A record into the 16 bytes before the data gives an offset that wraps around, and the
    // damage shows only when the data is read; the walk reports it at once.
    if (r.entry.offset >= db.data_section_size) return {SearchTree::Outcome::Corrupt};
    return {SearchTree::Outcome::Found, r.entry.offset, r.netmask};
}

class SearchTreeAgainstLibmaxminddb : public testing::TestWithParam<std::string> {};

TEST_P(SearchTreeAgainstLibmaxminddb, FindsTheSameEntriesAndNetworks) {
    const std::string& name = GetParam();
    const std::string path = name[0] == '+' ? custom_db(name.substr(1)) : mmdb(name);
    MMDB_s db{};
    ASSERT_EQ(MMDB_open(path.c_str(), MMDB_MODE_MMAP, &db), MMDB_SUCCESS) << path;
    const std::unique_ptr<MMDB_s, void (*)(MMDB_s*)> closer(&db, MMDB_close);
    const SearchTree tree(db.file_content, db.metadata.node_count, db.metadata.record_size,
                          db.metadata.ip_version, db.data_section_size);
    int found = 0;
    int not_found = 0;
    for (const IpAddress& address : sample_addresses()) {
        const Expected want = libmaxminddb_lookup(db, address);
        const SearchTree::Result got = tree.find(address);
        SCOPED_TRACE(address.canonical());
        ASSERT_EQ(got.outcome, want.outcome);
        if (want.outcome == SearchTree::Outcome::Found) {
            EXPECT_EQ(got.offset, want.offset);
            ++found;
        }
        if (want.outcome == SearchTree::Outcome::NotFound) ++not_found;
        if (want.outcome == SearchTree::Outcome::Found ||
            want.outcome == SearchTree::Outcome::NotFound) {
            ASSERT_EQ(got.netmask, want.netmask);
        }
    }
    // Each tree answers some addresses and leaves others out, so both paths were walked.
    EXPECT_GT(found, 0);
    EXPECT_GT(not_found, 0);
}

// Shared test databases by name; '+' marks one that write_test_databases.pl writes.
INSTANTIATE_TEST_SUITE_P(
    , SearchTreeAgainstLibmaxminddb,
    testing::Values("GeoLite2-City-Test.mmdb", "GeoIP2-City-Test.mmdb", "GeoLite2-ASN-Test.mmdb",
                    "GeoLite2-Country-Test.mmdb", "MaxMind-DB-test-ipv4-24.mmdb",
                    "MaxMind-DB-test-mixed-24.mmdb", "MaxMind-DB-test-decoder.mmdb",
                    "MaxMind-DB-test-broken-pointers-24.mmdb",
                    "MaxMind-DB-test-broken-search-tree-24.mmdb", "+tree-v4-24.mmdb",
                    "+tree-v4-28.mmdb", "+tree-v4-32.mmdb", "+tree-v6-24.mmdb", "+tree-v6-28.mmdb",
                    "+tree-v6-32.mmdb"));

}  // namespace
}  // namespace tarvelin
