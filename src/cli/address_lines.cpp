#include "cli/address_lines.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <iterator>
#include <thread>
#include <utility>

#include "cli/diagnostics.h"
#include "common/address.h"
#include "common/huge_pages.h"
#include "common/list_pieces.h"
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

// The inverse of to_number. The family must be passed in, since a small number could be an address
// of either.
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
    // When `error` is set, the text has the form of a network or range but cannot be expanded, and
    // the two ends must not be used.
    Number first = 0;
    Number last = 0;
    bool v4 = true;
    std::string error;
};

// Returns nullopt when there is no slash or no address before it, which lets the caller try other
// readings; a bad length after a good address is an error instead.
std::optional<Span> network_span(std::string_view text) {
    const auto slash = text.find('/');
    if (slash == std::string_view::npos) return std::nullopt;
    const auto base = plain_address(text.substr(0, slash));
    if (!base) return std::nullopt;
    const std::string length_text = trimmed(text.substr(slash + 1));
    const int width = base->v4 ? 32 : 128;
    int length = -1;
    // Digits only and at most three of them, so std::stoi cannot throw; anything else leaves -1
    // and fails the range check below.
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
    // Equal ends are allowed and give one address.
    if (span.last < span.first) span.error = "the range ends before it starts";
    return span;
}

// std::to_string has no overload for 128-bit integers. The do-while makes zero come out as "0".
std::string decimal(Number n) {
    std::string digits;
    do {
        digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(n % 10)));
        n /= 10;
    } while (n > 0);
    return digits;
}

// The address lines of `text` (no byte-order mark dropped) appended to `lines`, numbered on
// from `number_before`; gives the number of lines the text holds, blank and comment ones too.
std::size_t append_address_lines(std::string_view text, std::size_t number_before,
                                 std::vector<AddressLine>& lines) {
    std::size_t number = number_before;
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
    return number - number_before;
}

}  // namespace

std::vector<AddressLine> address_lines(std::string_view text) {
    if (text.starts_with(BYTE_ORDER_MARK)) text.remove_prefix(BYTE_ORDER_MARK.size());
    std::vector<AddressLine> lines;
    append_address_lines(text, 0, lines);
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
        // The end is tested after the push because `last` may be the highest 128-bit value, where
        // `n <= last` would never turn false.
        for (Number n = span->first;; ++n) {
            out.addresses.push_back(from_number(n, span->v4));
            if (n == span->last) break;
        }
    }
    return out;
}

namespace {

// The rules of collect_addresses, one line at a time and in order.
class AddressCollector {
  public:
    AddressCollector(const std::string& name, bool expand, std::size_t expand_total,
                     std::size_t expanded_before)
        : _name(name), _expand(expand), _expand_total(expand_total), _expanded(expanded_before) {}

    void take(const AddressLine& line) {
        // Named only for a refused line: most lines are addresses.
        const auto where = [this, &line] {
            return _name.empty() ? std::string() : _name + ":" + std::to_string(line.number) + ": ";
        };
        if (std::optional<Expansion> block = expand_line(line.text, _expand)) {
            if (!block->error.empty()) {
                refuse(where() + block->error);
                return;
            }
            if (block->addresses.size() > _expand_total - _expanded) {
                refuse(where() + line.text + " holds " + std::to_string(block->addresses.size()) +
                       " addresses, more than the " + std::to_string(_expand_total - _expanded) +
                       " left of the " + std::to_string(_expand_total) +
                       " expanded in all (--expand-limit)");
                return;
            }
            _expanded += block->addresses.size();
            _out.asked += block->addresses.size();
            for (std::string& ip : block->addresses) {
                if (_ips != nullptr) {
                    _ips->push_back(std::move(ip));
                } else {
                    _out.valid.push_back({ip, std::move(ip)});
                }
            }
            _out.expanded = _expanded;
            return;
        }
        try {
            std::string ip = validate_ip(line.text);
            ++_out.asked;
            if (_ips != nullptr) {
                _ips->push_back(std::move(ip));
            } else {
                _out.valid.push_back({line.text, std::move(ip)});
            }
        } catch (const InvalidIpError& e) {
            refuse(where() + e.what());
        }
    }

    // From now on the addresses go to `ips`, canonical texts only (the lines as given are not
    // kept); `valid` stays empty.
    void keep_ips_in(std::vector<std::string>& ips) { _ips = &ips; }

    // Addresses of lines already known to be one plain address each (see plain_line), taken
    // into `ips` (keep_ips_in) by the caller.
    void count_addresses(std::size_t addresses) { _out.asked += addresses; }

    AskedAddresses finish() {
        if (_refused > SHOWN_REFUSED_LINES) {
            const std::size_t more = _refused - SHOWN_REFUSED_LINES;
            report_item((_name.empty() ? std::string() : _name + ": ") + std::to_string(more) +
                        " more " + (more == 1 ? "line" : "lines") +
                        " without a valid address (only the first " +
                        std::to_string(SHOWN_REFUSED_LINES) + " are named)");
        }
        return std::move(_out);
    }

  private:
    // The first SHOWN_REFUSED_LINES refused lines are named, the rest counted: a file that is
    // no list must not flood the terminal.
    void refuse(const std::string& text) {
        if (++_refused <= SHOWN_REFUSED_LINES) report_item(text);
        _out.any_refused = true;
        ++_out.asked;
    }

    const std::string& _name;
    bool _expand;
    std::size_t _expand_total;
    std::size_t _expanded;
    std::size_t _refused = 0;
    AskedAddresses _out;
    std::vector<std::string>* _ips = nullptr;
};

// The canonical text of a line that is one address and can be nothing else (a network holds a
// '/', a range a '-'); nullopt for every other line, which AddressCollector::take then judges.
std::optional<std::string> plain_line(const std::string& text) {
    if (text.find_first_of("/-") != std::string::npos) return std::nullopt;
    try {
        return validate_ip(text);
    } catch (const InvalidIpError&) {
        return std::nullopt;
    }
}

// One block of a list read on a thread of its own: its plain addresses (canonical texts), and
// the other lines with the place among those addresses where each belongs.
struct ListBlock {
    std::string_view text;
    std::size_t line_count = 0;
    std::vector<std::string> ips;
    std::vector<KnownIpv4> ipv4;  // one per address of `ips`
    std::vector<std::pair<std::size_t, AddressLine>> others;

    void read() {
        const auto lines_in_text =
            static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1;
        ips.reserve(lines_in_text);
        ipv4.reserve(lines_in_text);
        advise_huge_pages_for(ips);
        advise_huge_pages_for(ipv4);
        std::vector<AddressLine> lines;
        // A line that is one canonical IPv4 address is taken at once, any other piece goes
        // through the whole rules.
        for_each_list_piece(
            text,
            [this](std::string_view address, KnownIpv4 known) {
                ips.emplace_back(address);
                ipv4.push_back(known);
                ++line_count;
            },
            [this, &lines](std::string_view piece) {
                lines.clear();
                line_count += append_address_lines(piece, line_count, lines);
                for (AddressLine& other : lines) {
                    if (std::optional<std::string> ip = plain_line(other.text)) {
                        ips.push_back(std::move(*ip));
                        ipv4.push_back(0);
                    } else {
                        others.emplace_back(ips.size(), std::move(other));
                    }
                }
            });
    }
};

// Blocks of about a `parts`th of the text each, every one ending just after a line feed (or
// at the end): a line feed ends a line whatever comes before it, so the blocks' lines are the
// text's lines.
std::vector<ListBlock> list_blocks(std::string_view text, std::size_t parts) {
    std::vector<ListBlock> blocks;
    const std::size_t size =
        std::max<std::size_t>(text.size() / std::max<std::size_t>(parts, 1), 1);
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.size();
        if (text.size() - start > size) {
            const std::size_t lf = text.find('\n', start + size - 1);
            if (lf != std::string_view::npos) end = lf + 1;
        }
        blocks.emplace_back().text = text.substr(start, end - start);
        start = end;
    }
    return blocks;
}

// Below this many bytes a list is read on the calling thread alone.
constexpr std::size_t PARALLEL_LIST_BYTES = 256 * 1024;

}  // namespace

AskedAddresses collect_addresses(const std::vector<AddressLine>& lines, const std::string& name,
                                 bool expand, std::size_t expand_total,
                                 std::size_t expanded_before) {
    AddressCollector collector(name, expand, expand_total, expanded_before);
    for (const AddressLine& line : lines) collector.take(line);
    return collector.finish();
}

ListAddresses collect_list_addresses(std::string_view text, const std::string& name, bool expand,
                                     std::size_t expand_total, unsigned jobs) {
    if (text.starts_with(BYTE_ORDER_MARK)) text.remove_prefix(BYTE_ORDER_MARK.size());
    const std::size_t parts =
        jobs <= 1 || text.size() < PARALLEL_LIST_BYTES ? 1 : std::size_t{jobs} * 4;
    std::vector<ListBlock> blocks = list_blocks(text, parts);
    if (blocks.size() <= 1) {
        for (ListBlock& block : blocks) block.read();
    } else {
        // Each thread (this one too) takes the next block not yet read; the blocks are merged
        // in order below.
        std::atomic<std::size_t> next{0};
        const auto read_blocks = [&blocks, &next] {
            for (std::size_t i = next++; i < blocks.size(); i = next++) blocks[i].read();
        };
        std::vector<std::jthread> threads;
        const std::size_t count = std::min<std::size_t>(jobs, blocks.size());
        for (std::size_t t = 1; t < count; ++t) threads.emplace_back(read_blocks);
        read_blocks();
    }
    ListAddresses out;
    AddressCollector collector(name, expand, expand_total, 0);
    collector.keep_ips_in(out.ips);
    std::size_t total = 0;
    for (const ListBlock& block : blocks) total += block.ips.size();
    if (blocks.size() == 1 && blocks.front().others.empty()) {
        // One block of plain addresses: its addresses are the list's, as they stand.
        out.ips = std::move(blocks.front().ips);
        out.ipv4 = std::move(blocks.front().ipv4);
        collector.count_addresses(out.ips.size());
        blocks.clear();
    }
    out.ips.reserve(total);
    out.ipv4.reserve(total);
    advise_huge_pages_for(out.ips);
    advise_huge_pages_for(out.ipv4);
    std::size_t number_before = 0;
    for (ListBlock& block : blocks) {
        std::size_t taken = 0;
        const auto take_addresses_up_to = [&](std::size_t end) {
            collector.count_addresses(end - taken);
            out.ips.insert(out.ips.end(), std::make_move_iterator(block.ips.begin() + taken),
                           std::make_move_iterator(block.ips.begin() + end));
            out.ipv4.insert(out.ipv4.end(), block.ipv4.begin() + static_cast<std::ptrdiff_t>(taken),
                            block.ipv4.begin() + static_cast<std::ptrdiff_t>(end));
            taken = end;
        };
        for (auto& [at, line] : block.others) {
            take_addresses_up_to(at);
            line.number += number_before;
            collector.take(line);
            // What the whole rules gave (a network's addresses, say) is parsed where used.
            out.ipv4.resize(out.ips.size(), 0);
        }
        take_addresses_up_to(block.ips.size());
        number_before += block.line_count;
        block = ListBlock();
    }
    const AskedAddresses counted = collector.finish();
    out.ipv4.resize(out.ips.size(), 0);
    out.asked = counted.asked;
    out.any_refused = counted.any_refused;
    out.expanded = counted.expanded;
    return out;
}

}  // namespace tarvelin::cli
