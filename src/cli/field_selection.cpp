/*
 * Checks and applies a user's choice of fields, for tree-shaped records and for CSV text. The text
 * is first cut into names, a check function then returns an error text or nullopt, and a select
 * function builds the reduced output. The select functions report no errors themselves, so the
 * checks belong before them.
 */
#include "cli/field_selection.h"

#include <algorithm>

#include "cli/suggest.h"

namespace tarvelin::cli {
namespace {

// Keeps empty parts: "a,,b" gives "a", "" and "b", and an empty text gives one empty part. CSV
// columns depend on this to keep their positions.
std::vector<std::string> split(std::string_view text, char separator) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (;;) {
        const auto end = text.find(separator, start);
        parts.emplace_back(
            text.substr(start, end == std::string_view::npos ? text.npos : end - start));
        if (end == std::string_view::npos) return parts;
        start = end + 1;
    }
}

std::string unknown_field(const std::string& name, const std::vector<std::string>& valid) {
    std::string text = "unknown field '" + name + "'";
    if (const auto near = closest_word(name, valid))
        return text + "; did you mean '" + *near + "'?";
    std::string list;
    for (const std::string& v : valid) list += (list.empty() ? "" : ", ") + v;
    return text + "; the fields are " + list;
}

}  // namespace

const std::vector<std::string> REPORT_FIELDS = {"app",          "timestamp",    "ip",
                                                "geoip",        "rdap_summary", "rdap_raw",
                                                "system_whois", "analysis",     "sources"};

// Trims spaces and tabs around each name, so " ip , ,geoip" gives "ip" and "geoip".
std::vector<std::string> split_fields(std::string_view text) {
    std::vector<std::string> names;
    for (std::string& name : split(text, ',')) {
        const auto first = name.find_first_not_of(" \t");
        if (first == std::string::npos) continue;
        const auto last = name.find_last_not_of(" \t");
        names.push_back(name.substr(first, last - first + 1));
    }
    return names;
}

// Only the first key is compared with the known fields; deeper keys may differ between records and
// come out as null when absent.
std::optional<std::string> check_record_fields(const std::vector<std::string>& paths,
                                               const std::vector<std::string>& top_level) {
    if (paths.empty()) return "--fields names no field";
    for (const std::string& path : paths) {
        const std::string top = path.substr(0, path.find('.'));
        if (std::find(top_level.begin(), top_level.end(), top) == top_level.end()) {
            return unknown_field(top, top_level);
        }
        // An empty path or one with a leading dot has an empty first key and fails the lookup
        // above, provided top_level holds no empty name, so back() has a character to read.
        if (path.back() == '.' || path.find("..") != std::string::npos) {
            return "--fields: '" + path + "' is no dotted path";
        }
    }
    return std::nullopt;
}

// Walks the record and the result in step, one key at a time. With "geoip.country" and
// "geoip.city" the second path finds the object made by the first and adds to it.
ValueTree select_record_fields(const ValueTree& record, const std::vector<std::string>& paths) {
    ValueTree selected = ValueTree::object();
    for (const std::string& path : paths) {
        const std::vector<std::string> keys = split(path, '.');
        const ValueTree* from = &record;
        ValueTree* to = &selected;
        for (std::size_t i = 0; i < keys.size(); ++i) {
            const bool last = i + 1 == keys.size();
            const bool present = from != nullptr && from->is_object() && from->contains(keys[i]);
            // Once a key is missing, from stays null for the rest of the path, yet the result is
            // still built: "geoip.x.y" without x ends as y: null inside x.
            from = present ? &(*from)[keys[i]] : nullptr;
            if (!to->is_object()) break;  // a whole value already asked for holds this part
            ValueTree& slot = (*to)[keys[i]];
            if (last) {
                // Overwrites what is there, so "geoip" after "geoip.country" replaces the partial
                // object with the whole one.
                slot = from != nullptr ? *from : ValueTree(nullptr);
            } else if (slot.is_null()) {
                slot = ValueTree::object();
            }
            to = &slot;
        }
    }
    return selected;
}

// Names must match exactly, case included, and the header must come without its line end, which
// would otherwise become part of the last column's name.
std::optional<std::string> check_csv_fields(const std::vector<std::string>& names,
                                            std::string_view header) {
    if (names.empty()) return "--fields names no field";
    const std::vector<std::string> columns = split(header, ',');
    for (const std::string& name : names) {
        if (std::find(columns.begin(), columns.end(), name) == columns.end()) {
            return unknown_field(name, columns);
        }
    }
    return std::nullopt;
}

std::string select_csv_columns(std::string_view csv, std::string_view header,
                               const std::vector<std::string>& names) {
    const std::vector<std::string> columns = split(header, ',');
    std::vector<std::size_t> picked;
    for (const std::string& name : names) {
        // A name not in the header would get the index one past the last column, hence the check
        // beforehand. For header "a,b,c" and names "c,a" the indexes are 2 and 0, and a name given
        // twice is output twice.
        picked.push_back(static_cast<std::size_t>(std::find(columns.begin(), columns.end(), name) -
                                                  columns.begin()));
    }
    std::string out;
    std::size_t start = 0;
    while (start < csv.size()) {
        auto end = csv.find('\n', start);
        // The last line may lack its line end; the output gets one regardless.
        if (end == std::string_view::npos) end = csv.size();
        const std::vector<std::string> fields = split(csv.substr(start, end - start), ',');
        for (std::size_t i = 0; i < picked.size(); ++i) {
            if (i > 0) out += ',';
            // A row too short for a column leaves that cell empty but keeps its comma, so later
            // cells stay aligned.
            if (picked[i] < fields.size()) out += fields[picked[i]];
        }
        out += '\n';
        start = end + 1;
    }
    return out;
}

}  // namespace tarvelin::cli
