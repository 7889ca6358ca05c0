// AsnClusterBuilder: ASN clustering fed one batch row at a time, so a batch run can group its
// rows as it goes instead of keeping every row until the end. AnalysisEngine::cluster_asn is
// this builder over a whole list; both give the same clusters for the same rows in the same
// order. Each cluster keeps only what is shown of it (the first sample addresses, the
// smallest CIDRs, the country sets), so memory grows with the clusters, not the rows.
// Failure: none. Not thread-safe: one builder belongs to one batch run.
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
    std::unique_ptr<State> state_;
};

}  // namespace tarvelin
