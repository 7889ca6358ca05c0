// AsnClusterBuilder: ASN clustering fed one batch row at a time, so a batch run can group its
// rows as it goes instead of keeping every row until the end. AnalysisEngine::cluster_asn
// does the same over a whole list, pointing at the list's texts instead of copying them; both
// give the same clusters for the same rows in the same order. The builder keeps copies of
// what is shown of each cluster (the first sample addresses; the smallest CIDRs, in all at
// most about twice as many as can be shown; the country sets), so memory grows with the
// clusters, not the rows.
// Failure: none (short of memory; past 2^32 - 1 clusters, std::length_error).
// Not thread-safe: one builder belongs to one batch run.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include "analysis_engine/asn_cluster.h"

namespace tarvelin {

class AsnClusterBuilder {
  public:
    AsnClusterBuilder();
    ~AsnClusterBuilder();
    AsnClusterBuilder(AsnClusterBuilder&&) noexcept;
    AsnClusterBuilder& operator=(AsnClusterBuilder&&) noexcept;

    void add(const BatchRow& row);

    // Every row of `rows`, in order; faster than one add per row for a long list.
    void add_all(const std::vector<BatchRow>& rows);

    // The clusters so far, sorted by ip_count and then distinct_geo_countries, both
    // descending; ties keep the order in which their keys first appeared.
    std::vector<AsnCluster> clusters() const;

    // The same, letting go of the working state on the way; the builder is empty after.
    std::vector<AsnCluster> take();

  private:
    struct State;
    std::unique_ptr<State> _state;
};

}  // namespace tarvelin
