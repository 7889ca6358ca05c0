/*
 * Reads list text into two parallel vectors in one pass. for_each_list_piece hands over either an
 * address it has already recognised, stored as it comes, or a raw piece, which is split, trimmed
 * and validated line by line here.
 */
#include "export/batch_list.h"

#include <algorithm>

#include "common/address.h"
#include "common/huge_pages.h"
#include "common/list_pieces.h"
#include "common/utf8.h"

namespace tarvelin {
namespace {

constexpr std::string_view BYTE_ORDER_MARK = "\xEF\xBB\xBF";

}  // namespace

BatchList read_batch_list(std::string_view text) {
    // A byte-order mark that opens the text (a list saved by some editors) belongs to no line.
    if (text.starts_with(BYTE_ORDER_MARK)) text.remove_prefix(BYTE_ORDER_MARK.size());
    BatchList list;
    // Only a size hint: "a\nb" gives 2, and other line breaks are not counted, so the vectors may
    // still grow.
    const auto lines = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1;
    list.ips.reserve(lines);
    list.ipv4.reserve(lines);
    advise_huge_pages_for(list.ips);
    advise_huge_pages_for(list.ipv4);
    for_each_list_piece(
        text,
        [&list](std::string_view address, KnownIpv4 known) {
            list.ips.emplace_back(address);
            list.ipv4.push_back(known);
        },
        [&list](std::string_view piece) {
            for (const std::string_view raw : split_line_views(piece)) {
                std::string line = trim_unicode(raw);
                // The empty test comes first because front() on an empty string is undefined.
                if (line.empty() || line.front() == '#') continue;
                if (auto canonical = try_validate_ip(line)) {
                    list.ips.push_back(std::move(*canonical));
                    // Keeps both vectors the same length; this path stores 0 even for an IPv4
                    // address.
                    list.ipv4.push_back(0);
                    continue;
                }
                // Counts past the cap: 8 invalid lines give skipped = 8 but 5 kept texts.
                ++list.skipped;
                if (list.first_skipped.size() < KEPT_SKIPPED_LINES) {
                    list.first_skipped.push_back(std::move(line));
                }
            }
        });
    return list;
}

std::vector<std::string> parse_batch_list(std::string_view text) {
    // A member of a temporary, so the vector is moved out, not copied.
    return read_batch_list(text).ips;
}

}  // namespace tarvelin
