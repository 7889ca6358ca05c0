/*
 * Flattens a value tree by recursion: nested levels append to one shared row vector and pass down
 * only a longer prefix, so rows follow member order.
 */
#include "common/display_rows.h"

#include "common/json_text.h"
#include "common/utf8.h"

namespace tarvelin {
namespace {

// With an empty prefix, {"a":{"b":1}} gives one row, field a.b with value 1.
void walk(const ValueTree& object, const std::string& prefix, std::vector<DisplayRow>& rows) {
    for (const auto& [key, value] : object.items()) {
        std::string field = prefix + key;
        if (value.is_object()) {
            walk(value, field + ".", rows);
        } else if (value.is_array()) {
            rows.push_back(
                {std::move(field), truncate_code_points(safe_json(value), ARRAY_CELL_LIMIT)});
        } else {
            rows.push_back({std::move(field), text_form(value)});
        }
    }
}

}  // namespace

std::vector<DisplayRow> _flatten_dict(const ValueTree& object, const std::string& prefix) {
    std::vector<DisplayRow> rows;
    if (object.is_object()) walk(object, prefix, rows);
    return rows;
}

}  // namespace tarvelin
