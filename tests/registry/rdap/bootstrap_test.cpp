/*
 * Checks the table that maps address blocks to regional registries, and the lookup that uses it,
 * against captured copies of IANA's IPv4 and IPv6 bootstrap files. The first test turns file and
 * table into sets of prefix and registry pairs, then sends an address from each block through
 * parse_registry_address() and bootstrap_registry(). The other tests try addresses that belong to
 * no registry and a few fixed addresses whose registry is known.
 */
#include "registry/rdap/bootstrap.h"

#include <gtest/gtest.h>

#include <set>

#include "common/value_tree.h"
#include "registry/rdap/ip_range.h"
#include "registry/rdap/testdata.h"

namespace tarvelin::rdap {
namespace {

using tarvelin::testing::rdap_testdata;
using tarvelin::testing::read_bytes;

// The IANA file names a service by its URLs, the table by a short name, so this maps one to the
// other. An unknown host gives "?", which equals no registry name here and so makes the comparison
// fail visibly.
std::string registry_of(const std::string& url) {
    if (url.find("arin.net") != std::string::npos) return "arin";
    if (url.find("ripe.net") != std::string::npos) return "ripencc";
    if (url.find("apnic.net") != std::string::npos) return "apnic";
    if (url.find("lacnic.net") != std::string::npos) return "lacnic";
    if (url.find("afrinic.net") != std::string::npos) return "afrinic";
    return "?";
}

// The built-in table holds exactly IANA's blocks, each with the registry IANA names.
TEST(RdapBootstrap, BuiltInTableMatchesIanaFiles) {
    for (const bool v4 : {true, false}) {
        const std::string file =
            v4 ? "rdap/bootstrap/iana-ipv4.json" : "rdap/bootstrap/iana-ipv6.json";
        const ValueTree iana = ValueTree::parse(read_bytes(rdap_testdata(file)));
        // Sets make the order of the entries irrelevant, so the table may be sorted differently
        // from the file.
        std::set<std::pair<std::string, std::string>> expected;
        for (const auto& service : iana["services"]) {
            const std::string registry = registry_of(service[1][0]);
            for (const auto& prefix : service[0]) expected.insert({prefix, registry});
        }
        std::set<std::pair<std::string, std::string>> built_in;
        for (const auto& e : bootstrap_entries(v4)) built_in.insert({e.prefix, e.registry});
        EXPECT_EQ(built_in, expected) << file;
        ASSERT_FALSE(expected.empty());

        // And the lookup finds each block's registry from an address inside it.
        for (const auto& [prefix, registry] : expected) {
            const auto address = parse_registry_address(prefix.substr(0, prefix.find('/')));
            ASSERT_TRUE(address) << prefix;
            EXPECT_EQ(bootstrap_registry(*address), registry) << prefix;
        }
    }
}

// 192.168.0.0/16 lies in ARIN's legacy 192/8 block and so has a registry, like IANA says.
TEST(RdapBootstrap, AddressesOutsideEveryBlockHaveNoRegistry) {
    // Each text must parse first, so that the missing registry comes from the lookup and not from
    // a refused address.
    for (const char* text : {"10.1.2.3", "127.0.0.1", "240.0.0.1", "::1", "fe80::1", "0.0.0.0"}) {
        const auto address = parse_registry_address(text);
        ASSERT_TRUE(address);
        EXPECT_EQ(bootstrap_registry(*address), std::nullopt) << text;
    }
}

TEST(RdapBootstrap, KnownAddresses) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"3.3.3.3", "arin"},
        {"41.0.0.1", "afrinic"},
        {"193.0.0.1", "ripencc"},
        {"1.1.1.1", "apnic"},
        {"179.0.0.1", "lacnic"},
        {"2801:10:c000::", "lacnic"},
        {"2a00:2381:ffff::1", "ripencc"},
        {"2001:43f8:7b0::", "afrinic"},
    };
    for (const auto& [text, registry] : cases) {
        EXPECT_EQ(bootstrap_registry(*parse_registry_address(text)), registry) << text;
    }
}

}  // namespace
}  // namespace tarvelin::rdap
