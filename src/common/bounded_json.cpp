#include "common/bounded_json.h"

#include <utility>
#include <vector>

#include "common/utf8.h"

namespace tarvelin {

ParsedJson parse_bounded_json(std::string_view bytes, const JsonBounds& bounds) {
    ParsedJson out;
    if (bytes.size() > bounds.max_bytes) {
        out.error = "answer larger than " + std::to_string(bounds.max_bytes) + " bytes";
        return out;
    }
    const std::string text = decode_utf8_lossy(bytes);
    // Nesting and object width are bounded before the parser sees the text. Each open container
    // on the stack counts its members (the ':' of an object); a malformed text may confuse the
    // count, and then the parser refuses it anyway.
    std::vector<std::pair<bool, std::size_t>> open;  // (is object, members so far)
    bool in_string = false;
    bool escaped = false;
    for (const char c : text) {
        if (in_string) {
            if (escaped) {
                escaped = false;
            } else if (c == '\\') {
                escaped = true;
            } else if (c == '"') {
                in_string = false;
            }
            continue;
        }
        if (c == '"') {
            in_string = true;
        } else if (c == '{' || c == '[') {
            if (open.size() >= static_cast<std::size_t>(bounds.max_depth)) {
                out.error =
                    "JSON nested deeper than " + std::to_string(bounds.max_depth) + " levels";
                return out;
            }
            open.emplace_back(c == '{', 0);
        } else if (c == '}' || c == ']') {
            if (!open.empty()) open.pop_back();
        } else if (c == ':' && !open.empty() && open.back().first) {
            if (++open.back().second > bounds.max_members) {
                out.error = "a JSON object with more than " + std::to_string(bounds.max_members) +
                            " members";
                return out;
            }
        }
    }
    out.value = ValueTree::parse(text, nullptr, false);
    if (out.value.is_discarded()) {
        out.value = nullptr;
        out.error = "not valid JSON";
        return out;
    }
    out.ok = true;
    return out;
}

}  // namespace tarvelin
