// The analysis record of one address: the exit flags, the confidence record (score, rating,
// the three compared countries and the signals that explain the score) and the summary record.
// Plain values; to_value() renders them as the ValueTree objects that the reports, the tables
// and the batch CSV read, keys in their fixed order. Thread-safe as any value type.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/value_tree.h"

namespace tarvelin {

// Exit flags, in the order in which an analysis appends them.
inline constexpr std::string_view KNOWN_TOR_EXIT_LIST_MATCH = "KNOWN_TOR_EXIT_LIST_MATCH";
inline constexpr std::string_view EXIT_DENSE_ASN = "EXIT_DENSE_ASN";
inline constexpr std::string_view HOSTING_PROVIDER_ASN = "HOSTING_PROVIDER_ASN";
inline constexpr std::string_view GEOIP_ANONYMOUS_PROXY = "GEOIP_ANONYMOUS_PROXY";
inline constexpr std::string_view GEOIP_LEGITIMATE_PROXY = "GEOIP_LEGITIMATE_PROXY";
inline constexpr std::string_view GEOIP_SATELLITE_PROVIDER = "GEOIP_SATELLITE_PROVIDER";

// Cluster flag of an AS whose addresses spread over many countries.
inline constexpr std::string_view MULTI_COUNTRY_DENSITY = "MULTI_COUNTRY_DENSITY";

// Signals, in the order in which they can arise. Each names one step of the score; its text
// is the enumerator's name.
enum class Signal : std::uint8_t {
    GEOIP_ASN_COUNTRY_AGREE,
    GEOIP_ASN_COUNTRY_MISMATCH,
    ASN_RIR_COUNTRY_AGREE,
    ASN_RIR_COUNTRY_MISMATCH,
    GEOIP_RIR_COUNTRY_AGREE,
    GEOIP_RIR_COUNTRY_MISMATCH,
    PENALTY_ANON_PROXY,
    PENALTY_HOSTING_OR_EXIT_DENSE,
};

std::string_view signal_name(Signal signal);

inline constexpr std::string_view RATING_HIGH = "HIGH";
inline constexpr std::string_view RATING_MEDIUM = "MEDIUM";
inline constexpr std::string_view RATING_LOW = "LOW";

struct ConfidenceRecord {
    double score = 0.0;  // clamped to [0, 1], rounded to 3 places
    std::string rating{RATING_LOW};
    std::string geo_country;  // upper-case code or empty
    std::string asn_country;
    std::string rir_country;
    std::vector<Signal> signals;  // 0 to 5 entries, in the order in which they arose

    // {score, rating, geo_country, asn_country, rir_country, signals}; score always a double,
    // signals as their names.
    ValueTree to_value() const;
    bool operator==(const ConfidenceRecord&) const = default;
};

// The summary record's tor_flags and confidence_rating are always the result's own flags and
// rating; they are held once, in AnalysisResult, and rendered into the summary by its to_value().
struct AnalysisSummary {
    std::string ip;                   // canonical text, or the argument as given
    std::optional<std::int64_t> asn;  // renders as null when absent
    std::string asn_org;

    bool operator==(const AnalysisSummary&) const = default;
};

struct AnalysisResult {
    std::vector<std::string> tor_flags;
    ConfidenceRecord confidence;
    AnalysisSummary summary;

    // {tor_flags, confidence, summary{ip, asn, asn_org, tor_flags, confidence_rating}}
    ValueTree to_value() const;
    bool operator==(const AnalysisResult&) const = default;
};

}  // namespace tarvelin
