#include <algorithm>
#include <charconv>

#include "analysis_engine/analysis_engine.h"
#include "analysis_engine/record_access.h"
#include "common/address.h"

namespace tarvelin {
namespace {

using record_access::has_record;
using record_access::is_true;
using record_access::member;

constexpr double WEIGHT_GEOIP_ASN = 0.4;
constexpr double WEIGHT_ASN_RIR = 0.4;
constexpr double WEIGHT_GEOIP_RIR = 0.2;
constexpr double PENALTY = 0.2;
constexpr double HIGH_FROM = 0.75;
constexpr double MEDIUM_FROM = 0.45;

// Correctly rounded to 3 decimal places (ties by the exact binary value, as decimal printing
// does), so that 0.6000000000000001 becomes 0.6 and not a neighbour of it.
double round_to_3_places(double value) {
    char text[64];
    const auto printed =
        std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, 3);
    double rounded = value;
    std::from_chars(text, printed.ptr, rounded);
    return rounded;
}

// Adds the weight and the agreement signal when both countries are known and equal, the
// mismatch signal when both are known and differ, and nothing when either is unknown.
void compare_countries(const std::string& a, const std::string& b, double weight,
                       std::string_view agree, std::string_view mismatch, double& score,
                       std::vector<std::string>& signals) {
    if (a.empty() || b.empty()) return;
    if (a == b) {
        score += weight;
        signals.emplace_back(agree);
    } else {
        signals.emplace_back(mismatch);
    }
}

}  // namespace

AnalysisResult AnalysisEngine::analyze_ip(std::string_view ip, const ValueTree& geo,
                                          const ValueTree& rdap_summary) const {
    AnalysisResult result;
    std::vector<std::string>& flags = result.tor_flags;
    flags.reserve(6);

    std::optional<std::string> canonical = parse_ip(ip);
    std::string address = canonical ? std::move(*canonical) : std::string(ip);
    if (canonical && _exit_set.count(address) != 0) flags.emplace_back(KNOWN_TOR_EXIT_LIST_MATCH);

    const std::optional<std::int64_t> asn = _get_asn(rdap_summary);
    const bool exit_dense = asn && is_known_exit_dense_asn(*asn);
    if (exit_dense) flags.emplace_back(EXIT_DENSE_ASN);

    std::string asn_org = _get_asn_org(geo, rdap_summary);
    const bool hosting = _is_hosting(asn_org);
    if (hosting) flags.emplace_back(HOSTING_PROVIDER_ASN);

    // Proxy and satellite traits come from the City answer alone.
    bool anonymous_proxy = false;
    if (has_record(geo)) {
        if (const ValueTree* city = member(geo, "city")) {
            const ValueTree* traits = member(city, "traits");
            anonymous_proxy = is_true(member(traits, "is_anonymous_proxy"));
            if (anonymous_proxy) flags.emplace_back(GEOIP_ANONYMOUS_PROXY);
            if (is_true(member(traits, "is_legitimate_proxy"))) {
                flags.emplace_back(GEOIP_LEGITIMATE_PROXY);
            }
            if (is_true(member(traits, "is_satellite_provider"))) {
                flags.emplace_back(GEOIP_SATELLITE_PROVIDER);
            }
        }
    }

    ConfidenceRecord& confidence = result.confidence;
    confidence.geo_country = _get_geo_country(geo);
    confidence.asn_country = _get_asn_country(rdap_summary);
    confidence.rir_country = _get_rir_country(rdap_summary);

    // Added one by one in this order: the order decides the last bit of the sum.
    std::vector<std::string>& signals = confidence.signals;
    signals.reserve(5);
    double score = 0.0;
    compare_countries(confidence.geo_country, confidence.asn_country, WEIGHT_GEOIP_ASN,
                      GEOIP_ASN_COUNTRY_AGREE, GEOIP_ASN_COUNTRY_MISMATCH, score, signals);
    compare_countries(confidence.asn_country, confidence.rir_country, WEIGHT_ASN_RIR,
                      ASN_RIR_COUNTRY_AGREE, ASN_RIR_COUNTRY_MISMATCH, score, signals);
    compare_countries(confidence.geo_country, confidence.rir_country, WEIGHT_GEOIP_RIR,
                      GEOIP_RIR_COUNTRY_AGREE, GEOIP_RIR_COUNTRY_MISMATCH, score, signals);
    if (anonymous_proxy) {
        score -= PENALTY;
        signals.emplace_back(PENALTY_ANON_PROXY);
    }
    if (hosting || exit_dense) {
        score -= PENALTY;
        signals.emplace_back(PENALTY_HOSTING_OR_EXIT_DENSE);
    }
    score = std::max(0.0, std::min(1.0, score));

    // The rating reads the unrounded score, so rounding can never lift a sum over a threshold.
    const std::string_view rating = score >= HIGH_FROM     ? RATING_HIGH
                                    : score >= MEDIUM_FROM ? RATING_MEDIUM
                                                           : RATING_LOW;
    confidence.rating = rating;
    confidence.score = round_to_3_places(score);

    AnalysisSummary& summary = result.summary;
    summary.ip = std::move(address);
    summary.asn = asn;
    summary.asn_org = std::move(asn_org);
    summary.tor_flags = flags;
    summary.confidence_rating = rating;
    return result;
}

}  // namespace tarvelin
