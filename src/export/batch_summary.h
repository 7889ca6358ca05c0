// What a batch found, at a glance: the counts of the Summary view and of `tarvelin-cli
// summary`, and the two layers of the world map (addresses per country, addresses per
// distinct located coordinate). BatchSummaryBuilder is fed one analysed address at a time, as
// the batch run goes, and keeps one small record per AS, country and coordinate, never the
// rows (a block of the last rows' places waits to be counted together); finish() sorts what
// it counted. Lists of any length; no network, no Qt.
// Not thread-safe, its const members included (they first count the rows still waiting for
// their place): one builder belongs to one run. The summary is a plain value.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "analysis_engine/asn_cluster.h"
#include "common/value_tree.h"
#include "geo/geo_location.h"

namespace tarvelin {

// One counted key of a top list: an AS (key "13335", label its organisation), a country
// (key "US", label its name), a flag or a rating (label empty).
struct SummaryCount {
    std::string key;
    std::string label;
    std::size_t count = 0;
    bool operator==(const SummaryCount&) const = default;
};

// A country of the map with its address count and the AS that most of them belong to.
struct MapCountry {
    std::string code;
    std::size_t count = 0;
    std::string top_asn;  // "13335", or empty when none of its addresses has an AS number
    std::string top_asn_org;
    bool operator==(const MapCountry&) const = default;
};

// A row without registry data (no network and no registry country: the registries were not
// asked, or gave nothing): its rating rests on the databases alone, so the map draws its place
// in the neutral colour rather than as a verdict.
bool lacks_registry_data(const BatchRow& row);

// The rating as the window shows it: "LOW (no registry data)" where no registry answered.
std::string shown_rating(std::string_view rating, bool registry_data);

// A distinct located coordinate of the map.
struct MapDot {
    GeoPoint where;
    std::size_t count = 0;
    // "LOW", "MEDIUM" or "HIGH"; empty when no rating was given or no row there had registry
    // data
    std::string worst_rating;
    std::string top_asn;
    std::string top_asn_org;
    // Every address there was placed only by its country (the country's stand-in point).
    bool country_only = false;
    bool operator==(const MapDot&) const = default;
};

inline constexpr std::size_t SUMMARY_TOP = 10;

struct BatchSummary {
    std::size_t addresses = 0;
    std::size_t located = 0;
    std::size_t without_asn = 0;               // rows with no AS number
    std::size_t without_country = 0;           // rows with no geo_country
    std::vector<SummaryCount> top_asns;        // at most SUMMARY_TOP, most first
    std::vector<SummaryCount> top_countries;   // at most SUMMARY_TOP, most first
    std::vector<SummaryCount> tor_flags;       // every exit flag seen, most first
    std::vector<SummaryCount> ratings;         // HIGH, MEDIUM, LOW (always all three)
    std::vector<AsnCluster> flagged_clusters;  // the clusters with flags, in cluster order
    std::vector<MapCountry> countries;         // every country seen, most first
    std::vector<MapDot> dots;                  // every distinct coordinate, most first

    std::size_t not_located() const { return addresses - located; }

    // {addresses, located, not_located, without_asn, without_country, top_asns,
    //  top_countries, tor_flags, ratings, flagged_clusters}; the map layers are left out.
    ValueTree to_value() const;
};

class BatchSummaryBuilder {
  public:
    BatchSummaryBuilder();
    ~BatchSummaryBuilder();
    BatchSummaryBuilder(BatchSummaryBuilder&&) noexcept;
    BatchSummaryBuilder& operator=(BatchSummaryBuilder&&) noexcept;

    // One analysed address: its batch row, where it is (if located), its confidence rating
    // and its exit flags; `country_only` when that place is only its country's stand-in point.
    void add(const BatchRow& row, const std::optional<GeoPoint>& where, std::string_view rating,
             std::span<const std::string> tor_flags, bool country_only = false);

    // The summary of every address so far, with the clusters of the same rows (cluster_asn
    // order); the builder keeps its counts.
    BatchSummary finish(const std::vector<AsnCluster>& clusters) const;

    // The counts of `later`'s addresses added after this builder's own: builders of the shards
    // of a list, merged in list order and in any grouping, count as one builder fed the whole
    // list.
    void merge(const BatchSummaryBuilder& later);

    // What the builder counted, as a value that from_value reads back (another process may
    // merge it); nullopt and `error` set for a value of any other shape.
    ValueTree to_value() const;
    static std::optional<BatchSummaryBuilder> from_value(const ValueTree& value,
                                                         std::string& error);

  private:
    struct State;
    std::unique_ptr<State> _state;
};

// The batch row of `rows` JSON Lines as `batch --rows` writes it: the row's seven keys, then
// lat and lon (null when not located), confidence_rating and tor_flags.
ValueTree summary_row_value(const BatchRow& row, const std::optional<GeoPoint>& where,
                            std::string_view rating, std::span<const std::string> tor_flags);

// A row read back from those JSON Lines; members of an unexpected kind read as missing.
struct SummaryRowInput {
    BatchRow row;
    std::optional<GeoPoint> where;
    std::string rating;
    std::vector<std::string> tor_flags;
};
SummaryRowInput summary_row_from_value(const ValueTree& value);

// The name of a country of the map ("United States of America"), or empty for a code the map
// does not know.
std::string_view country_name(std::string_view code);

// The summary as text for a terminal: sections with counts, shares and bars of block
// characters. Registry texts are cleaned of control characters before they are shown.
std::string summary_text(const BatchSummary& summary);

}  // namespace tarvelin
