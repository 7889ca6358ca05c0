#include "cli/address_lines.h"

#include <cstdint>

#include "cli/diagnostics.h"
#include "common/address.h"
#include "common/utf8.h"

namespace tarvelin::cli {
namespace {

constexpr std::string_view BYTE_ORDER_MARK = "\xEF\xBB\xBF";

__extension__ typedef unsigned __int128 Number;

Number to_number(const IpAddress& a) {
    Number n = 0;
    const int size = a.v4 ? 4 : 16;
    for (int i = 0; i < size; ++i) n = (n << 8) | a.bytes[static_cast<std::size_t>(i)];
    return n;
}

std::string from_number(Number n, bool v4) {
    IpAddress a;
    a.v4 = v4;
    const int size = v4 ? 4 : 16;
    for (int i = size - 1; i >= 0; --i) {
        a.bytes[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(n & 0xFF);
        n >>= 8;
    }
    return a.canonical();
}

std::string trimmed(std::string_view text) {
    return trim_unicode(text);
}

// An address by the strict grammar, without a zone (a zone has no place in a network).
std::optional<IpAddress> plain_address(std::string_view text) {
    auto a = parse_ip_address(trimmed(text));
    if (!a || !a->zone.empty()) return std::nullopt;
    return a;
}

// The first and last address of a network or range, or why it is none.
struct Span {
    Number first = 0;
    Number last = 0;
    bool v4 = true;
    std::string error;
};

std::optional<Span> network_span(std::string_view text) {
    const auto slash = text.find('/');
    if (slash == std::string_view::npos) return std::nullopt;
    const auto base = plain_address(text.substr(0, slash));
    if (!base) return std::nullopt;
    const std::string length_text = trimmed(text.substr(slash + 1));
    const int width = base->v4 ? 32 : 128;
    int length = -1;
    if (!length_text.empty() && length_text.size() <= 3 &&
        length_text.find_first_not_of("0123456789") == std::string::npos) {
        length = std::stoi(length_text);
    }
    Span span;
    span.v4 = base->v4;
    if (length < 0 || length > width) {
        span.error = "the prefix length is not 0 to " + std::to_string(width);
        return span;
    }
    const int host_bits = width - length;
    const Number host_mask = host_bits >= 128 ? ~Number(0) : (Number(1) << host_bits) - 1;
    span.first = to_number(*base) & ~host_mask;
    span.last = span.first | host_mask;
    return span;
}

std::optional<Span> range_span(std::string_view text) {
    // IPv4 and IPv6 addresses hold no '-', so the first one splits the range.
    const auto dash = text.find('-');
    if (dash == std::string_view::npos) return std::nullopt;
    const auto first = plain_address(text.substr(0, dash));
    const auto last = plain_address(text.substr(dash + 1));
    if (!first || !last) return std::nullopt;
    Span span;
    span.v4 = first->v4;
    if (first->v4 != last->v4) {
        span.error = "a range runs from IPv4 to IPv4 or from IPv6 to IPv6";
        return span;
    }
    span.first = to_number(*first);
    span.last = to_number(*last);
    if (span.last < span.first) span.error = "the range ends before it starts";
    return span;
}

std::string decimal(Number n) {
    std::string digits;
    do {
        digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(n % 10)));
        n /= 10;
    } while (n > 0);
    return digits;
}

}  // namespace

std::vector<AddressLine> address_lines(std::string_view text) {
    if (text.starts_with(BYTE_ORDER_MARK)) text.remove_prefix(BYTE_ORDER_MARK.size());
    std::vector<AddressLine> lines;
    std::size_t number = 0;
    for (const std::string_view raw : split_line_views(text)) {
        ++number;
        std::string line = trim_unicode(raw);
        if (line.empty() || line.front() == '#') continue;
        for (std::size_t at = line.find('#'); at != std::string::npos;
             at = line.find('#', at + 1)) {
            if (line[at - 1] == ' ' || line[at - 1] == '\t') {
                line = trim_unicode(std::string_view(line).substr(0, at));
                break;
            }
        }
        lines.push_back({number, std::move(line)});
    }
    return lines;
}

std::optional<Expansion> expand_line(std::string_view text, bool expand) {
    std::optional<Span> span = network_span(text);
    const bool network = span.has_value();
    if (!span) span = range_span(text);
    if (!span) return std::nullopt;
    Expansion out;
    const std::string quoted = std::string(text);
    if (!span->error.empty()) {
        out.error = quoted + ": " + span->error;
    } else if (!expand) {
        out.error =
            quoted + (network ? " is a network" : " is a range") + "; --expand lists its addresses";
    } else if (span->last - span->first >= EXPAND_LIMIT) {
        // A whole IPv6 space holds one more address than 128 bits can count.
        const std::string count = span->last - span->first == ~Number(0)
                                      ? "340282366920938463463374607431768211456"
                                      : decimal(span->last - span->first + 1);
        out.error = quoted + " holds " + count + " addresses; at most " +
                    std::to_string(EXPAND_LIMIT) + " are expanded per line";
    } else {
        out.addresses.reserve(static_cast<std::size_t>(span->last - span->first + 1));
        for (Number n = span->first;; ++n) {
            out.addresses.push_back(from_number(n, span->v4));
            if (n == span->last) break;
        }
    }
    return out;
}

AskedAddresses collect_addresses(const std::vector<AddressLine>& lines, const std::string& name,
                                 bool expand, std::size_t expand_total,
                                 std::size_t expanded_before) {
    AskedAddresses out;
    std::size_t expanded = expanded_before;
    std::size_t refused = 0;
    // The first SHOWN_REFUSED_LINES refused lines are named, the rest counted: a file that is
    // no list must not flood the terminal.
    const auto refuse = [&](const std::string& text) {
        if (++refused <= SHOWN_REFUSED_LINES) report_item(text);
        out.any_refused = true;
        ++out.asked;
    };
    for (const AddressLine& line : lines) {
        // Named only for a refused line: most lines are addresses.
        const auto where = [&name, &line] {
            return name.empty() ? std::string() : name + ":" + std::to_string(line.number) + ": ";
        };
        if (std::optional<Expansion> block = expand_line(line.text, expand)) {
            if (!block->error.empty()) {
                refuse(where() + block->error);
                continue;
            }
            if (block->addresses.size() > expand_total - expanded) {
                refuse(where() + line.text + " holds " + std::to_string(block->addresses.size()) +
                       " addresses, more than the " + std::to_string(expand_total - expanded) +
                       " left of the " + std::to_string(expand_total) +
                       " expanded in all (--expand-limit)");
                continue;
            }
            expanded += block->addresses.size();
            out.asked += block->addresses.size();
            for (std::string& ip : block->addresses) out.valid.push_back({ip, std::move(ip)});
            out.expanded = expanded;
            continue;
        }
        try {
            std::string ip = validate_ip(line.text);
            ++out.asked;
            out.valid.push_back({line.text, std::move(ip)});
        } catch (const InvalidIpError& e) {
            refuse(where() + e.what());
        }
    }
    if (refused > SHOWN_REFUSED_LINES) {
        const std::size_t more = refused - SHOWN_REFUSED_LINES;
        report_item((name.empty() ? std::string() : name + ": ") + std::to_string(more) + " more " +
                    (more == 1 ? "line" : "lines") + " without a valid address (only the first " +
                    std::to_string(SHOWN_REFUSED_LINES) + " are named)");
    }
    return out;
}

}  // namespace tarvelin::cli
