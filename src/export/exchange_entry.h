// One investigated address as the exchange formats (STIX bundle, MISP event) describe it: the
// flat fields both need, read from a single lookup's records or from a line of the IP CSV.
// Pure; thread-safe.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "analysis_engine/analysis_result.h"
#include "common/value_tree.h"

namespace tarvelin {

struct ExchangeEntry {
    std::string ip;  // canonical text
    std::string country;
    std::string region;
    std::string city;
    std::optional<double> latitude;
    std::optional<double> longitude;
    std::optional<std::int64_t> accuracy_radius_km;
    std::optional<std::int64_t> asn;
    std::string asn_org;
    std::string asn_registry;  // arin, ripencc, ... when the registry named it
    std::string rir_country;
    std::string network;  // the best CIDR
    std::string network_name;
    double score = 0.0;
    std::string rating;
    std::vector<std::string> flags;
    std::string observed;  // UTC, "YYYY-MM-DDTHH:MM:SS.sssZ"
};

// The entry of one single lookup: its GeoIP details, RDAP summary and analysis (each may be
// empty), observed at `observed_utc`.
ExchangeEntry exchange_entry_of_lookup(std::string_view ip, const ValueTree& geo,
                                       const ValueTree& rdap_summary,
                                       const AnalysisResult& analysis, std::string observed_utc);

// The entries of an IP CSV text written by this program (header first); the CSV has no
// accuracy radius, registry or network name, so those stay empty.
std::vector<ExchangeEntry> exchange_entries_of_ip_csv(std::string_view ip_csv,
                                                      const std::string& observed_utc);

// The present moment in UTC as the exchange formats write it: "2026-01-31T15:45:02.000Z".
std::string utc_timestamp_now();

}  // namespace tarvelin
