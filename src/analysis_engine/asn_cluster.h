// The records of ASN clustering.
//   BatchRow: one analysed address of a batch, the input of cluster_asn. Its `asn` keeps apart
//     "no AS number" (missing or null), an integer and a text, since the cluster key and the
//     exit-dense test treat them differently. A missing text field reads as the empty text.
//   AsnCluster: one group of rows sharing a cluster key, the output of cluster_asn.
// from_value never throws: a member of an unexpected kind reads as missing. Plain values.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/value_tree.h"

namespace tarvelin {

// No AS number (missing or null), an AS number, or a text as the row holds it.
using BatchAsn = std::variant<std::monostate, std::int64_t, std::string>;

struct BatchRow {
    std::string ip;
    std::string geo_country;
    BatchAsn asn;
    std::string asn_org;
    std::string asn_country;
    std::string rir_country;
    std::string best_cidr;

    // Reads the seven keys of a row object (any order; other keys ignored). An unsigned
    // integer beyond the signed 64-bit range is kept as its decimal text.
    static BatchRow from_value(const ValueTree& value);

    // {ip, geo_country, asn, asn_org, asn_country, rir_country, best_cidr}; asn is null,
    // an integer or a text.
    ValueTree to_value() const;
    bool operator==(const BatchRow&) const = default;
};

struct AsnCluster {
    std::string asn;  // "UNKNOWN" or the AS number as text
    std::string asn_org;
    std::size_t ip_count = 0;
    std::size_t distinct_geo_countries = 0;
    std::size_t distinct_asn_countries = 0;
    std::size_t distinct_rir_countries = 0;
    std::vector<std::string> cidrs;       // sorted as text, at most 50
    std::vector<std::string> flags;       // sorted as text
    std::vector<std::string> sample_ips;  // the first 25, in input order

    // {asn, asn_org, ip_count, distinct_geo_countries, distinct_asn_countries,
    //  distinct_rir_countries, cidrs, flags, sample_ips}
    ValueTree to_value() const;
    bool operator==(const AsnCluster&) const = default;
};

inline constexpr std::string_view UNKNOWN_ASN_KEY = "UNKNOWN";
inline constexpr std::size_t CLUSTER_CIDR_LIMIT = 50;
inline constexpr std::size_t CLUSTER_SAMPLE_LIMIT = 25;

}  // namespace tarvelin
