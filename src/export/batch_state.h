// BatchState: what the cluster CSV, the summary and the map of a batch need, in a form that
// merges. It is fed the analysed rows of a list (or of a shard of it) in order; merge() appends
// the state of the rows that follow. The states of a list's shards, merged in list order and in
// any grouping, give byte for byte the cluster CSV, summary and map of one run over the whole
// list. Memory grows with the ASes, countries and located places, not with the rows.
// As text (to_text/from_text) a state is one JSON document; from_text refuses any other text
// with its reason and never throws. Not thread-safe; a plain value.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "analysis_engine/cluster_tally.h"
#include "export/batch_summary.h"
#include "geo/geo_location.h"

namespace tarvelin {

class BatchState {
  public:
    void add(const BatchRow& row, const std::optional<GeoPoint>& where, std::string_view rating,
             std::span<const std::string> tor_flags, bool country_only = false);

    void merge(const BatchState& later);

    std::vector<AsnCluster> clusters() const { return _clusters.clusters(); }
    BatchSummary summary() const { return _summary.finish(_clusters.clusters()); }

    std::string to_text() const;
    static std::optional<BatchState> from_text(std::string_view text, std::string& error);

  private:
    ClusterTally _clusters;
    BatchSummaryBuilder _summary;
};

}  // namespace tarvelin
