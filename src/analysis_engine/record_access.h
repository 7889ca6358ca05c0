// Reading members of records whose shape is not guaranteed: a value of an unexpected kind
// reads as missing. The readers allocate nothing and never throw. Private to the interpretation
// layer.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/value_tree.h"

namespace tarvelin::record_access {

// The member `key` of `record`; nullptr when `record` is no object or has no such member.
inline const ValueTree* member(const ValueTree& record, std::string_view key) {
    return find_member(record, key);
}

inline const ValueTree* member(const ValueTree* record, std::string_view key) {
    return record ? member(*record, key) : nullptr;
}

// The text of a string value; the empty text for anything else, null and missing included.
inline std::string_view text_or_empty(const ValueTree* value) {
    if (!value || !value->is_string()) return {};
    return value->get_ref<const ValueTree::string_t&>();
}

// True only for a boolean true; a missing flag, null or any other kind reads as false.
inline bool is_true(const ValueTree* value) {
    return value && value->is_boolean() && value->get<bool>();
}

// A record that is present and not empty. Null, an empty object and missing are all "no record".
inline bool has_record(const ValueTree& record) {
    return !is_empty_record(record);
}

// An array of texts, in their order.
inline ValueTree text_array(const std::vector<std::string>& items) {
    ValueTree out = ValueTree::array();
    for (const auto& item : items) out.push_back(item);
    return out;
}

}  // namespace tarvelin::record_access
