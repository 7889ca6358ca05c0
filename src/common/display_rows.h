// Display rows: a ValueTree object turned into ordered (field, value) pairs for the
// two-column tables. Objects are walked depth first with "key." prefixes (an empty object adds
// no row), arrays become one row with their JSON text cut at 2000 code points, every other
// value one row with its text form. Stateless, thread-safe.
#pragma once

#include <string>
#include <vector>

#include "common/value_tree.h"

namespace tarvelin {

struct DisplayRow {
    std::string field;
    std::string value;
    bool operator==(const DisplayRow&) const = default;
};

inline constexpr std::size_t ARRAY_CELL_LIMIT = 2000;

std::vector<DisplayRow> _flatten_dict(const ValueTree& object, const std::string& prefix = "");

}  // namespace tarvelin
