// The lines of a run over an address list, as `diff` reads them: a `batch --rows` file (JSON
// Lines) or an IP CSV, the kind told by the first line. Each line gives the address and the
// compared fields (AS, organisation, country, registry country, network, rating, exit flags).
//
// Two readers give the same answer for every line: read_run_line parses a rows line with the
// full JSON parser into a tree; scan_run_line reads the lines our own writer writes without a
// tree or a copy, and says Full for any line it does not read exactly as the full parser would
// (escaped names, nesting, numbers with a fraction, bytes that are not UTF-8, repeated
// members, anything malformed), which the caller then gives to read_run_line.
// Pure and thread-safe.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tarvelin {

enum class RunFormat { Rows, IpCsv };

// The compared fields, in the order they are reported.
inline constexpr std::array<std::string_view, 7> RUN_DIFF_FIELDS = {
    "asn", "asn_org", "geo_country", "rir_country", "best_cidr", "confidence_rating", "tor_flags"};
inline constexpr std::size_t RUN_FIELD_COUNT = RUN_DIFF_FIELDS.size();

struct RunRow {
    std::string ip;
    std::array<std::string, RUN_FIELD_COUNT> fields;
    std::array<bool, RUN_FIELD_COUNT> carried{};  // false: this kind has no such field
};

// The same row as views into texts that the reader keeps (the line, or the scratch text).
struct RunRowView {
    std::string_view ip;
    std::array<std::string_view, RUN_FIELD_COUNT> fields;
    std::array<bool, RUN_FIELD_COUNT> carried{};

    RunRowView() = default;
    explicit RunRowView(const RunRow& row);
};

// The kind of a run from its first line: the IP CSV header, else rows.
RunFormat run_format_of(std::string_view first_line);

// One line of a run: nullopt for a blank line (or the CSV header); an error text for a line
// that is no row of its kind. A CR before the line's end is not part of it.
struct RunLine {
    std::optional<RunRow> row;
    std::string error;
};
RunLine read_run_line(std::string_view line, RunFormat format);

enum class LineScan {
    Row,    // `row` holds the line's row
    Blank,  // a blank line or the CSV header: no row
    Full,   // read the line with read_run_line (an unusual row, or no row at all)
};
// Reads one line as read_run_line would, without a tree. The texts of `row` are views into
// `line` or into `scratch`, to which a text with escapes is appended decoded: the caller keeps
// both while it uses the row, and gives `scratch` room for the line beforehand (capacity -
// size >= line.size()), so that earlier rows' views into it stay valid. Without that room the
// line is Full.
LineScan scan_run_line(std::string_view line, RunFormat format, RunRowView& row,
                       std::string& scratch);

}  // namespace tarvelin
