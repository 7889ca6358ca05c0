/*
 * Checks how address text becomes parsed addresses, how an address range becomes CIDR blocks, and
 * which special purpose block holds an address. Parsed addresses feed the range and containment
 * checks, and cidr_contains later serves as the yardstick for the special block lookup, so a
 * failure there may start in the containment check. The tests are mainly tables of input and
 * expected text, in which an empty optional, an empty list or a null pointer stands for "no
 * result"; they share no state.
 */
#include "registry/rdap/ip_range.h"

#include <gtest/gtest.h>

#include "registry/rdap/reserved_ranges.h"

namespace tarvelin::rdap {
namespace {

// Leading zeros are decimal padding up to three digits: "074" is 74, not octal 60, while "0001" is
// refused. A length is accepted only when it covers the whole address of its own family, so /32
// passes for IPv4 but not for "::1", and /128 the other way round.
TEST(RegistryAddress, AcceptsTheFormsRegistriesWrite) {
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
        {"074.125.000.000", "74.125.0.0"},
        {"2001:4860:FFFF:FFFF:FFFF:FFFF:FFFF:FFFF", "2001:4860:ffff:ffff:ffff:ffff:ffff:ffff"},
        {"2001:4860:0000:0000:0000:0000:0000:0000", "2001:4860::"},
        {"62.239.237.0/32", "62.239.237.0"},
        {"2a00:2381:ffff::/128", "2a00:2381:ffff::"},
        {" 1.2.3.4 ", "1.2.3.4"},
        {"62.239.237.0/24", std::nullopt},  // a block, not an address
        {"1.2.3.4/128", std::nullopt},
        {"::1/32", std::nullopt},
        {"0001.2.3.4", std::nullopt},
        {"1.2.3", std::nullopt},
        {"fe80::1%eth0", std::nullopt},
        {"", std::nullopt},
        {"\xff\xfe", std::nullopt},
    };
    for (const auto& [text, expected] : cases) {
        const auto parsed = parse_registry_address(text);
        // Comparing optionals makes a wrongly accepted text, a wrongly refused one and a wrong
        // canonical form all fail in one check.
        EXPECT_EQ(parsed ? std::optional(parsed->canonical()) : std::nullopt, expected) << text;
    }
}

// Both ends belong to the range; an empty list means that the two addresses form no range.
struct RangeCase {
    std::string start;
    std::string end;
    std::vector<std::string> cidrs;
};

TEST(RegistryAddress, RangeToCoveringBlocks) {
    // A block can be no larger than its start's alignment and the addresses left allow. In the
    // first case 239 is odd, so it stands alone as a /24; from 240 seven /24s remain, which split
    // into four (/22), two (/23) and one (/24). Ranges that reach a family's last address matter
    // because there the step to the next address would wrap to zero, and the size of a whole
    // family, 2^32 or 2^128, does not fit in an integer of the address's own width.
    const std::vector<RangeCase> cases = {
        {"196.11.239.0",
         "196.11.246.255",
         {"196.11.239.0/24", "196.11.240.0/22", "196.11.244.0/23", "196.11.246.0/24"}},
        {"3.0.0.0", "3.127.255.255", {"3.0.0.0/9"}},
        {"1.2.3.4", "1.2.3.4", {"1.2.3.4/32"}},
        {"0.0.0.0", "255.255.255.255", {"0.0.0.0/0"}},
        {"255.255.255.254", "255.255.255.255", {"255.255.255.254/31"}},
        {"10.0.0.1", "10.0.0.6", {"10.0.0.1/32", "10.0.0.2/31", "10.0.0.4/31", "10.0.0.6/32"}},
        {"2001:db8::", "2001:db8:ffff:ffff:ffff:ffff:ffff:ffff", {"2001:db8::/32"}},
        {"::", "ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff", {"::/0"}},
        {"ffff:ffff:ffff:ffff:ffff:ffff:ffff:fffe",
         "ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff",
         {"ffff:ffff:ffff:ffff:ffff:ffff:ffff:fffe/127"}},
        {"10.0.0.9", "10.0.0.1", {}},  // reversed
        {"10.0.0.1", "::1", {}},       // two families
    };
    for (const auto& c : cases) {
        const auto a = parse_registry_address(c.start);
        const auto b = parse_registry_address(c.end);
        // Both values are dereferenced next, so a text that fails to parse has to end the test
        // here.
        ASSERT_TRUE(a && b);
        EXPECT_EQ(range_to_cidrs(*a, *b), c.cidrs) << c.start << " - " << c.end;
    }
}

TEST(RegistryAddress, CidrTextChecksPrefixAndLength) {
    EXPECT_EQ(cidr_text("13.64.0.0", 11), "13.64.0.0/11");
    EXPECT_EQ(cidr_text("2001:0240::", 32), "2001:240::/32");
    // The upper bound follows the family: 33 is too long for IPv4, while 128 is accepted for IPv6
    // below.
    EXPECT_EQ(cidr_text("13.64.0.0", 33), std::nullopt);
    EXPECT_EQ(cidr_text("13.64.0.0", -1), std::nullopt);
    EXPECT_EQ(cidr_text("13.64.0.1", 24), std::nullopt);  // host bits set
    EXPECT_EQ(cidr_text("::", 128), "::/128");
    EXPECT_EQ(cidr_text("not an address", 8), std::nullopt);
}

TEST(RegistryAddress, CidrContains) {
    const auto a = parse_registry_address("41.0.255.1");
    ASSERT_TRUE(a);
    EXPECT_TRUE(cidr_contains("41.0.0.0/8", *a));
    // Length 0 compares no bits, so it holds the whole IPv4 family.
    EXPECT_TRUE(cidr_contains("0.0.0.0/0", *a));
    EXPECT_FALSE(cidr_contains("42.0.0.0/8", *a));
    // A block text with a length out of range, no length or a length that is no number gives
    // false, just like a block of the other family.
    EXPECT_FALSE(cidr_contains("41.0.0.0/33", *a));
    EXPECT_FALSE(cidr_contains("41.0.0.0", *a));
    EXPECT_FALSE(cidr_contains("2c00::/12", *a));
    EXPECT_FALSE(cidr_contains("41.0.0.0/x", *a));
}

}  // namespace
}  // namespace tarvelin::rdap

namespace tarvelin::rdap {
namespace {

// Each block holds its first and last address and not the addresses just outside; a mapped
// IPv4 address is read as its IPv4 address.
TEST(SpecialPurposeBlock, HoldsItsAddressesToTheEdgesAndNothingOutside) {
    const std::pair<const char*, const char*> cases[] = {
        {"0.0.0.0", "0.0.0.0/8"},
        {"0.255.255.255", "0.0.0.0/8"},
        {"1.0.0.0", nullptr},
        {"9.255.255.255", nullptr},
        {"10.0.0.0", "10.0.0.0/8"},
        {"100.63.255.255", nullptr},
        {"100.64.0.0", "100.64.0.0/10"},
        {"100.127.255.255", "100.64.0.0/10"},
        {"100.128.0.0", nullptr},
        {"172.15.255.255", nullptr},
        {"172.31.255.255", "172.16.0.0/12"},
        {"172.32.0.0", nullptr},
        {"192.0.0.255", "192.0.0.0/24"},
        {"192.0.1.0", nullptr},
        {"198.17.255.255", nullptr},
        {"198.19.255.255", "198.18.0.0/15"},
        {"198.20.0.0", nullptr},
        {"223.255.255.255", nullptr},
        {"224.0.0.0", "224.0.0.0/4"},
        {"255.255.255.255", "240.0.0.0/4"},
        {"::", "::/128"},
        {"::1", "::1/128"},
        {"::2", nullptr},
        {"100::ffff:ffff:ffff:ffff", "100::/64"},
        {"100:0:0:1::", nullptr},
        {"2001:db8:ffff:ffff:ffff:ffff:ffff:ffff", "2001:db8::/32"},
        {"2001:db9::", nullptr},
        {"fbff:ffff:ffff:ffff:ffff:ffff:ffff:ffff", nullptr},
        {"fdff::1", "fc00::/7"},
        {"febf::1", "fe80::/10"},
        {"fec0::", nullptr},
        {"ff00::", "ff00::/8"},
        {"::ffff:192.168.1.1", "192.168.0.0/16"},
        {"::ffff:8.8.8.8", nullptr},
        {"23.10.0.1", nullptr},
    };
    for (const auto& [address, block] : cases) {
        // The parse result is dereferenced unchecked, so an address added to the table must be a
        // valid one.
        const auto found = special_purpose_block(*parse_ip_address(address));
        // Wrapped in std::string so that the texts are compared, not the pointers.
        EXPECT_EQ(found ? std::optional<std::string>(found->cidr) : std::nullopt,
                  block ? std::optional<std::string>(block) : std::nullopt)
            << address;
    }
}

// The lookup by leading byte gives what a scan of every block in order gives, for addresses at
// both ends and inside each leading byte of either family.
TEST(SpecialPurposeBlock, AgreesWithAScanOfEveryBlock) {
    // The plain reference version: it returns the first block in list order that holds the
    // address, so where blocks overlap the lookup has to choose the same one.
    const auto scanned = [](const IpAddress& address) -> const char* {
        // Turns a mapped address into its IPv4 form first, as the lookup does; otherwise the two
        // would disagree on such addresses.
        const IpAddress a = mapped_ipv4(address).value_or(address);
        for (const SpecialBlock& block : special_purpose_blocks()) {
            if (cidr_contains(block.cidr, a)) return block.cidr;
        }
        return nullptr;
    };
    const std::uint8_t tails[] = {0x00, 0x01, 0x02, 0x10, 0x40, 0x80, 0xa8, 0xb8, 0xff};
    std::size_t held = 0;
    // Two families, 256 leading bytes and 9 tails make 4608 addresses.
    for (int v4 = 0; v4 < 2; ++v4) {
        for (unsigned lead = 0; lead < 256; ++lead) {
            for (const std::uint8_t tail : tails) {
                IpAddress a;
                a.v4 = v4 == 1;
                a.bytes[0] = static_cast<std::uint8_t>(lead);
                const std::size_t size = a.v4 ? 4 : 16;
                for (std::size_t i = 1; i < size; ++i)
                    a.bytes[i] = tail == 0x01 && i + 1 < size ? 0 : tail;
                const auto found = special_purpose_block(a);
                const char* expected = scanned(a);
                EXPECT_EQ(found ? std::optional<std::string>(found->cidr) : std::nullopt,
                          expected ? std::optional<std::string>(expected) : std::nullopt)
                    << a.canonical();
                // Without this count the test would also pass if both sides found nothing for
                // every address.
                if (expected != nullptr) ++held;
            }
        }
    }
    EXPECT_GT(held, 0u);  // the walk met the blocks, not only global addresses
}

}  // namespace
}  // namespace tarvelin::rdap
