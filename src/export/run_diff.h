// The difference between two runs over address lists: two `batch --rows` files (JSON Lines) or
// two IP CSVs, either kind on each side. Addresses that appeared or vanished, the fields that
// changed for an address in both (AS, organisation, country, registry country, network, rating,
// exit flags; a field one side does not carry is not compared), and the AS clusters that
// appeared, vanished or gained a flag. The old run is held (one packed line per address); the
// new run streams through line by line, so memory grows with the old run only.
// Pure apart from the callbacks; not thread-safe.
#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/value_tree.h"

namespace tarvelin {

enum class RunFormat { Rows, IpCsv };

// The compared fields, in the order they are reported.
inline constexpr std::array<std::string_view, 7> RUN_DIFF_FIELDS = {
    "asn", "asn_org", "geo_country", "rir_country", "best_cidr", "confidence_rating", "tor_flags"};

struct RunRow {
    std::string ip;
    std::array<std::string, RUN_DIFF_FIELDS.size()> fields;
    std::array<bool, RUN_DIFF_FIELDS.size()> carried{};  // false: this kind has no such field
};

// The kind of a run from its first line: the IP CSV header, else rows.
RunFormat run_format_of(std::string_view first_line);

// One line of a run: nullopt for a blank line (or the CSV header); an error text for a line
// that is no row of its kind.
struct RunLine {
    std::optional<RunRow> row;
    std::string error;
};
RunLine read_run_line(std::string_view line, RunFormat format);

struct RunChange {
    enum class Kind { Appeared, Vanished, Changed, ClusterAppeared, ClusterVanished, ClusterFlag };
    Kind kind = Kind::Changed;
    std::string key;   // the address, or the cluster's AS
    std::string name;  // the cluster's organisation
    // Changed: (field, old, new) per differing field; ClusterFlag: ("flags", "", flag) per flag.
    std::vector<std::array<std::string, 3>> fields;
};

class RunDiff {
  public:
    using Sink = std::function<void(const RunChange&)>;
    explicit RunDiff(Sink sink);
    ~RunDiff();

    void add_old(const RunRow& row);  // every old row first
    void add_new(const RunRow& row);  // then the new ones, each reported as it comes
    // The vanished addresses (in the old run's order) and the cluster changes; true when
    // anything differed.
    bool finish();

  private:
    struct State;
    std::unique_ptr<State> _state;
};

// Two whole runs held as texts (each kind read from its first line), every change told to
// `sink`. The result says whether they differ, or names the first line that is no row
// ("old line 3: ...").
struct RunTextsDiff {
    bool differ = false;
    std::string error;  // empty when both texts were read
};
RunTextsDiff diff_run_texts(std::string_view old_text, std::string_view new_text,
                            RunDiff::Sink sink);

// The table line of one change, with its LF: "changed   23.32.0.1  asn: - -> 35994".
std::string run_change_text(const RunChange& change);
// The JSON Lines form of one change, with its LF.
std::string run_change_json(const RunChange& change);

}  // namespace tarvelin
