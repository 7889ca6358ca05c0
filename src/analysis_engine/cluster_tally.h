// ClusterTally: ASN clustering whose partial results merge. Each cluster keeps what its CSV line
// needs (the first row's organisation, the count, the three country sets whole, the first
// sample addresses, the smallest distinct network blocks, the two flags set by single rows),
// keyed by the cluster key in the order in which the keys first appeared. merge() appends
// another tally of the rows that follow: tallies of the shards of a list, merged in list order
// and in any grouping, give the clusters of the whole list, which are those of
// AsnClusterBuilder and AnalysisEngine::cluster_asn for the same rows in the same order.
// to_value()/from_value() carry a tally between processes (from_value refuses a value of any
// other shape with its reason). Memory grows with the clusters and their countries, not the
// rows. Not thread-safe; a plain value.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "analysis_engine/asn_cluster.h"
#include "common/value_tree.h"

namespace tarvelin {

class ClusterTally {
  public:
    void add(const BatchRow& row);

    // The clusters of `later`'s rows added after this tally's own.
    void merge(const ClusterTally& later);

    // Sorted as AsnClusterBuilder::clusters sorts them.
    std::vector<AsnCluster> clusters() const;

    std::size_t size() const { return _clusters.size(); }

    ValueTree to_value() const;
    // nullopt and `error` set when `value` is not a tally written by to_value.
    static std::optional<ClusterTally> from_value(const ValueTree& value, std::string& error);

  private:
    struct Entry {
        std::string key;
        std::string asn_org;
        std::size_t ip_count = 0;
        std::vector<std::string> geo_countries, asn_countries, rir_countries;  // sorted, distinct
        std::vector<std::string> sample_ips;                                   // first ones
        std::vector<std::string> cidrs;                                        // sorted, distinct
        bool exit_dense = false;
        bool hosting = false;
    };
    Entry& entry_for(const std::string& key, const std::string& asn_org);

    std::vector<Entry> _clusters;  // in the order in which their keys first appeared
    std::unordered_map<std::string, std::size_t> _index;
};

}  // namespace tarvelin
