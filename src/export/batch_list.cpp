#include "export/batch_list.h"

#include "common/address.h"
#include "common/utf8.h"

namespace tarvelin {

std::vector<std::string> parse_batch_list(std::string_view text) {
    std::vector<std::string> list;
    for (const std::string& raw : split_lines(text)) {
        const std::string line = trim_unicode(raw);
        if (line.empty() || line.front() == '#') continue;
        if (auto canonical = try_validate_ip(line)) list.push_back(std::move(*canonical));
    }
    return list;
}

}  // namespace tarvelin
