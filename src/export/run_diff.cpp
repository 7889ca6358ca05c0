/*
 * Compares two runs of address rows and tells each difference to a callback as it is found. Old
 * rows are held by address and counted into AS clusters; each new row is then looked up among
 * them, which marks the held row it meets. The closing step reads the rows left unmarked as
 * vanished and compares the two cluster lists, so the order old rows, new rows, finish is
 * essential. A whole-text entry point drives these steps from two readers, and two formatters turn
 * a change into table lines or a JSON line.
 */
#include "export/run_diff.h"

#include <algorithm>
#include <unordered_map>

#include "analysis_engine/asn_cluster.h"
#include "analysis_engine/cluster_builder.h"
#include "common/json_text.h"
#include "export/held_rows.h"
#include "export/run_reader.h"

namespace tarvelin {
namespace {

// As the clusters of a batch read a row's AS number: digits are the number, any other text
// what std::stoll makes of it, failing that the text itself.
BatchAsn cluster_asn(std::string_view text) {
    if (text.empty()) return {};
    // Eighteen digits stay below the 64-bit limit of about 9.22e18, so the loop needs no overflow
    // check: "701" goes 7, 70, 701. Longer digit strings go to std::stoll, which throws when the
    // number does not fit.
    if (text.size() <= 18 &&
        std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        std::int64_t number = 0;
        for (const char c : text) number = number * 10 + (c - '0');
        return number;
    }
    // std::stoll skips leading blanks, takes a sign and stops at the first character that is no
    // digit, so "701 x" gives 701, while "AS701" throws and is kept as text.
    try {
        return static_cast<std::int64_t>(std::stoll(std::string(text)));
    } catch (...) {
        return std::string(text);
    }
}

// The fixed indexes are positions in the reader's field order: AS, organisation, country, registry
// country, network. A change of that order must be made here too, or clusters are built from the
// wrong columns.
BatchRow cluster_row(const RunRowView& row) {
    BatchRow out;
    out.ip = row.ip;
    out.geo_country = row.fields[2];
    out.asn = cluster_asn(row.fields[0]);
    out.asn_org = row.fields[1];
    out.rir_country = row.fields[3];
    out.best_cidr = row.fields[4];
    return out;
}

std::string shown(const std::string& value) {
    return value.empty() ? "-" : value;
}

// Each span of rows is gone through with look-ahead: with a large old run nearly every address
// misses the cache on its index slot and on its held row. The slot is asked for SLOT_AHEAD
// rows ahead, the row it holds ROW_AHEAD rows ahead, so that the misses of the coming rows
// overlap with the work on this one.
constexpr std::size_t SLOT_AHEAD = 16;
constexpr std::size_t ROW_AHEAD = 8;

}  // namespace

// What both phases share. The mark on a held row has two uses: it stops a second comparison of the
// same address, and its absence in finish() means the address vanished.
struct RunDiff::State {
    Sink sink;
    HeldRows old_rows;  // in the old run's order, each address once
    AsnClusterBuilder old_clusters;
    AsnClusterBuilder new_clusters;
    std::vector<std::uint64_t> hashes;  // of the span's addresses
    bool differ = false;

    // Every change goes through here, so that `differ`, the result of finish(), cannot disagree
    // with what the sink was told.
    void report(const RunChange& change) {
        differ = true;
        sink(change);
    }

    // Calls each(row, hash) for every row, asking for what the coming rows will touch.
    template <typename Each>
    void each_ahead(std::span<const RunRowView> rows, bool rows_too, Each each) {
        const std::size_t n = rows.size();
        // All hashes are computed before the first row is handled, because the look-ahead needs
        // those of later rows. The vector is a member so that its storage is reused from span to
        // span.
        hashes.resize(n);
        for (std::size_t i = 0; i < n; ++i) hashes[i] = HeldRows::hash_of(rows[i].ip);
        for (std::size_t i = 0; i < n; ++i) {
            // For row 40 the slot is asked for at row 24 and the held row at row 32, leaving the
            // slot eight rows to arrive before it is needed. A span of eight rows or fewer gets no
            // look-ahead at all.
            if (i + SLOT_AHEAD < n) old_rows.prefetch_slot(hashes[i + SLOT_AHEAD]);
            if (rows_too && i + ROW_AHEAD < n) old_rows.prefetch_row(hashes[i + ROW_AHEAD]);
            each(rows[i], hashes[i]);
        }
    }

    void add_new(const RunRowView& row, std::uint64_t hash) {
        // The cluster is fed before any return below, so each line of the new run counts, repeated
        // addresses included, just as in the old run.
        new_clusters.add(cluster_row(row));
        const HeldRows::Row held = old_rows.find(row.ip, hash);
        if (held == nullptr) {
            report(RunChange{RunChange::Kind::Appeared, std::string(row.ip), {}, {}});
            return;
        }
        if (HeldRows::marked(held)) return;  // a repeated address is compared once
        HeldRows::mark(held);
        const RunRowView old = HeldRows::view_of(held);
        RunChange change{RunChange::Kind::Changed, std::string(row.ip), {}, {}};
        // With an empty AS in the old row and 35994 in the new one, both carried, the entry holds
        // the field name, "" and "35994". If either side lacks the field, the difference is passed
        // over.
        for (std::size_t i = 0; i < RUN_DIFF_FIELDS.size(); ++i) {
            if (!old.carried[i] || !row.carried[i] || old.fields[i] == row.fields[i]) continue;
            change.fields.push_back({std::string(RUN_DIFF_FIELDS[i]), std::string(old.fields[i]),
                                     std::string(row.fields[i])});
        }
        if (!change.fields.empty()) report(change);
    }
};

RunDiff::RunDiff(Sink sink) : _state(std::make_unique<State>()) {
    _state->sink = std::move(sink);
}
// Defined here because unique_ptr can only delete State where the type is complete.
RunDiff::~RunDiff() = default;

void RunDiff::add_old(std::span<const RunRowView> rows) {
    State& s = *_state;
    s.each_ahead(rows, false, [&s](const RunRowView& row, std::uint64_t hash) {
        s.old_clusters.add(cluster_row(row));
        // A repeated address keeps its first row, as the clusters count each line.
        if (s.old_rows.find(row.ip, hash) == nullptr) s.old_rows.add(row, hash);
    });
}

void RunDiff::add_new(std::span<const RunRowView> rows) {
    State& s = *_state;
    s.each_ahead(rows, true,
                 [&s](const RunRowView& row, std::uint64_t hash) { s.add_new(row, hash); });
}

bool RunDiff::finish() {
    State& s = *_state;
    // Must run after the last new row: a held row not yet met would be told as vanished.
    for (std::size_t i = 0; i < s.old_rows.size(); ++i) {
        const HeldRows::Row held = s.old_rows.at(i);
        if (HeldRows::marked(held)) continue;
        s.report(RunChange{RunChange::Kind::Vanished, std::string(HeldRows::ip_of(held)), {}, {}});
    }
    const std::vector<AsnCluster> before = s.old_clusters.take();
    const std::vector<AsnCluster> after = s.new_clusters.take();
    // Each list holds a cluster key once.
    const auto by_key = [](const std::vector<AsnCluster>& list) {
        // Keys and values point into the list's own clusters, so the list must outlive the index
        // and stay unchanged.
        std::unordered_map<std::string_view, const AsnCluster*> index;
        index.reserve(list.size());
        for (const AsnCluster& c : list) index.emplace(c.asn, &c);
        return index;
    };
    const auto before_by_key = by_key(before);
    const auto after_by_key = by_key(after);
    for (const AsnCluster& cluster : after) {
        const auto found = before_by_key.find(cluster.asn);
        if (found == before_by_key.end()) {
            s.report(RunChange{RunChange::Kind::ClusterAppeared, cluster.asn, cluster.asn_org, {}});
            continue;
        }
        const AsnCluster* old = found->second;
        // Only flags missing from the old cluster are gathered; a flag that was lost is not
        // reported. Flags of a cluster that is new as a whole are not listed either, as the loop
        // has already moved on.
        RunChange gained{RunChange::Kind::ClusterFlag, cluster.asn, cluster.asn_org, {}};
        for (const std::string& flag : cluster.flags) {
            if (std::find(old->flags.begin(), old->flags.end(), flag) == old->flags.end())
                gained.fields.push_back({"flags", "", flag});
        }
        if (!gained.fields.empty()) s.report(gained);
    }
    for (const AsnCluster& cluster : before) {
        if (after_by_key.count(cluster.asn) == 0)
            s.report(RunChange{RunChange::Kind::ClusterVanished, cluster.asn, cluster.asn_org, {}});
    }
    return s.differ;
}

// Each label is padded to 18 characters so that the keys line up. A change with several fields or
// flags gives one line for each.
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
    // Indexed by the enum's value, so the names must keep the order of Kind. The test below also
    // relies on the cluster kinds coming last.
    static constexpr const char* KINDS[] = {"appeared",         "vanished",         "changed",
                                            "cluster_appeared", "cluster_vanished", "cluster_flag"};
    const bool is_cluster = change.kind >= RunChange::Kind::ClusterAppeared;
    ValueTree out = {{"change", KINDS[static_cast<int>(change.kind)]}};
    out[is_cluster ? "asn" : "ip"] = change.key;
    if (is_cluster) out["asn_org"] = change.name;
    if (change.kind == RunChange::Kind::Changed) {
        ValueTree fields = ValueTree::object();
        // Empty values stay empty strings here, where the table form shows "-".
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

RunTextsDiff diff_run_texts(std::string_view old_text, std::string_view new_text,
                            RunDiff::Sink sink, unsigned jobs) {
    RunTextsDiff out;
    RunDiff diff(std::move(sink));
    const auto failed = [](const RunReading& read, const char* side) {
        return std::string(side) + " line " + std::to_string(read.bad_line) + ": " + read.error;
    };
    const RunReading old_read = read_run_text(
        old_text, jobs, [&diff](std::span<const RunRowView> rows) { diff.add_old(rows); });
    // The sink has been told nothing yet, since old rows are only stored.
    if (!old_read.ok()) {
        out.error = failed(old_read, "old");
        return out;
    }
    const RunReading new_read = read_run_text(
        new_text, jobs, [&diff](std::span<const RunRowView> rows) { diff.add_new(rows); });
    // Changes may already have reached the sink by now. finish() is skipped, as the addresses not
    // read would count as vanished, and `differ` stays false, so callers must look at `error`
    // first.
    if (!new_read.ok()) {
        out.error = failed(new_read, "new");
        return out;
    }
    out.differ = diff.finish();
    return out;
}

}  // namespace tarvelin
