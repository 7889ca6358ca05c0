// ValueTree: the JSON-like value in which every lookup result travels.
// An object keeps its keys in insertion order; the other kinds are array, string, integer
// (signed or unsigned), double, boolean and null. Rendering lives in json_text.h.
#pragma once

#include <nlohmann/json.hpp>
#include <string_view>

namespace tarvelin {

using ValueTree = nlohmann::ordered_json;

// An empty object, the "nothing yet" value of every record slot.
inline ValueTree empty_object() {
    return ValueTree::object();
}

// A null or empty-object record reads as "no record" everywhere in the program.
inline bool is_empty_record(const ValueTree& v) {
    return v.is_null() || (v.is_object() && v.empty());
}

// The member `key` of `object`; nullptr when `object` is no object or has no such member.
// Records from outside may have any shape, so every reader of a member goes through here.
// Allocates nothing and never throws.
inline const ValueTree* find_member(const ValueTree& object, std::string_view key) {
    if (!object.is_object()) return nullptr;
    for (const auto& [name, value] : object.get_ref<const ValueTree::object_t&>()) {
        if (name == key) return &value;
    }
    return nullptr;
}

}  // namespace tarvelin
