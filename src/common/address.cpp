/*
 * Turns typed text into a checked address and back into its one canonical text. try_validate_ip
 * and validate_ip clean the text with normalize_ip, unless left_as_it_is shows that nothing would
 * change, and hand it to parse_ip. That tries the dotted IPv4 grammar, then the IPv6 one, and
 * writes the parsed bytes out through IpAddress::canonical. Bytes are held highest first. Failure
 * travels up as nullopt, and only validate_ip turns it into an exception.
 */
#include "common/address.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>

#include "common/utf8.h"

namespace tarvelin {
namespace {

// Takes numeric type Digit as well as Decimal, so a superscript two counts, while fractions and
// Roman numerals do not.
bool is_unicode_digit(UChar32 c) {
    const auto type = u_getIntPropertyValue(c, UCHAR_NUMERIC_TYPE);
    return type == U_NT_DECIMAL || type == U_NT_DIGIT;
}

// Every character of `text` is a Unicode Decimal or Digit; false for the empty text and for
// bytes that are not UTF-8.
bool all_unicode_digits(std::string_view text) {
    if (text.empty()) return false;
    const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto length = static_cast<std::int32_t>(text.size());
    std::int32_t i = 0;
    while (i < length) {
        UChar32 c;
        // U8_NEXT moves i past the sequence and sets c negative for ill-formed bytes, so the sign
        // is tested before the property lookup.
        U8_NEXT(s, i, length, c);
        if (c < 0 || !is_unicode_digit(c)) return false;
    }
    return true;
}

// Up to N parts of `text` split at `sep`; nullopt when there are more (no address has them).
template <std::size_t N>
struct Parts {
    std::array<std::string_view, N> items{};
    std::size_t count = 0;
    std::string_view& back() { return items[count - 1]; }
};

// The parts are views into `text`, which must outlive them. Empty parts are kept: "a::b" gives
// "a", "" and "b", and the empty text gives one empty part.
template <std::size_t N>
std::optional<Parts<N>> split_at_most(std::string_view text, char sep) {
    Parts<N> parts;
    std::size_t start = 0;
    for (;;) {
        // Tested before storing, so part N + 1 is refused instead of written past the array.
        if (parts.count == N) return std::nullopt;
        const std::size_t pos = text.find(sep, start);
        if (pos == std::string_view::npos) {
            parts.items[parts.count++] = text.substr(start);
            return parts;
        }
        parts.items[parts.count++] = text.substr(start, pos - start);
        start = pos + 1;
    }
}

}  // namespace

std::size_t read_canonical_ipv4(std::string_view text, std::uint32_t& value) {
    // Four parts of one to three ASCII digits, no leading zero, each at most 255, split by
    // dots; read in one pass, as a long list reads every address through here.
    const char* p = text.data();
    const char* const end = p + text.size();
    // Only peeks at the character; the caller moves p once it accepts the digit.
    const auto digit = [&](unsigned& d) {
        if (p == end) return false;
        // Characters below '0' wrap round to huge unsigned values, so the single comparison with 9
        // refuses both sides of the digit range.
        d = static_cast<unsigned>(static_cast<unsigned char>(*p)) - '0';
        return d <= 9;
    };
    std::uint32_t out = 0;
    for (std::size_t k = 0; k < 4; ++k) {
        if (k > 0) {
            if (p == end || *p != '.') return 0;
            ++p;
        }
        unsigned part = 0;
        if (!digit(part)) return 0;
        ++p;
        unsigned d = 0;
        if (digit(d)) {
            if (part == 0) return 0;  // a leading zero
            part = part * 10 + d;
            ++p;
            if (digit(d)) {
                part = part * 10 + d;
                ++p;
                // Two digits cannot pass 255, so the range matters only here: 256 is refused, and
                // so is a fourth digit.
                if (part > 255 || digit(d)) return 0;
            }
        }
        out = out << 8 | part;
    }
    value = out;
    return static_cast<std::size_t>(p - text.data());
}

namespace {

std::optional<std::array<std::uint8_t, 4>> parse_ipv4(std::string_view text) {
    std::uint32_t value = 0;
    if (text.empty() || read_canonical_ipv4(text, value) != text.size()) return std::nullopt;
    return std::array<std::uint8_t, 4>{
        static_cast<std::uint8_t>(value >> 24), static_cast<std::uint8_t>(value >> 16),
        static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value)};
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Four digits at most keep the value within 0xFFFF, so the cast loses nothing; "00001" is refused
// for its length.
std::optional<std::uint16_t> parse_hextet(std::string_view p) {
    if (p.empty() || p.size() > 4) return std::nullopt;
    unsigned value = 0;
    for (char c : p) {
        const int h = hex_value(c);
        if (h < 0) return std::nullopt;
        value = value * 16 + static_cast<unsigned>(h);
    }
    return static_cast<std::uint16_t>(value);
}

// Splits at ':' and finds "::" as an empty inner part, then fills the groups from both ends.
// "2001:db8::1" gives the parts 2001, db8, "" and 1, so skip is 2, hi is 2 and lo is 1: groups 0,
// 1 and 7 are set.
std::optional<IpAddress> parse_ipv6(std::string_view text) {
    // Tested on the whole text, so a slash inside the zone is refused too.
    if (text.find('/') != std::string_view::npos) return std::nullopt;
    IpAddress out;
    std::string_view addr = text;
    if (const auto pct = text.find('%'); pct != std::string_view::npos) {
        const std::string_view zone = text.substr(pct + 1);
        if (zone.empty() || zone.find('%') != std::string_view::npos) return std::nullopt;
        out.zone = std::string(zone);
        addr = text.substr(0, pct);
    }
    // Nine parts at most: eight groups around one "::" (ten with a spare to see "too many").
    auto split = split_at_most<10>(addr, ':');
    // The shortest address, "::", already gives three empty parts.
    if (!split || split->count < 3) return std::nullopt;

    // Groups as texts, with an IPv4 tail replaced by its two 16-bit groups.
    Parts<10>& parts = *split;
    std::optional<std::array<std::uint8_t, 4>> tail;
    if (parts.back().find('.') != std::string_view::npos) {
        tail = parse_ipv4(parts.back());
        if (!tail) return std::nullopt;
        // The array is full at ten parts, and the tail needs one more entry.
        if (parts.count == 10) return std::nullopt;
        parts.back() = "";  // placeholder, filled below
        parts.items[parts.count++] = "";
    }
    // Nine parts occur with "::" at an end: "::2:3:4:5:6:7:8" is two empty parts and seven groups.
    if (parts.count > 9) return std::nullopt;
    const std::size_t n = parts.count;
    // With a tail the last two entries are the tail's groups, never empty parts.
    const auto is_empty = [&](std::size_t i) {
        if (tail && i >= n - 2) return false;
        return parts.items[i].empty();
    };

    std::optional<std::size_t> skip;
    // The first and last parts are left out, as a "::" at either end makes them empty too; they
    // are checked below.
    for (std::size_t i = 1; i + 1 < n; ++i) {
        if (is_empty(i)) {
            // A second empty inner part means another "::" or a ":::".
            if (skip) return std::nullopt;
            skip = i;
        }
    }
    std::size_t hi, lo;
    if (skip) {
        hi = *skip;
        lo = n - *skip - 1;
        if (is_empty(0)) {
            // An empty first part is allowed only right before the skip. "::1" has skip 1, so hi
            // drops to 0; ":1::2" has skip 2, leaving 1, and is refused. The end of the text
            // follows the same rule.
            if (--hi != 0) return std::nullopt;
        }
        if (is_empty(n - 1)) {
            if (--lo != 0) return std::nullopt;
        }
        // "::" must stand for at least one group, so "1:2:3:4::5:6:7:8" is refused.
        if (hi + lo > 7) return std::nullopt;
    } else {
        if (n != 8) return std::nullopt;
        if (is_empty(0) || is_empty(n - 1)) return std::nullopt;
        hi = n;
        lo = 0;
    }

    // Starts as all zeros; the groups that "::" stands for are simply never written.
    std::array<std::uint16_t, 8> groups{};
    const auto group_at = [&](std::size_t i) -> std::optional<std::uint16_t> {
        if (tail && i == n - 2) return static_cast<std::uint16_t>(((*tail)[0] << 8) | (*tail)[1]);
        if (tail && i == n - 1) return static_cast<std::uint16_t>(((*tail)[2] << 8) | (*tail)[3]);
        return parse_hextet(parts.items[i]);
    };
    for (std::size_t i = 0; i < hi; ++i) {
        const auto g = group_at(i);
        if (!g) return std::nullopt;
        groups[i] = *g;
    }
    for (std::size_t k = 0; k < lo; ++k) {
        const auto g = group_at(n - lo + k);
        if (!g) return std::nullopt;
        // The groups after "::" are aligned to the end: in "::1", part 2 goes to group 7.
        groups[8 - lo + k] = *g;
    }
    for (std::size_t i = 0; i < 8; ++i) {
        out.bytes[2 * i] = static_cast<std::uint8_t>(groups[i] >> 8);
        out.bytes[2 * i + 1] = static_cast<std::uint8_t>(groups[i] & 0xFF);
    }
    out.v4 = false;
    return out;
}

// 0..255 in decimal, no leading zero.
char* write_byte_decimal(char* p, unsigned v) {
    if (v >= 100) *p++ = static_cast<char>('0' + v / 100);
    // Tests the whole value, not the digit, so the middle zero of 105 is kept.
    if (v >= 10) *p++ = static_cast<char>('0' + v / 10 % 10);
    *p++ = static_cast<char>('0' + v % 10);
    return p;
}

// One 16-bit group in lower-case hexadecimal, no leading zero.
char* write_group_hex(char* p, unsigned v) {
    static constexpr char HEX[] = "0123456789abcdef";
    bool started = false;
    for (int shift = 12; shift >= 0; shift -= 4) {
        const unsigned digit = (v >> shift) & 0xF;
        // Once started, inner zeros are written, and the last digit always is: 0x0201 gives "201"
        // and 0 gives "0".
        if (digit != 0 || started || shift == 0) {
            *p++ = HEX[digit];
            started = true;
        }
    }
    return p;
}

}  // namespace

std::string IpAddress::canonical() const {
    // 45 characters hold the longest text; the zone is added after.
    char buf[48];
    // The writes below have no bounds checks: eight groups of four digits and seven colons take 39
    // characters, a dotted IPv4 address at most 15.
    char* p = buf;
    if (v4) {
        for (int i = 0; i < 4; ++i) {
            if (i) *p++ = '.';
            p = write_byte_decimal(p, bytes[i]);
        }
        return std::string(buf, p);
    }
    std::array<unsigned, 8> g{};
    for (int i = 0; i < 8; ++i)
        g[i] = (static_cast<unsigned>(bytes[2 * i]) << 8) | bytes[2 * i + 1];
    // The longest run of two or more zero groups becomes "::"; the leftmost wins a tie.
    int best_start = -1, best_len = 0;
    for (int i = 0; i < 8;) {
        if (g[i] != 0) {
            ++i;
            continue;
        }
        int j = i;
        while (j < 8 && g[j] == 0) ++j;
        // Strictly greater, so the earlier of two equal runs stays: 1:0:0:2:0:0:3:4 becomes
        // 1::2:0:0:3:4.
        if (j - i > best_len) {
            best_start = i;
            best_len = j - i;
        }
        i = j;
    }
    if (best_len < 2) best_start = -1;
    for (int i = 0; i < 8; ++i) {
        if (i == best_start) {
            *p++ = ':';
            *p++ = ':';
            // The loop's own increment adds the last step past the run.
            i += best_len - 1;
            continue;
        }
        // No separator at the start or right after "::", which already ends in a colon.
        if (p != buf && p[-1] != ':') *p++ = ':';
        p = write_group_hex(p, g[i]);
    }
    std::string out(buf, p);
    if (!zone.empty()) {
        out += '%';
        out += zone;
    }
    return out;
}

std::string normalize_ip(std::string_view text) {
    std::string s = trim_unicode(text);
    std::size_t begin = 0;
    std::size_t end = s.size();
    while (begin < end && (s[begin] == '[' || s[begin] == ']')) ++begin;
    while (end > begin && (s[end - 1] == '[' || s[end - 1] == ']')) --end;
    s = s.substr(begin, end - begin);

    std::size_t colons = 0;
    for (char c : s) colons += (c == ':');
    if (colons == 1 && s.find('.') != std::string::npos) {
        const std::size_t pos = s.find(':');
        if (all_unicode_digits(std::string_view(s).substr(pos + 1))) s.resize(pos);
    }
    return s;
}

// The order cannot change a result: IPv4 text holds no colon, and IPv6 text needs at least two.
std::optional<IpAddress> parse_ip_address(std::string_view text) {
    if (const auto v4 = parse_ipv4(text)) {
        IpAddress a;
        a.v4 = true;
        for (int i = 0; i < 4; ++i) a.bytes[i] = (*v4)[i];
        return a;
    }
    return parse_ipv6(text);
}

bool is_canonical_ipv4(std::string_view text) {
    return parse_ipv4(text).has_value();
}

// Different spellings meet in one text: "2001:DB8:0::1" and "2001:db8::1" both give the latter.
std::optional<std::string> parse_ip(std::string_view text) {
    const auto a = parse_ip_address(text);
    if (!a) return std::nullopt;
    return a->canonical();
}

namespace {

// normalize_ip leaves a text of digits and dots, or of hex digits and colons, as it is
// (nothing to trim, no brackets, no port): most lines of a list are one of the two.
bool left_as_it_is(std::string_view text) {
    // all_of holds for an empty range, hence the separate test for the empty text.
    const auto only = [text](auto&& allowed) {
        return !text.empty() && std::all_of(text.begin(), text.end(), allowed);
    };
    return only([](char c) { return (c >= '0' && c <= '9') || c == '.'; }) || only([](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') ||
                      c == ':';
           });
}

}  // namespace

std::optional<std::string> try_validate_ip(std::string_view text) {
    if (left_as_it_is(text)) return parse_ip(text);
    return parse_ip(normalize_ip(text));
}

// The exception carries the cleaned text, not the typed one: "[xyz]" is reported as "xyz".
std::string validate_ip(std::string_view text) {
    std::string normalized = left_as_it_is(text) ? std::string(text) : normalize_ip(text);
    if (auto canonical = parse_ip(normalized)) return *canonical;
    throw InvalidIpError(normalized);
}

// Needs ten zero bytes and then two of 0xFF; the last four are the IPv4 address, so
// ::ffff:c000:201 gives 192.0.2.1. A zone is not carried over.
std::optional<IpAddress> mapped_ipv4(const IpAddress& address) {
    if (address.v4) return std::nullopt;
    for (std::size_t i = 0; i < 10; ++i) {
        if (address.bytes[i] != 0) return std::nullopt;
    }
    if (address.bytes[10] != 0xFF || address.bytes[11] != 0xFF) return std::nullopt;
    IpAddress v4;
    v4.v4 = true;
    for (std::size_t i = 0; i < 4; ++i) v4.bytes[i] = address.bytes[12 + i];
    return v4;
}

}  // namespace tarvelin
