// Address rules: clean-up of what a user typed, the strict IPv4/IPv6 grammar and the one
// canonical text of a valid address (IPv4 dotted decimal; IPv6 by RFC 5952, lower case,
// zone kept as typed; an IPv4-mapped address is written with two hexadecimal groups,
// ::ffff:c000:201, like any other IPv6 address).
//
// Every function takes any byte string, valid UTF-8 or not, and never reads out of bounds.
// Only validate_ip fails, with InvalidIpError("Invalid IP: {s}"). Stateless, thread-safe.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace tarvelin {

class InvalidIpError : public std::runtime_error {
  public:
    // `normalized` is the text after normalize_ip; the message is "Invalid IP: " + normalized,
    // a NUL byte in it shown as U+FFFD so that it does not cut the message short (what() is
    // read up to the first NUL); text() keeps it as it was. Each display cleans the rest.
    explicit InvalidIpError(const std::string& normalized)
        : std::runtime_error("Invalid IP: " + without_nul(normalized)), _text(normalized) {}
    const std::string& text() const { return _text; }

  private:
    static std::string without_nul(const std::string& text) {
        std::string out;
        out.reserve(text.size());
        for (const char c : text) {
            if (c == '\0') {
                out += "\xEF\xBF\xBD";
            } else {
                out += c;
            }
        }
        return out;
    }

    std::string _text;
};

// A parsed address: 16 bytes (IPv4 in the first 4), the family and the zone as typed.
struct IpAddress {
    bool v4 = false;
    std::array<std::uint8_t, 16> bytes{};
    std::string zone;  // IPv6 only; empty when none was given

    std::string canonical() const;
};

// Trims Unicode white space at both ends, strips any run of '[' / ']' at both ends, and drops
// a port of Unicode decimal digits after a lone ':' when the text holds a '.'.
std::string normalize_ip(std::string_view text);

// The strict grammar, no clean-up. nullopt when the text is not an address.
std::optional<IpAddress> parse_ip_address(std::string_view text);

// Reads the IPv4 address in its canonical text that `text` starts with: the number of its
// characters, with its value (first byte highest) in `value`; 0, `value` untouched, when the text
// starts with none. The address is over where its fourth part is: the character after it is no
// digit ("1.2.3.4/8" and "1.2.3.4.5" start with 1.2.3.4, "1.2.3.456" and "01.2.3.4" with none).
std::size_t read_canonical_ipv4(std::string_view text, std::uint32_t& value);

// True when `text` is an IPv4 address in its canonical text, nothing before or after it (the
// strict grammar takes no other text of an IPv4 address).
bool is_canonical_ipv4(std::string_view text);

// The IPv4 address of an IPv4-mapped IPv6 address (::ffff:0:0/96), else nullopt. Databases and
// registries alike know such an address by its IPv4 address.
std::optional<IpAddress> mapped_ipv4(const IpAddress& address);

// The canonical text of `text`, or nullopt when it is not an address by the grammar.
std::optional<std::string> parse_ip(std::string_view text);

// normalize_ip, then parse_ip. Throws InvalidIpError on failure.
std::string validate_ip(std::string_view text);

// The same without the exception: nullopt for an invalid text.
std::optional<std::string> try_validate_ip(std::string_view text);

}  // namespace tarvelin
