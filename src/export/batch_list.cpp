#include "export/batch_list.h"

#include "common/address.h"
#include "common/utf8.h"

namespace tarvelin {
namespace {

constexpr std::string_view BYTE_ORDER_MARK = "\xEF\xBB\xBF";

}  // namespace

std::vector<std::string> parse_batch_list(std::string_view text) {
    // A byte-order mark that opens the text (a list saved by some editors) belongs to no line.
    if (text.starts_with(BYTE_ORDER_MARK)) text.remove_prefix(BYTE_ORDER_MARK.size());
    std::vector<std::string> list;
    for (const std::string_view raw : split_line_views(text)) {
        const std::string line = trim_unicode(raw);
        if (line.empty() || line.front() == '#') continue;
        if (auto canonical = try_validate_ip(line)) list.push_back(std::move(*canonical));
    }
    return list;
}

}  // namespace tarvelin
