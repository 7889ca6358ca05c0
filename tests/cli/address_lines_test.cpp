// The total cap of --expand over all lines: a network that would pass it is refused with its
// reason, the lines before it kept. A whole list read on several threads gives what the lines
// read in order give: the same addresses, counts and messages, the same line numbers.
#include "cli/address_lines.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>

#include "common/address.h"

namespace tarvelin::cli {
namespace {

TEST(AddressLines, ExpansionStopsAtTheTotalCapOverAllLines) {
    const auto lines = address_lines("192.0.2.0/30\n198.51.100.0/31\n203.0.113.0/30\n192.0.2.9\n");
    ::testing::internal::CaptureStderr();
    const AskedAddresses asked = collect_addresses(lines, "list", true, 6);
    const std::string errors = ::testing::internal::GetCapturedStderr();
    // 4 + 2 fit; the next 4 would pass 6; a plain address is no expansion.
    ASSERT_EQ(asked.valid.size(), 7u);
    EXPECT_EQ(asked.valid[5].ip, "198.51.100.1");
    EXPECT_EQ(asked.valid[6].ip, "192.0.2.9");
    EXPECT_TRUE(asked.any_refused);
    EXPECT_NE(errors.find("list:3: 203.0.113.0/30 holds 4 addresses, more than the 0 left of the 6 "
                          "expanded in all (--expand-limit)"),
              std::string::npos)
        << errors;
    EXPECT_EQ(EXPAND_TOTAL_LIMIT, 1048576u);
}

template <typename Addresses>
struct Collected {
    Addresses asked;
    std::string errors;
};

template <typename Collect>
auto collected(const Collect& collect) {
    ::testing::internal::CaptureStderr();
    Collected<decltype(collect())> out;
    out.asked = collect();
    out.errors = ::testing::internal::GetCapturedStderr();
    return out;
}

// The list's canonical addresses, counts and messages are those of its lines read in order.
void expect_same(const Collected<ListAddresses>& got, const Collected<AskedAddresses>& want) {
    ASSERT_EQ(got.asked.ips.size(), want.asked.valid.size());
    for (std::size_t i = 0; i < want.asked.valid.size(); ++i) {
        ASSERT_EQ(got.asked.ips[i], want.asked.valid[i].ip) << i;
    }
    EXPECT_EQ(got.asked.asked, want.asked.asked);
    EXPECT_EQ(got.asked.any_refused, want.asked.any_refused);
    EXPECT_EQ(got.asked.expanded, want.asked.expanded);
    EXPECT_EQ(got.errors, want.errors);
    // The IPv4 addresses the reader knew on the way are those of the texts.
    ASSERT_EQ(got.asked.ipv4.size(), got.asked.ips.size());
    for (std::size_t i = 0; i < got.asked.ips.size(); ++i) {
        if (got.asked.ipv4[i] == 0) continue;
        const std::optional<IpAddress> parsed = parse_ip_address(got.asked.ips[i]);
        ASSERT_TRUE(parsed && parsed->v4) << i;
        const std::uint32_t value = std::uint32_t{parsed->bytes[0]} << 24 |
                                    std::uint32_t{parsed->bytes[1]} << 16 |
                                    std::uint32_t{parsed->bytes[2]} << 8 | parsed->bytes[3];
        ASSERT_EQ(got.asked.ipv4[i], KNOWN_IPV4 | value) << i;
    }
}

// How many lines of a list (a byte-order mark at its start dropped, its lines split at LF, one
// CR before an LF or the end dropped) are one canonical IPv4 address.
std::size_t plain_lines(std::string_view text) {
    if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
    std::size_t count = 0;
    while (!text.empty()) {
        const std::size_t lf = text.find('\n');
        std::string_view line = text.substr(0, lf);
        text.remove_prefix(lf == std::string_view::npos ? text.size() : lf + 1);
        if (line.ends_with('\r')) line.remove_suffix(1);
        count += is_canonical_ipv4(line) ? 1 : 0;
    }
    return count;
}

// How many addresses of a list its reader knew as IPv4 addresses on the way.
std::size_t known_count(const ListAddresses& list) {
    return static_cast<std::size_t>(
        std::count_if(list.ipv4.begin(), list.ipv4.end(), [](KnownIpv4 v) { return v != 0; }));
}

// `line(i)` for i = 0..count-1, each ended by `end` (the last one too when `last_end`).
std::string list_of(std::size_t count, const std::function<std::string(std::size_t)>& line,
                    const std::string& end, bool last_end = true) {
    std::string text;
    for (std::size_t i = 0; i < count; ++i) {
        text += line(i);
        if (i + 1 < count || last_end) text += end;
    }
    return text;
}

std::string address(std::size_t i) {
    return "10." + std::to_string(i / 65536 % 256) + "." + std::to_string(i / 256 % 256) + "." +
           std::to_string(i % 256);
}

TEST(AddressLines, AListReadOnSeveralThreadsGivesWhatItsLinesReadInOrderGive) {
    // Big enough to be cut into blocks; every kind of line and line end, at every block edge.
    const std::size_t n = 40000;
    const struct {
        const char* label;
        std::string text;
        bool expand;
    } cases[] = {
        {"LF", list_of(n, address, "\n"), false},
        {"CRLF", list_of(n, address, "\r\n"), false},
        {"CR alone", list_of(n, address, "\r"), false},
        {"no line end after the last line", list_of(n, address, "\n", false), false},
        {"byte-order mark", "\xEF\xBB\xBF" + list_of(n, address, "\r\n"), false},
        {"byte-order mark later is no mark",
         list_of(n / 2, address, "\n") + "\xEF\xBB\xBF" + "10.9.9.9\n" +
             list_of(n / 2, address, "\n"),
         false},
        {"texts of digits and dots that are no canonical address, and some that are",
         list_of(
             n,
             [](std::size_t i) {
                 static const char* const near[] = {
                     "010.1.2.3", "10.1.2.256", "10.1.2",          "10.1.2.3.4",       "10.1.2.3.",
                     ".10.1.2.3", "10..1.2",    "1234567",         "10.01.2.3",        "0.0.0.0",
                     "00.0.0.0",  "1.2.3.4\r",  "255.255.255.255", "255.255.255.2555", "9.9.9.9 ",
                     " 9.9.9.9",  "9.9.9.9\t",  "1.2.3.4\r\r",     "1.2.3.4\v5.6.7.8", "1.2.3.4%1"};
                 return i % 3 == 0 ? std::string(near[i / 3 % std::size(near)]) : address(i);
             },
             "\n"),
         false},
        {"Unicode line separators",
         list_of(
             n, [](std::size_t i) { return address(i) + (i % 3 == 0 ? "\xE2\x80\xA8" : ""); },
             "\n"),
         false},
        {"refused lines, comments, blanks and spaces",
         list_of(
             n,
             [](std::size_t i) {
                 if (i % 997 == 0) return "bad" + std::to_string(i);
                 if (i % 101 == 0) return std::string("# comment");
                 if (i % 103 == 0) return std::string("   ");
                 if (i % 7 == 0) return "  " + address(i) + " # where  ";
                 return address(i);
             },
             "\n"),
         false},
        {"networks and ranges, refused and expanded",
         list_of(
             n,
             [](std::size_t i) {
                 if (i % 5000 == 1) return address(i) + "/30";
                 if (i % 5000 == 2) return address(i) + " - " + address(i + 1);
                 if (i % 5000 == 3) return address(i) + "/99";
                 if (i % 5000 == 4) return std::string("2001:db8::/127");
                 return address(i);
             },
             "\n"),
         true},
        {"networks without --expand",
         list_of(
             n, [](std::size_t i) { return i % 9000 == 5 ? address(i) + "/31" : address(i); },
             "\n"),
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        ASSERT_GT(c.text.size(), 256u * 1024) << "the list is read in blocks";
        const auto want = collected(
            [&] { return collect_addresses(address_lines(c.text), "list", c.expand, 20); });
        for (const unsigned jobs : {1u, 2u, 3u, 4u}) {
            SCOPED_TRACE(jobs);
            const auto got = collected(
                [&] { return collect_list_addresses(c.text, "list", c.expand, 20, jobs); });
            expect_same(got, want);
            EXPECT_EQ(known_count(got.asked), plain_lines(c.text));
        }
    }
}

TEST(AddressLines, ARefusedLineDeepInAListIsNamedByItsOwnNumber) {
    // Lines 1..60000 with a CRLF each; line 54321 is no address, line 54322 is blank.
    std::string text = list_of(
        60000,
        [](std::size_t i) {
            return i + 1 == 54321 ? std::string("not-an-ip") : i + 1 == 54322 ? "" : address(i);
        },
        "\r\n");
    for (const unsigned jobs : {1u, 2u, 4u}) {
        const auto got =
            collected([&] { return collect_list_addresses(text, "list", false, 20, jobs); });
        EXPECT_EQ(got.errors, "list:54321: Invalid IP: not-an-ip\n");
        EXPECT_EQ(got.asked.asked, 59999u);
        EXPECT_TRUE(got.asked.any_refused);
        ASSERT_EQ(got.asked.ips.size(), 59998u);
        EXPECT_EQ(got.asked.ips[54319], address(54319));
        EXPECT_EQ(got.asked.ips[54320], address(54322));
    }
}

}  // namespace
}  // namespace tarvelin::cli
