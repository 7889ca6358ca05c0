/*
 * Turns addresses into 128-bit numbers so that ranges and prefixes can be handled with masks and
 * comparisons for both families. Text from a registry is first cleaned of padding and a
 * full-length suffix, then handed to the strict address parser. The range and prefix functions
 * build on that number form and turn results back into canonical text. Input that does not fit
 * yields an empty result or false, and the functions share no state.
 */
#include "registry/rdap/ip_range.h"

#include <algorithm>
#include <cstdint>

#include "common/ascii.h"

namespace tarvelin::rdap {
namespace {

// Wide enough for either family; __extension__ keeps pedantic builds from warning about the
// non-standard type.
__extension__ typedef unsigned __int128 Uint128;

constexpr std::string_view ASCII_SPACE = " \t\r\n";

std::string_view trim_ascii(std::string_view text) {
    const auto first = text.find_first_not_of(ASCII_SPACE);
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(ASCII_SPACE);
    return text.substr(first, last - first + 1);
}

// 074.125.000.000 to 74.125.0.0; anything that is not four runs of digits is left alone.
std::string strip_octet_zeros(std::string_view text) {
    std::string out;
    std::size_t start = 0;
    int parts = 0;
    // Each pass takes the text up to the next dot, or to the end when no dot is left.
    while (start <= text.size()) {
        const auto dot = text.find('.', start);
        const auto part = text.substr(start, dot == std::string_view::npos ? dot : dot - start);
        if (!all_ascii_digits(part) || part.size() > 3) return std::string(text);
        const auto nonzero = part.find_first_not_of('0');
        if (!out.empty()) out += '.';
        // An octet of zeros only must keep one digit: "000" becomes "0", and "074" becomes "74".
        out += nonzero == std::string_view::npos ? std::string_view("0") : part.substr(nonzero);
        ++parts;
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    // With more or fewer than four parts the original text goes back, so that the address parser
    // judges what was really written.
    return parts == 4 ? out : std::string(text);
}

int bit_width(const IpAddress& a) {
    return a.v4 ? 32 : 128;
}

// The bytes are most significant first, so numeric order equals address order. An IPv4 address
// fills the low 32 bits only: first octets 13 and 64 followed by zeros give 0x0D400000.
Uint128 to_number(const IpAddress& a) {
    Uint128 value = 0;
    const int count = a.v4 ? 4 : 16;
    for (int i = 0; i < count; ++i) value = (value << 8) | a.bytes[static_cast<std::size_t>(i)];
    return value;
}

// Inverse of to_number: takes the lowest byte each time and fills the array from its end.
IpAddress from_number(Uint128 value, bool v4) {
    IpAddress a;
    a.v4 = v4;
    const int count = v4 ? 4 : 16;
    for (int i = count - 1; i >= 0; --i) {
        a.bytes[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value & 0xFF);
        value >>= 8;
    }
    return a;
}

// Ones in the low `bits` bits; bits may be 128.
Uint128 low_mask(int bits) {
    // Shifting a 128-bit value by 128 is undefined, so the full mask is made separately. For 8
    // bits the other path gives 256 - 1 = 255.
    if (bits >= 128) return ~Uint128(0);
    return (Uint128(1) << bits) - 1;
}

}  // namespace

std::optional<IpAddress> parse_registry_address(std::string_view text) {
    text = trim_ascii(text);
    std::string_view length;  // only a full-length prefix names a single address
    if (const auto slash = text.find('/'); slash != std::string_view::npos) {
        length = text.substr(slash + 1);
        if (length != "32" && length != "128") return std::nullopt;
        text = text.substr(0, slash);
    }
    std::string cleaned(text);
    // Text with a colon is IPv6, where the octet clean-up does not apply.
    if (cleaned.find(':') == std::string::npos) cleaned = strip_octet_zeros(cleaned);
    auto parsed = parse_ip_address(cleaned);
    if (!parsed || !parsed->zone.empty()) return std::nullopt;
    // A suffix has to match the family: "/32" goes with IPv4 only and "/128" with IPv6 only.
    if (!length.empty() && (length == "32") != parsed->v4) return std::nullopt;
    return parsed;
}

// Takes the largest fitting block each time and continues after it. For last octets 1 to 6 it
// gives 1/32, 2/31, 4/31 and 6/32: 1 is odd, 2 is not aligned on four, and a block of four from 4
// would end at 7.
std::vector<std::string> range_to_cidrs(const IpAddress& start, const IpAddress& end) {
    std::vector<std::string> out;
    if (start.v4 != end.v4) return out;
    const int width = bit_width(start);
    Uint128 low = to_number(start);
    const Uint128 high = to_number(end);
    if (low > high) return out;
    for (;;) {
        // The largest block that starts at `low`, is aligned on its size and ends by `high`.
        int host_bits = 0;
        while (host_bits < width) {
            const int next = host_bits + 1;
            // The low bits of the start must be zero for the block to be aligned on its size.
            if ((low & low_mask(next)) != 0) break;
            if (low + low_mask(next) > high || low + low_mask(next) < low) break;
            host_bits = next;
        }
        out.push_back(from_number(low, start.v4).canonical() + "/" +
                      std::to_string(width - host_bits));
        const Uint128 last = low + low_mask(host_bits);
        // Leaves before the increment below, which would wrap to zero when the range ends at the
        // highest IPv6 address.
        if (last >= high) break;
        low = last + 1;
    }
    return out;
}

std::optional<std::string> cidr_text(std::string_view prefix, long long length) {
    const auto address = parse_registry_address(prefix);
    if (!address) return std::nullopt;
    const int width = bit_width(*address);
    // Bounds the length before the cast to int, and keeps host_bits between 0 and the width for
    // low_mask.
    if (length < 0 || length > width) return std::nullopt;
    const int host_bits = width - static_cast<int>(length);
    // A length of 8 leaves 24 host bits in IPv4, so a prefix with a non-zero second octet is
    // refused rather than rounded down.
    if ((to_number(*address) & low_mask(host_bits)) != 0) return std::nullopt;
    return address->canonical() + "/" + std::to_string(length);
}

bool cidr_contains(std::string_view cidr, const IpAddress& address) {
    const auto slash = cidr.find('/');
    if (slash == std::string_view::npos) return false;
    const auto length_text = cidr.substr(slash + 1);
    // At most three digits, so the conversion to int cannot overflow.
    if (!all_ascii_digits(length_text) || length_text.size() > 3) return false;
    const int length = std::stoi(std::string(length_text));
    const auto prefix = parse_ip_address(cidr.substr(0, slash));
    if (!prefix || prefix->v4 != address.v4 || length > bit_width(address)) return false;
    const int host_bits = bit_width(address) - length;
    // Host bits are masked on both sides, so a prefix with host bits set still matches here,
    // unlike in cidr_text. With length 0 the whole address is masked, and every address of that
    // family matches.
    return (to_number(*prefix) & ~low_mask(host_bits)) ==
           (to_number(address) & ~low_mask(host_bits));
}

std::optional<AddressRange> network_range(const ValueTree& network) {
    if (!network.is_object()) return std::nullopt;
    // Gives empty text for a member that is missing or not a string, so get is called on strings
    // only.
    const auto text = [&](const char* key) -> std::string {
        const auto it = network.find(key);
        return it != network.end() && it->is_string() ? it->get<std::string>() : std::string();
    };
    const auto start = parse_registry_address(text("start_address"));
    const auto end = parse_registry_address(text("end_address"));
    // The families are compared first. Within one family, comparing the byte arrays gives address
    // order, because the most significant byte comes first.
    if (!start || !end || start->v4 != end->v4 || end->bytes < start->bytes) return std::nullopt;
    return AddressRange{*start, *end};
}

}  // namespace tarvelin::rdap
