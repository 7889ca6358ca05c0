/*
 * Compares two runs row by row and then by AS cluster, passing each difference to a callback.
 * Lines are parsed into rows whose fields are plain text, so a JSON row and a CSV row can be
 * compared directly. Old rows must all be added first, since each new row is looked up among them
 * at once; finish then reports what only the complete runs can show, namely unmatched old
 * addresses and cluster changes. Each line of either run also feeds that side's cluster builder,
 * repeated addresses included. The two formatting functions at the end turn a change into a table
 * line or a JSON line.
 */
#include "export/run_diff.h"

#include <algorithm>
#include <deque>
#include <unordered_map>

#include "analysis_engine/asn_cluster.h"
#include "analysis_engine/cluster_builder.h"
#include "common/bounded_json.h"
#include "common/json_text.h"
#include "export/batch_csv.h"

namespace tarvelin {
namespace {

constexpr char SEPARATOR = '\x1f';  // never inside a field: the inputs are text lines

// The IP CSV column of each compared field.
constexpr std::array<std::size_t, RUN_DIFF_FIELDS.size()> CSV_COLUMNS = {7, 8, 1, 10, 11, 13, 14};
// A line with any other number of columns is rejected, which keeps the highest index above, 14, in
// range.
constexpr std::size_t CSV_WIDTH = 15;

// Joins the address and the seven fields into one string, so an old row costs one string instead
// of eight. A field the row does not carry is stored as a lone \x1e, which keeps it apart from a
// carried but empty field, stored as nothing between two separators.
std::string packed(const RunRow& row) {
    std::string out = row.ip;
    for (std::size_t i = 0; i < row.fields.size(); ++i) {
        out += SEPARATOR;
        out += row.carried[i] ? row.fields[i] : std::string(1, '\x1e');
    }
    return out;
}

// Reverses packed and relies on its layout: one separator before each of the seven fields.
RunRow unpacked(std::string_view text) {
    RunRow row;
    std::size_t from = text.find(SEPARATOR);
    row.ip = std::string(text.substr(0, from));
    for (std::size_t i = 0; i < row.fields.size(); ++i) {
        // No separator follows the last field, so find gives npos and min turns that into the end
        // of the text.
        const std::size_t to = std::min(text.find(SEPARATOR, from + 1), text.size());
        const std::string_view field = text.substr(from + 1, to - from - 1);
        row.carried[i] = field != "\x1e";
        if (row.carried[i]) row.fields[i] = std::string(field);
        from = to;
    }
    return row;
}

// The indexes follow the order of RUN_DIFF_FIELDS: 0 asn, 1 asn_org, 2 geo_country, 3 rir_country,
// 4 best_cidr. Reordering that array means changing this function and CSV_COLUMNS with it. The
// rating and exit flags are not passed to the clusters.
BatchRow cluster_row(const RunRow& row) {
    BatchRow out;
    out.ip = row.ip;
    out.geo_country = row.fields[2];
    if (!row.fields[0].empty()) {
        // "64500" becomes the integer 64500. Text that stoll rejects, or a number too large for
        // it, is kept as text so the row still counts.
        try {
            out.asn = static_cast<std::int64_t>(std::stoll(row.fields[0]));
        } catch (...) {
            out.asn = row.fields[0];
        }
    }
    out.asn_org = row.fields[1];
    out.rir_country = row.fields[3];
    out.best_cidr = row.fields[4];
    return out;
}

std::string shown(const std::string& value) {
    return value.empty() ? "-" : value;
}

}  // namespace

// `matched` runs parallel to `old_rows`: entry i tells whether the new run has held the address of
// row i. Both grow together in add_old.
struct RunDiff::State {
    Sink sink;
    std::deque<std::string> old_rows;  // packed, in the old run's order
    // The keys are views into the strings of `old_rows`, so those strings must not be changed or
    // removed while the index is in use.
    std::unordered_map<std::string_view, std::size_t> old_index;
    std::vector<bool> matched;
    AsnClusterBuilder old_clusters;
    AsnClusterBuilder new_clusters;
    bool differ = false;

    // Changes go through here rather than straight to the sink, so the result of finish agrees
    // with what the sink was told.
    void report(const RunChange& change) {
        differ = true;
        sink(change);
    }
};

RunFormat run_format_of(std::string_view first_line) {
    // Drops the CR of a CRLF file, without which the header would not match and the CSV would be
    // read as JSON rows.
    if (!first_line.empty() && first_line.back() == '\r') first_line.remove_suffix(1);
    return first_line == IP_CSV_HEADER ? RunFormat::IpCsv : RunFormat::Rows;
}

// Leaves `row` and `error` both empty for a line to skip, and otherwise sets exactly one of them.
RunLine read_run_line(std::string_view line, RunFormat format) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    RunLine out;
    if (line.find_first_not_of(" \t") == std::string_view::npos) return out;
    RunRow row;
    if (format == RunFormat::IpCsv) {
        // The header is skipped wherever it occurs in a CSV run, not just on the first line.
        if (line == IP_CSV_HEADER) return out;
        const auto lines = split_csv_lines(line, 1);
        if (lines.empty() || lines[0].size() != CSV_WIDTH || lines[0][0].empty()) {
            out.error = "not a line of the IP CSV";
            return out;
        }
        row.ip = lines[0][0];
        for (std::size_t i = 0; i < CSV_COLUMNS.size(); ++i) {
            row.fields[i] = lines[0][CSV_COLUMNS[i]];
            // An empty cell still counts as carried, so a value that was filled in or cleared
            // between runs is reported as a change.
            row.carried[i] = true;
        }
        out.row = std::move(row);
        return out;
    }
    const ParsedJson parsed = parse_bounded_json(line);
    const ValueTree& value = parsed.value;
    // A value that is no object, and an ip that is missing, not a string or empty, all end in the
    // same error.
    const ValueTree* ip = value.is_object() ? find_member(value, "ip") : nullptr;
    if (!ip || !ip->is_string() || ip->get_ref<const std::string&>().empty()) {
        out.error = "not a batch row (a JSON object with its ip)";
        return out;
    }
    row.ip = ip->get<std::string>();
    for (std::size_t i = 0; i < RUN_DIFF_FIELDS.size(); ++i) {
        const ValueTree* field = find_member(value, RUN_DIFF_FIELDS[i]);
        // A missing member stays uncarried and is left out of the comparison. A member that is
        // present but null is carried as empty text, so null against 64500 is a change.
        if (!field) continue;
        row.carried[i] = true;
        if (field->is_string()) {
            row.fields[i] = field->get<std::string>();
        } else if (field->is_array()) {
            // A list is compared as one text: ["a","b"] becomes "a;b", so a different order of the
            // same items counts as a change.
            std::string joined;
            for (const ValueTree& item : *field) {
                if (!joined.empty()) joined += ';';
                joined += item.is_string() ? item.get<std::string>() : item.dump();
            }
            row.fields[i] = joined;
        } else if (!field->is_null()) {
            // The number 64500 becomes "64500", which equals the same value read from a CSV cell.
            row.fields[i] = field->dump();
        }
    }
    out.row = std::move(row);
    return out;
}

RunDiff::RunDiff(Sink sink) : _state(std::make_unique<State>()) {
    _state->sink = std::move(sink);
}
// Defined here because unique_ptr needs the complete State to delete it, and the header only
// declares that type.
RunDiff::~RunDiff() = default;

void RunDiff::add_old(const RunRow& row) {
    State& s = *_state;
    // Comes before the duplicate check below, so a repeated address still adds to its cluster.
    s.old_clusters.add(cluster_row(row));
    // A repeated address keeps its first row, as the clusters count each line.
    if (s.old_index.count(row.ip) != 0) return;
    // A deque never moves its strings, so the key may point into the stored text.
    const std::string& stored = s.old_rows.emplace_back(packed(row));
    s.matched.push_back(false);
    // The key is cut from the stored string, not from `row.ip`, because the caller's row may be
    // gone after this call.
    s.old_index.emplace(std::string_view(stored).substr(0, stored.find(SEPARATOR)),
                        s.old_rows.size() - 1);
}

// Expects the old run to be complete: an address whose old row came later would already have been
// reported as appeared.
void RunDiff::add_new(const RunRow& row) {
    State& s = *_state;
    s.new_clusters.add(cluster_row(row));
    const auto found = s.old_index.find(row.ip);
    if (found == s.old_index.end()) {
        s.report(RunChange{RunChange::Kind::Appeared, row.ip, {}, {}});
        return;
    }
    if (s.matched[found->second]) return;  // a repeated address is compared once
    // Set even when no field differs, since finish reports each unmatched old row as vanished.
    s.matched[found->second] = true;
    const RunRow old = unpacked(s.old_rows[found->second]);
    RunChange change{RunChange::Kind::Changed, row.ip, {}, {}};
    for (std::size_t i = 0; i < RUN_DIFF_FIELDS.size(); ++i) {
        // Both sides must carry the field. With asn "" before and "64500" now, the entry is
        // ("asn", "", "64500").
        if (!old.carried[i] || !row.carried[i] || old.fields[i] == row.fields[i]) continue;
        change.fields.push_back({std::string(RUN_DIFF_FIELDS[i]), old.fields[i], row.fields[i]});
    }
    if (!change.fields.empty()) s.report(change);
}

// Meant to run once, after the last add_new; a second call would report the vanished addresses
// again.
bool RunDiff::finish() {
    State& s = *_state;
    for (std::size_t i = 0; i < s.old_rows.size(); ++i) {
        if (s.matched[i]) continue;
        const std::string& text = s.old_rows[i];
        s.report(
            RunChange{RunChange::Kind::Vanished, text.substr(0, text.find(SEPARATOR)), {}, {}});
    }
    // A cluster depends on all lines of its run, so the two lists can be taken only now.
    const std::vector<AsnCluster> before = s.old_clusters.take();
    const std::vector<AsnCluster> after = s.new_clusters.take();
    const auto find = [](const std::vector<AsnCluster>& list, const std::string& asn) {
        return std::find_if(list.begin(), list.end(),
                            [&asn](const AsnCluster& c) { return c.asn == asn; });
    };
    for (const AsnCluster& cluster : after) {
        const auto old = find(before, cluster.asn);
        if (old == before.end()) {
            s.report(RunChange{RunChange::Kind::ClusterAppeared, cluster.asn, cluster.asn_org, {}});
            continue;
        }
        // Collects gained flags only. Flags {a} before and {a, b} now give one entry for b, while
        // a lost flag is not reported.
        RunChange gained{RunChange::Kind::ClusterFlag, cluster.asn, cluster.asn_org, {}};
        for (const std::string& flag : cluster.flags) {
            if (std::find(old->flags.begin(), old->flags.end(), flag) == old->flags.end())
                gained.fields.push_back({"flags", "", flag});
        }
        if (!gained.fields.empty()) s.report(gained);
    }
    for (const AsnCluster& cluster : before) {
        if (find(after, cluster.asn) == after.end())
            s.report(RunChange{RunChange::Kind::ClusterVanished, cluster.asn, cluster.asn_org, {}});
    }
    return s.differ;
}

// Each label is padded to 18 characters so the keys line up. A Changed or ClusterFlag change gives
// one line per entry, so one change may span several lines.
std::string run_change_text(const RunChange& change) {
    const std::string cluster = change.key + (change.name.empty() ? "" : " (" + change.name + ")");
    switch (change.kind) {
        case RunChange::Kind::Appeared:
            return "appeared          " + change.key + "\n";
        case RunChange::Kind::Vanished:
            return "vanished          " + change.key + "\n";
        case RunChange::Kind::Changed: {
            std::string out;
            for (const auto& [field, old, now] : change.fields) {
                out += "changed           " + change.key + "  " + field + ": " + shown(old) +
                       " -> " + shown(now) + "\n";
            }
            return out;
        }
        case RunChange::Kind::ClusterAppeared:
            return "cluster appeared  " + cluster + "\n";
        case RunChange::Kind::ClusterVanished:
            return "cluster vanished  " + cluster + "\n";
        case RunChange::Kind::ClusterFlag: {
            std::string out;
            for (const auto& item : change.fields)
                out += "cluster flagged   " + cluster + "  +" + item[2] + "\n";
            return out;
        }
    }
    return {};
}

std::string run_change_json(const RunChange& change) {
    // Indexed by the numeric value of Kind, so the names must stay in the order of the enum.
    static constexpr const char* KINDS[] = {"appeared",         "vanished",         "changed",
                                            "cluster_appeared", "cluster_vanished", "cluster_flag"};
    // Holds only while the cluster kinds come last in the enum.
    const bool is_cluster = change.kind >= RunChange::Kind::ClusterAppeared;
    ValueTree out = {{"change", KINDS[static_cast<int>(change.kind)]}};
    out[is_cluster ? "asn" : "ip"] = change.key;
    if (is_cluster) out["asn_org"] = change.name;
    if (change.kind == RunChange::Kind::Changed) {
        ValueTree fields = ValueTree::object();
        // Empty values stay "" here; the "-" is used in the table form only.
        for (const auto& [field, old, now] : change.fields)
            fields[field] = {{"old", old}, {"new", now}};
        out["fields"] = std::move(fields);
    }
    if (change.kind == RunChange::Kind::ClusterFlag) {
        ValueTree flags = ValueTree::array();
        for (const auto& item : change.fields) flags.push_back(item[2]);
        out["gained_flags"] = std::move(flags);
    }
    return compact_json(out) + "\n";
}

namespace {

// Feeds each row of `text` to `add`; the first bad line's text, else empty.
template <typename Add>
std::string read_run_text(std::string_view text, const char* side, Add add) {
    RunFormat format = RunFormat::Rows;
    std::size_t number = 0;
    while (!text.empty()) {
        const auto end = text.find('\n');
        const std::string_view line = text.substr(0, end);
        // Takes the line and its LF off the front; `line` stays valid because it views the
        // caller's buffer. A final LF leaves nothing over, so it yields no extra blank line.
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        // Only the very first line decides the format, even when it is blank.
        if (++number == 1) format = run_format_of(line);
        const RunLine read = read_run_line(line, format);
        if (!read.error.empty()) {
            // Blank and header lines are counted too, so the number is the line's real position in
            // the text.
            return std::string(side) + " line " + std::to_string(number) + ": " + read.error;
        }
        if (read.row) add(*read.row);
    }
    return {};
}

}  // namespace

// A bad old line ends the call before the sink hears anything. A bad new line may come after some
// changes were already sent, and finish is then skipped, so vanished addresses and cluster changes
// are not reported. `differ` stays false in both cases.
RunTextsDiff diff_run_texts(std::string_view old_text, std::string_view new_text,
                            RunDiff::Sink sink) {
    RunTextsDiff out;
    RunDiff diff(std::move(sink));
    out.error = read_run_text(old_text, "old", [&diff](const RunRow& row) { diff.add_old(row); });
    if (!out.error.empty()) return out;
    out.error = read_run_text(new_text, "new", [&diff](const RunRow& row) { diff.add_new(row); });
    if (!out.error.empty()) return out;
    out.differ = diff.finish();
    return out;
}

}  // namespace tarvelin
