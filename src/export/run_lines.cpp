/*
 * Turns one line of a run into its address and compared fields, by splitting a CSV line at its
 * commas or by parsing a JSON line into a tree. Both ways start by dropping the CR and passing
 * over blank lines. The CSV split yields views, which read_run_line copies into an owning row; the
 * scanner in run_line_scan.cpp uses the same helpers, so the field texts built here and there must
 * stay identical.
 */
#include "export/run_lines.h"

#include "common/bounded_json.h"
#include "common/value_tree.h"
#include "export/batch_csv.h"
#include "export/run_line_parts.h"

namespace tarvelin {
namespace {

// The IP CSV column of each compared field.
constexpr std::array<std::size_t, RUN_FIELD_COUNT> CSV_COLUMNS = {7, 8, 1, 10, 11, 13, 14};
constexpr std::size_t CSV_WIDTH = 15;

}  // namespace

namespace run_line_parts {

std::string_view without_cr(std::string_view line) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return line;
}

bool is_blank_line(std::string_view line) {
    return line.find_first_not_of(" \t") == std::string_view::npos;
}

bool csv_row(std::string_view line, RunRowView& row) {
    std::array<std::string_view, CSV_WIDTH> columns;
    std::size_t count = 0;
    std::size_t from = 0;
    for (;;) {
        const std::size_t comma = line.find(',', from);
        // Checked before the store, so a 16th field ends the split instead of writing past the
        // array.
        if (count == CSV_WIDTH) return false;
        // At the last field `comma` is npos, and substr cuts the huge count to the rest of the
        // line.
        columns[count++] = line.substr(from, comma - from);
        if (comma == std::string_view::npos) break;
        from = comma + 1;
    }
    if (count != CSV_WIDTH || columns[0].empty()) return false;
    row.ip = columns[0];
    for (std::size_t i = 0; i < CSV_COLUMNS.size(); ++i) {
        // Field 2, geo_country, comes from column 1, counted from 0.
        row.fields[i] = columns[CSV_COLUMNS[i]];
        row.carried[i] = true;
    }
    return true;
}

}  // namespace run_line_parts

// The views point into `row`'s strings, so `row` must outlive them and stay where it is.
RunRowView::RunRowView(const RunRow& row) : ip(row.ip), carried(row.carried) {
    for (std::size_t i = 0; i < fields.size(); ++i) fields[i] = row.fields[i];
}

RunFormat run_format_of(std::string_view first_line) {
    return run_line_parts::without_cr(first_line) == IP_CSV_HEADER ? RunFormat::IpCsv
                                                                   : RunFormat::Rows;
}

RunLine read_run_line(std::string_view line, RunFormat format) {
    line = run_line_parts::without_cr(line);
    RunLine out;
    // Neither row nor error set: the caller counts the line and goes on.
    if (run_line_parts::is_blank_line(line)) return out;
    RunRow row;
    if (format == RunFormat::IpCsv) {
        if (line == IP_CSV_HEADER) return out;
        RunRowView view;
        if (!run_line_parts::csv_row(line, view)) {
            out.error = "not a line of the IP CSV";
            return out;
        }
        row.ip = std::string(view.ip);
        for (std::size_t i = 0; i < row.fields.size(); ++i) {
            row.fields[i] = std::string(view.fields[i]);
            row.carried[i] = true;
        }
        out.row = std::move(row);
        return out;
    }
    const ParsedJson parsed = parse_bounded_json(line);
    const ValueTree& value = parsed.value;
    const ValueTree* ip = value.is_object() ? find_member(value, "ip") : nullptr;
    if (!ip || !ip->is_string() || ip->get_ref<const std::string&>().empty()) {
        out.error = "not a batch row (a JSON object with its ip)";
        return out;
    }
    row.ip = ip->get<std::string>();
    for (std::size_t i = 0; i < RUN_DIFF_FIELDS.size(); ++i) {
        const ValueTree* field = find_member(value, RUN_DIFF_FIELDS[i]);
        // An absent member stays not carried; a null one is carried with an empty text.
        if (!field) continue;
        row.carried[i] = true;
        if (field->is_string()) {
            row.fields[i] = field->get<std::string>();
        } else if (field->is_array()) {
            // An empty text adds no ';' before the next one.
            std::string joined;
            for (const ValueTree& item : *field) {
                // Tests the joined text, not the position: ["","a",5] gives "a;5", but ["a","",5]
                // gives "a;;5".
                if (!joined.empty()) joined += ';';
                joined += item.is_string() ? item.get<std::string>() : item.dump();
            }
            row.fields[i] = joined;
        } else if (!field->is_null()) {
            row.fields[i] = field->dump();
        }
    }
    out.row = std::move(row);
    return out;
}

}  // namespace tarvelin
