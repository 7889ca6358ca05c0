// The two CSV texts of a batch run and the batch row of one address.
//   IP CSV: "ip,geo_country,...,tor_flags", one line per address, 15 fields.
//   Cluster CSV: "asn,asn_org,...,sample_ips", one line per AS cluster, 9 fields.
// Fields are joined by ',' without quoting; every ',' inside a free-text field becomes a blank,
// lists are joined by ';', every line ends in LF. A line break inside any value would split a
// line in two, so CR and LF inside values become blanks as well. Pure; thread-safe.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "analysis_engine/analysis_result.h"
#include "analysis_engine/asn_cluster.h"
#include "common/value_tree.h"
#include "geo/geo_fields.h"
#include "registry/registry_fields.h"

namespace tarvelin {

inline constexpr std::string_view IP_CSV_HEADER =
    "ip,geo_country,geo_region,geo_city,lat,lon,tz,asn,asn_org,asn_country,rir_country,"
    "best_cidr,confidence_score,confidence_rating,tor_flags";
inline constexpr std::string_view CLUSTER_CSV_HEADER =
    "asn,asn_org,ip_count,distinct_geo_countries,distinct_asn_countries,distinct_rir_countries,"
    "flags,cidrs,sample_ips";

// The batch row of one analysed address (`rdap_summary` may be empty), from the summary or
// from its fields.
BatchRow make_batch_row(std::string_view ip, const AnalysisResult& analysis,
                        const ValueTree& rdap_summary);
BatchRow make_batch_row(std::string_view ip, const AnalysisResult& analysis,
                        const RegistryFields& registry);

// One IP CSV line, with its LF. `geo` is the GeoIP details record (may be empty or null), or
// its fields; both give the same bytes.
void append_ip_csv_line(std::string& out, const BatchRow& row, const ValueTree& geo,
                        const AnalysisResult& analysis);
void append_ip_csv_line(std::string& out, const BatchRow& row, const GeoFields& geo,
                        const AnalysisResult& analysis);

// The 15 values of that line, as the line holds them (its ',' not included).
inline constexpr std::size_t IP_CSV_COLUMNS = 15;
std::vector<std::string> ip_csv_values(const BatchRow& row, const ValueTree& geo,
                                       const AnalysisResult& analysis);
std::vector<std::string> ip_csv_values(const BatchRow& row, const GeoFields& geo,
                                       const AnalysisResult& analysis);

// Header and one line per cluster, in the order given.
std::string cluster_csv(const std::vector<AsnCluster>& clusters);

// The fields of the first `max_lines` lines of a CSV text written here (the header counts as
// a line): split at LF and at ','. A last line without its LF counts as well.
std::vector<std::vector<std::string>> split_csv_lines(std::string_view csv, std::size_t max_lines);

}  // namespace tarvelin
