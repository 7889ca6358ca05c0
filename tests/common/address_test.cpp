#include "common/address.h"

#include <gtest/gtest.h>

#include <random>
#include <regex>

namespace tarvelin {
namespace {

struct NormalizeCase {
    std::string input;
    std::string normalized;
};

TEST(AddressRules, NormalizeCleansWhatWasTyped) {
    const std::vector<NormalizeCase> cases = {
        {"  [2001:DB8::1]  ", "2001:DB8::1"},
        {"192.0.2.1:8080", "192.0.2.1"},
        {"192.0.2.1:", "192.0.2.1:"},
        {"192.0.2.1:80a", "192.0.2.1:80a"},
        {"192.0.2.1: 80", "192.0.2.1: 80"},
        {"[192.0.2.1]:80", "192.0.2.1]"},  // only the leading bracket stands at an end
        {"[2001:db8::1]:443", "2001:db8::1]:443"},
        {"192.0.2.1:\xEF\xBC\x98\xEF\xBC\x90", "192.0.2.1"},   // full-width 80
        {"192.0.2.1:\xD9\xA8\xD9\xA0", "192.0.2.1"},           // Arabic-Indic 80
        {"192.0.2.1:\xC2\xB2", "192.0.2.1"},                   // superscript two (Digit)
        {"192.0.2.1:\xE2\x85\xA0", "192.0.2.1:\xE2\x85\xA0"},  // Roman numeral one is not a digit
        {"a.b:443", "a.b"},
        {"", ""},
        {" \t\r\n", ""},
        {"\xE3\x80\x80"
         "10.0.0.1\xC2\xA0",
         "10.0.0.1"},  // ideographic space, NBSP
        {"[[]]10.0.0.1][", "10.0.0.1"},
        {"[ 10.0.0.1 ]", " 10.0.0.1 "},  // no second trim after brackets
        {"1.2.3.4:5:6", "1.2.3.4:5:6"},  // two colons: port kept
        {"::1", "::1"},
        {"\xFF"
         "1.2.3.4",
         "\xFF"
         "1.2.3.4"},  // invalid byte is not white space
    };
    for (const auto& c : cases) {
        EXPECT_EQ(normalize_ip(c.input), c.normalized) << "input: " << c.input;
    }
}

TEST(AddressRules, PortDroppedOnlyAfterOneColonAndADot) {
    // The port goes after the brackets are stripped, so the closing bracket stays.
    EXPECT_EQ(normalize_ip("[192.0.2.1]:80"), "192.0.2.1]");
    EXPECT_EQ(normalize_ip("[192.0.2.1]"), "192.0.2.1");
    EXPECT_EQ(normalize_ip("2001:db8::1:80"), "2001:db8::1:80");  // no dot: no port
}

struct ParseCase {
    std::string input;
    std::optional<std::string> canonical;
};

TEST(AddressRules, ParseFollowsTheGrammarAndGivesCanonicalText) {
    const std::vector<ParseCase> cases = {
        {"0.0.0.0", "0.0.0.0"},
        {"255.255.255.255", "255.255.255.255"},
        {"010.0.0.1", std::nullopt},
        {"1.2.3", std::nullopt},
        {"256.1.1.1", std::nullopt},
        {"1.2.3.4.5", std::nullopt},
        {"1.2.3.04", std::nullopt},
        {"1.2.3.1000", std::nullopt},
        {"1..3.4", std::nullopt},
        {" 1.2.3.4", std::nullopt},
        {"1.2.3.4 ", std::nullopt},
        {"1.2.3.4.", std::nullopt},
        {".1.2.3.4", std::nullopt},
        {"1.2.3.", std::nullopt},
        {"1.2.3.a", std::nullopt},
        {"1.2.3.4a", std::nullopt},
        {"1.2.300.4", std::nullopt},
        {"1.2.3.0000", std::nullopt},
        {"1.00.3.4", std::nullopt},
        {"10.200.3.199", "10.200.3.199"},
        {"1.2.3.\xEF\xBC\x94", std::nullopt},  // full-width digit is not ASCII
        {"fe80::1%eth0", "fe80::1%eth0"},
        {"FE80::1%Eth0", "fe80::1%Eth0"},
        {"fe80::1%", std::nullopt},
        {"fe80::1%a%b", std::nullopt},
        {"2001:db8::/32", std::nullopt},
        {"2001:DB8:0:0:1:0:0:1", "2001:db8::1:0:0:1"},
        {"2001:0:0:1:0:0:0:1", "2001:0:0:1::1"},
        {"0::0", "::"},
        {"::", "::"},
        {"::1", "::1"},
        {"1::", "1::"},
        {"1:2:3:4:5:6:7::", "1:2:3:4:5:6:7:0"},
        {"::2:3:4:5:6:7:8", "0:2:3:4:5:6:7:8"},
        {"1:2:3:4::5:6:7:8", std::nullopt},
        {"1::2::3", std::nullopt},
        {"1:2:3:4:5:6:7:8", "1:2:3:4:5:6:7:8"},
        {"1:2:3:4:5:6:7", std::nullopt},
        {"1:2:3:4:5:6:7:8:9", std::nullopt},
        {"1:2:3:4:5:6:7:8:9:10:11", std::nullopt},
        {"::2:3:4:5:6:7:8:9", std::nullopt},
        {"1:2:3:4:5:6:7:8::", std::nullopt},
        {"::2:3:4:5:6:7:1.2.3.4", std::nullopt},
        {"::3:4:5:6:7:1.2.3.4", "0:3:4:5:6:7:102:304"},
        {"1.2.3.4.5", std::nullopt},
        {"1.2.3", std::nullopt},
        {":1:2:3:4:5:6:7", std::nullopt},
        {"1:2:3:4:5:6:7:", std::nullopt},
        {":::1", std::nullopt},
        {"1:::2", std::nullopt},
        {"12345::1", std::nullopt},  // overlong group
        {"0001:0db8::0001", "1:db8::1"},
        {"g::1", std::nullopt},
        {"::1.2.3.4", "::102:304"},
        {"::ffff:192.0.2.1", "::ffff:c000:201"},
        {"1:2:3:4:5:6:1.2.3.4", "1:2:3:4:5:6:102:304"},
        {"1:2:3:4:5:6:7:1.2.3.4", std::nullopt},
        {"::1.2.3", std::nullopt},
        {"::01.2.3.4", std::nullopt},
        {"1.2.3.4::", std::nullopt},
        {"2001:db8:0:0:1:0:0:0", "2001:db8:0:0:1::"},      // longest run wins
        {"2001:0:0:1:0:0:1:1", "2001::1:0:0:1:1"},         // leftmost run wins a tie
        {"2001:db8:1:1:1:1:0:1", "2001:db8:1:1:1:1:0:1"},  // single zero group stays 0
        {"[::1]", std::nullopt},
        {"::1 ", std::nullopt},
        {"", std::nullopt},
        {"::%eth0", "::%eth0"},
        {"fe80::1%\xFF", "fe80::1%\xFF"},  // the zone is kept as typed
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parse_ip(c.input), c.canonical) << "input: " << c.input;
    }
}

TEST(AddressRules, ValidateNormalisesThenParses) {
    EXPECT_EQ(validate_ip("  [2001:DB8::1]  "), "2001:db8::1");
    EXPECT_EQ(validate_ip("192.0.2.1:8080"), "192.0.2.1");
    EXPECT_EQ(validate_ip("192.0.2.1:\xEF\xBC\x98\xEF\xBC\x90"), "192.0.2.1");
    EXPECT_EQ(try_validate_ip("nonsense"), std::nullopt);
}

TEST(AddressRules, InvalidMessageNamesTheNormalisedText) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", "Invalid IP: "},
        {"   ", "Invalid IP: "},
        {"[192.0.2.1]:80", "Invalid IP: 192.0.2.1]"},
        {"[2001:db8::1]:443", "Invalid IP: 2001:db8::1]:443"},
        {"a.b:443", "Invalid IP: a.b"},
        {"192.0.2.1: 80", "Invalid IP: 192.0.2.1: 80"},
        // A NUL byte does not cut the message short.
        {std::string("1.2.3.4\0evil", 12),
         "Invalid IP: 1.2.3.4\xEF\xBF\xBD"
         "evil"},
    };
    for (const auto& [input, message] : cases) {
        try {
            validate_ip(input);
            ADD_FAILURE() << "accepted: " << input;
        } catch (const InvalidIpError& e) {
            EXPECT_EQ(std::string(e.what()), message);
        }
    }
}

TEST(AddressRules, CanonicalTextOfAValidAddressValidatesToItself) {
    // Any byte string goes in without a crash; whatever validates, its canonical text
    // validates to itself.
    std::mt19937 rng(1234);
    const std::string alphabet = "0123456789abcdefABCDEF:.%[] \t/\xEF\xBC\x91\xFFz";
    for (int round = 0; round < 20000; ++round) {
        std::string s;
        const int len = static_cast<int>(rng() % 24);
        for (int i = 0; i < len; ++i) s += alphabet[rng() % alphabet.size()];
        const auto canonical = try_validate_ip(s);
        if (canonical) {
            EXPECT_EQ(try_validate_ip(*canonical), canonical) << s;
        }
    }
}

// A text is a canonical IPv4 address exactly when it validates to itself as an IPv4 address:
// texts of digits and dots (many of them near-addresses), and a table of the edges.
TEST(AddressRules, CanonicalIpv4IsTheTextThatValidatesToItself) {
    // The IPv4 grammar written out once more, as a pattern, to read the texts against.
    const std::regex grammar(
        "((25[0-5]|2[0-4][0-9]|1[0-9][0-9]|[1-9][0-9]|[0-9])\\.){3}"
        "(25[0-5]|2[0-4][0-9]|1[0-9][0-9]|[1-9][0-9]|[0-9])");
    std::mt19937 rng(4321);
    const std::string alphabet = "0123456789.....";
    for (int round = 0; round < 50000; ++round) {
        std::string s;
        const int len = 3 + static_cast<int>(rng() % 15);
        for (int i = 0; i < len; ++i) s += alphabet[rng() % alphabet.size()];
        // Also the canonical text of a random address, cut or grown by a byte now and then.
        if (round % 2 == 0) {
            const auto v = static_cast<std::uint32_t>(rng());
            s = std::to_string(v >> 24) + "." + std::to_string((v >> 16) & 255) + "." +
                std::to_string((v >> 8) & 255) + "." + std::to_string(v & 255);
            if (round % 10 == 2) s.pop_back();
            if (round % 10 == 4) s += alphabet[rng() % alphabet.size()];
            if (round % 10 == 6)
                s.insert(s.begin() + static_cast<std::ptrdiff_t>(rng() % s.size()), '0');
        }
        const bool expected = std::regex_match(s, grammar);
        EXPECT_EQ(is_canonical_ipv4(s), expected) << s;
        // Read at the start of a longer text, up to the line's end.
        std::uint32_t value = 0;
        EXPECT_EQ(read_canonical_ipv4(s + "\n1", value) == s.size(), expected) << s;
        const auto canonical = try_validate_ip(s);
        EXPECT_EQ(canonical && *canonical == s, expected) << s;
        const auto parsed = parse_ip_address(s);
        EXPECT_EQ(parsed && parsed->v4, expected) << s;
        if (expected && parsed) {
            EXPECT_EQ(value, std::uint32_t{parsed->bytes[0]} << 24 |
                                 std::uint32_t{parsed->bytes[1]} << 16 |
                                 std::uint32_t{parsed->bytes[2]} << 8 | parsed->bytes[3])
                << s;
        }
    }
    const struct {
        const char* text;
        bool canonical;
    } cases[] = {{"0.0.0.0", true},         {"255.255.255.255", true}, {"1.2.3.4", true},
                 {"01.2.3.4", false},       {"1.2.3.256", false},      {"1.2.3", false},
                 {"1.2.3.4.5", false},      {" 1.2.3.4", false},       {"1.2.3.4 ", false},
                 {"1.2.3.4\r", false},      {"[1.2.3.4]", false},      {"1.2.3.4:80", false},
                 {"::ffff:1.2.3.4", false}, {"1.2.3.4%eth0", false},   {"", false}};
    for (const auto& c : cases) EXPECT_EQ(is_canonical_ipv4(c.text), c.canonical) << c.text;
    // The address a text starts with ends where its fourth part does.
    const struct {
        const char* text;
        std::size_t length;
        std::uint32_t value;
    } starts[] = {{"1.2.3.4/8", 7, 0x01020304},
                  {"1.2.3.45", 8, 0x0102032D},
                  {"1.2.3.4.5", 7, 0x01020304},
                  {"1.2.3.4\r\n", 7, 0x01020304},
                  {"255.255.255.255x", 15, 0xFFFFFFFF},
                  {"1.2.3.456", 0, 0},
                  {"01.2.3.4", 0, 0},
                  {"1.2.3", 0, 0},
                  {"", 0, 0}};
    for (const auto& c : starts) {
        std::uint32_t value = 0;
        EXPECT_EQ(read_canonical_ipv4(c.text, value), c.length) << c.text;
        EXPECT_EQ(value, c.value) << c.text;
    }
}

// Brackets around the whole text shield the end of a zone from the trim: a zone that ends in
// white space or a bracket is kept as typed, the strict grammar reads its canonical text back
// exactly, and validating that text again cleans it up like any typed text (found by fuzzing).
TEST(AddressRules, ZoneEndShieldedByBracketsIsKeptAsTyped) {
    struct Case {
        std::string typed, canonical, validated_again;
    };
    const std::vector<Case> cases = {
        {"[fe80::1%eth0\xE3\x80\x80]", "fe80::1%eth0\xE3\x80\x80", "fe80::1%eth0"},
        {"[fe80::1%a] ]", "fe80::1%a] ", "fe80::1%a"},
        {"[fe80::1%a[ ]", "fe80::1%a[ ", "fe80::1%a"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(try_validate_ip(c.typed), c.canonical) << c.typed;
        EXPECT_EQ(parse_ip(c.canonical), c.canonical) << c.typed;
        EXPECT_EQ(try_validate_ip(c.canonical), c.validated_again) << c.typed;
    }
}

// Only ::ffff:0:0/96 is IPv4-mapped; an IPv4 address, an IPv4-compatible one and a neighbour
// of the block are not.
TEST(AddressRules, MappedIpv4IsTheLastFourBytesOfTheMappedBlockOnly) {
    const struct {
        const char* text;
        const char* ipv4;  // nullptr: not mapped
    } cases[] = {
        {"::ffff:192.0.2.1", "192.0.2.1"},
        {"::ffff:0:0", "0.0.0.0"},
        {"::ffff:ffff:ffff", "255.255.255.255"},
        {"192.0.2.1", nullptr},
        {"::192.0.2.1", nullptr},
        {"::fffe:c000:201", nullptr},
        {"1::ffff:c000:201", nullptr},
        {"2001:db8::1", nullptr},
    };
    for (const auto& c : cases) {
        const auto address = parse_ip_address(c.text);
        ASSERT_TRUE(address) << c.text;
        const auto v4 = mapped_ipv4(*address);
        if (c.ipv4 == nullptr) {
            EXPECT_FALSE(v4) << c.text;
        } else {
            ASSERT_TRUE(v4) << c.text;
            EXPECT_TRUE(v4->v4) << c.text;
            EXPECT_EQ(v4->canonical(), c.ipv4) << c.text;
        }
    }
}

}  // namespace
}  // namespace tarvelin
