#include "export/run_diff.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "analysis_engine/asn_cluster.h"
#include "analysis_engine/cluster_builder.h"
#include "common/json_text.h"
#include "export/run_reader.h"

namespace tarvelin {
namespace {

// The old run's rows, packed one after another in blocks that never move: the carried fields
// as bits, then the address and each field as its length and bytes.
class OldRows {
  public:
    std::size_t size() const { return _records.size(); }

    void add(const RunRowView& row) {
        std::size_t need = 1 + row.ip.size() + LENGTH_ROOM;
        for (const std::string_view field : row.fields) need += field.size() + LENGTH_ROOM;
        char* out = room(need);
        char* const start = out;
        unsigned char carried = 0;
        for (std::size_t i = 0; i < row.carried.size(); ++i) {
            if (row.carried[i]) carried |= static_cast<unsigned char>(1u << i);
        }
        *out++ = static_cast<char>(carried);
        out = put(out, row.ip);
        for (const std::string_view field : row.fields) out = put(out, field);
        _used += static_cast<std::size_t>(out - start);
        _records.push_back(start);
    }

    std::string_view ip(std::size_t i) const {
        const char* in = _records[i] + 1;
        return get(in);
    }

    RunRowView row(std::size_t i) const {
        RunRowView row;
        const char* in = _records[i];
        const auto carried = static_cast<unsigned char>(*in++);
        row.ip = get(in);
        for (std::size_t f = 0; f < row.fields.size(); ++f) {
            row.fields[f] = get(in);
            row.carried[f] = (carried & (1u << f)) != 0;
        }
        return row;
    }

  private:
    static constexpr std::size_t BLOCK = std::size_t{1} << 20;
    // A length below LONG is one byte; a longer one is LONG and its eight bytes.
    static constexpr unsigned char LONG = 0xFF;
    static constexpr std::size_t LENGTH_ROOM = 1 + sizeof(std::size_t);

    static char* put(char* out, std::string_view text) {
        if (text.size() < LONG) {
            *out++ = static_cast<char>(text.size());
        } else {
            *out++ = static_cast<char>(LONG);
            const std::size_t n = text.size();
            std::memcpy(out, &n, sizeof n);
            out += sizeof n;
        }
        if (!text.empty()) std::memcpy(out, text.data(), text.size());
        return out + text.size();
    }

    static std::string_view get(const char*& in) {
        std::size_t n = static_cast<unsigned char>(*in++);
        if (n == LONG) {
            std::memcpy(&n, in, sizeof n);
            in += sizeof n;
        }
        const std::string_view text(in, n);
        in += n;
        return text;
    }

    char* room(std::size_t need) {
        if (_blocks.empty() || BLOCK - _used < need) {
            _blocks.push_back(std::make_unique<char[]>(std::max(BLOCK, need)));
            _used = 0;
        }
        return _blocks.back().get() + _used;
    }

    std::vector<std::unique_ptr<char[]>> _blocks;
    std::size_t _used = 0;  // of the last block
    std::vector<const char*> _records;
};

// Address to old row number, in a flat open-addressing table: each slot holds the row number
// (plus one; 0 is free) and the high half of the address's hash, which rules out nearly every
// other address before the stored one is compared.
class AddressIndex {
  public:
    static constexpr std::size_t NONE = static_cast<std::size_t>(-1);

    static std::uint64_t hash_of(std::string_view ip) {
        std::uint64_t h = std::hash<std::string_view>{}(ip);
        h *= 0x9E3779B97F4A7C15ull;
        return h ^ (h >> 29);
    }

    // The row stored for `ip`, or NONE.
    std::size_t find(std::string_view ip, std::uint64_t hash, const OldRows& rows) const {
        const std::size_t mask = _slots.size() - 1;
        const auto tag = static_cast<std::uint32_t>(hash >> 32);
        for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
            const Slot s = _slots[i];
            if (s.row == 0) return NONE;
            if (s.tag == tag && rows.ip(s.row - 1) == ip) return s.row - 1;
        }
    }

    // Stores the next row, for an address that find() did not find.
    void insert(std::uint64_t hash) {
        if (_hashes.size() >= UINT32_MAX - 1) throw std::length_error("too many rows in a run");
        _hashes.push_back(hash);
        // Up to half full: probes stay short.
        if (_hashes.size() * 2 > _slots.size()) grow();
        place(_slots, hash, static_cast<std::uint32_t>(_hashes.size()));
    }

  private:
    struct Slot {
        std::uint32_t tag = 0;
        std::uint32_t row = 0;
    };

    static void place(std::vector<Slot>& slots, std::uint64_t hash, std::uint32_t row) {
        const std::size_t mask = slots.size() - 1;
        std::size_t i = hash & mask;
        while (slots[i].row != 0) i = (i + 1) & mask;
        slots[i] = {static_cast<std::uint32_t>(hash >> 32), row};
    }

    void grow() {
        std::vector<Slot> bigger(_slots.size() * 2);
        for (const Slot& s : _slots) {
            if (s.row != 0) place(bigger, _hashes[s.row - 1], s.row);
        }
        _slots = std::move(bigger);
    }

    std::vector<Slot> _slots = std::vector<Slot>(1024);
    std::vector<std::uint64_t> _hashes;  // by row, for growing
};

// As the clusters of a batch read a row's AS number: digits are the number, any other text
// what std::stoll makes of it, failing that the text itself.
BatchAsn cluster_asn(std::string_view text) {
    if (text.empty()) return {};
    if (text.size() <= 18 &&
        std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        std::int64_t number = 0;
        for (const char c : text) number = number * 10 + (c - '0');
        return number;
    }
    try {
        return static_cast<std::int64_t>(std::stoll(std::string(text)));
    } catch (...) {
        return std::string(text);
    }
}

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

}  // namespace

struct RunDiff::State {
    Sink sink;
    OldRows old_rows;  // in the old run's order, each address once
    AddressIndex old_index;
    std::vector<bool> matched;
    AsnClusterBuilder old_clusters;
    AsnClusterBuilder new_clusters;
    bool differ = false;

    void report(const RunChange& change) {
        differ = true;
        sink(change);
    }
};

RunDiff::RunDiff(Sink sink) : _state(std::make_unique<State>()) {
    _state->sink = std::move(sink);
}
RunDiff::~RunDiff() = default;

void RunDiff::add_old(const RunRowView& row) {
    State& s = *_state;
    s.old_clusters.add(cluster_row(row));
    // A repeated address keeps its first row, as the clusters count each line.
    const std::uint64_t hash = AddressIndex::hash_of(row.ip);
    if (s.old_index.find(row.ip, hash, s.old_rows) != AddressIndex::NONE) return;
    s.old_index.insert(hash);
    s.old_rows.add(row);
    s.matched.push_back(false);
}

void RunDiff::add_new(const RunRowView& row) {
    State& s = *_state;
    s.new_clusters.add(cluster_row(row));
    const std::size_t found = s.old_index.find(row.ip, AddressIndex::hash_of(row.ip), s.old_rows);
    if (found == AddressIndex::NONE) {
        s.report(RunChange{RunChange::Kind::Appeared, std::string(row.ip), {}, {}});
        return;
    }
    if (s.matched[found]) return;  // a repeated address is compared once
    s.matched[found] = true;
    const RunRowView old = s.old_rows.row(found);
    RunChange change{RunChange::Kind::Changed, std::string(row.ip), {}, {}};
    for (std::size_t i = 0; i < RUN_DIFF_FIELDS.size(); ++i) {
        if (!old.carried[i] || !row.carried[i] || old.fields[i] == row.fields[i]) continue;
        change.fields.push_back({std::string(RUN_DIFF_FIELDS[i]), std::string(old.fields[i]),
                                 std::string(row.fields[i])});
    }
    if (!change.fields.empty()) s.report(change);
}

bool RunDiff::finish() {
    State& s = *_state;
    for (std::size_t i = 0; i < s.old_rows.size(); ++i) {
        if (s.matched[i]) continue;
        s.report(RunChange{RunChange::Kind::Vanished, std::string(s.old_rows.ip(i)), {}, {}});
    }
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
    static constexpr const char* KINDS[] = {"appeared",         "vanished",         "changed",
                                            "cluster_appeared", "cluster_vanished", "cluster_flag"};
    const bool is_cluster = change.kind >= RunChange::Kind::ClusterAppeared;
    ValueTree out = {{"change", KINDS[static_cast<int>(change.kind)]}};
    out[is_cluster ? "asn" : "ip"] = change.key;
    if (is_cluster) out["asn_org"] = change.name;
    if (change.kind == RunChange::Kind::Changed) {
        ValueTree fields = ValueTree::object();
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
    const RunReading old_read =
        read_run_text(old_text, jobs, [&diff](const RunRowView& row) { diff.add_old(row); });
    if (!old_read.ok()) {
        out.error = failed(old_read, "old");
        return out;
    }
    const RunReading new_read =
        read_run_text(new_text, jobs, [&diff](const RunRowView& row) { diff.add_new(row); });
    if (!new_read.ok()) {
        out.error = failed(new_read, "new");
        return out;
    }
    out.differ = diff.finish();
    return out;
}

}  // namespace tarvelin
