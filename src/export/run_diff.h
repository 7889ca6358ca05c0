// The difference between two runs over address lists: two `batch --rows` files (JSON Lines) or
// two IP CSVs, either kind on each side (their lines are read as run_lines.h and run_reader.h
// say). Addresses that appeared or vanished, the fields that changed for an address in both
// (AS, organisation, country, registry country, network, rating, exit flags; a field one side
// does not carry is not compared), and the AS clusters that appeared, vanished or gained a
// flag. The old run is held (its address and compared fields per address, packed); the new run
// streams through row by row, so memory grows with the old run only.
// Pure apart from the callbacks. A RunDiff is not thread-safe: one thread at a time feeds it.
#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "export/run_lines.h"

namespace tarvelin {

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

    // Every old row first, then the new ones, each reported as it comes (rows given together
    // are gone through faster than one at a time).
    void add_old(std::span<const RunRowView> rows);
    void add_new(std::span<const RunRowView> rows);
    void add_old(const RunRowView& row) { add_old(std::span(&row, 1)); }
    void add_new(const RunRowView& row) { add_new(std::span(&row, 1)); }
    void add_old(const RunRow& row) { add_old(RunRowView(row)); }
    void add_new(const RunRow& row) { add_new(RunRowView(row)); }
    // The vanished addresses (in the old run's order) and the cluster changes; true when
    // anything differed.
    bool finish();

  private:
    struct State;
    std::unique_ptr<State> _state;
};

// Two whole runs held as texts (each kind read from its first line, on up to `jobs` threads),
// every change told to `sink` (on one thread at a time, not always the caller's). The result
// says whether they differ, or names the first line that is no row ("old line 3: ...").
struct RunTextsDiff {
    bool differ = false;
    std::string error;  // empty when both texts were read
};
RunTextsDiff diff_run_texts(std::string_view old_text, std::string_view new_text,
                            RunDiff::Sink sink, unsigned jobs = 1);

// The table line of one change, with its LF: "changed   23.32.0.1  asn: - -> 35994".
std::string run_change_text(const RunChange& change);
// The JSON Lines form of one change, with its LF.
std::string run_change_json(const RunChange& change);

}  // namespace tarvelin
