#include <algorithm>
#include <charconv>
#include <cmath>

#include "analysis_engine/analysis_engine.h"
#include "analysis_engine/intel_tables.h"
#include "common/address.h"
#include "common/case_mapping.h"

namespace tarvelin {
namespace {

constexpr double WEIGHT_GEOIP_ASN = 0.4;
constexpr double WEIGHT_ASN_RIR = 0.4;
constexpr double WEIGHT_GEOIP_RIR = 0.2;
constexpr double PENALTY = 0.2;
constexpr double HIGH_FROM = 0.75;
constexpr double MEDIUM_FROM = 0.45;

// Correctly rounded to 3 decimal places, as decimal printing rounds (by the exact binary
// value), so that 0.6000000000000001 becomes 0.6. Away from a tie the scaled value rounds
// the same way and the quotient of two exact integers is the nearest double; only near a tie
// is the value printed.
double round_to_3_places(double value) {
    const double scaled = value * 1000.0;
    const double nearest = std::nearbyint(scaled);
    if (std::fabs(std::fabs(scaled - nearest) - 0.5) > 1e-6 && std::fabs(scaled) < 1e9) {
        return nearest / 1000.0;
    }
    char text[400];
    const auto printed =
        std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, 3);
    double rounded = value;
    if (printed.ec == std::errc()) std::from_chars(text, printed.ptr, rounded);
    return rounded;
}

// Room for every signal is made at the first: a row that has none allocates nothing.
void add_signal(std::vector<Signal>& signals, Signal signal) {
    if (signals.empty()) signals.reserve(5);
    signals.push_back(signal);
}

// Adds the weight and the agreement signal when both countries are known and equal, the
// mismatch signal when both are known and differ, and nothing when either is unknown.
void compare_countries(const std::string& a, const std::string& b, double weight, Signal agree,
                       Signal mismatch, double& score, std::vector<Signal>& signals) {
    if (a.empty() || b.empty()) return;
    add_signal(signals, a == b ? agree : mismatch);
    if (a == b) score += weight;
}

}  // namespace

AnalysisResult AnalysisEngine::analyze_ip(std::string_view ip, const ValueTree& geo,
                                          const ValueTree& rdap_summary) const {
    return analyze(ip, geo_fields(geo), registry_fields(rdap_summary));
}

AnalysisResult AnalysisEngine::analyze(std::string_view ip, const GeoFields& geo,
                                       const RegistryFields& registry, IpText text) const {
    AnalysisResult result;
    std::vector<std::string>& flags = result.tor_flags;
    const auto add_flag = [&flags](std::string_view flag) {
        if (flags.empty()) flags.reserve(6);
        flags.emplace_back(flag);
    };

    std::optional<std::string> canonical =
        text == IpText::Canonical ? std::optional<std::string>(ip) : parse_ip(ip);
    std::string address = canonical ? std::move(*canonical) : std::string(ip);
    if (canonical && !_exit_set.empty() && _exit_set.count(address) != 0)
        add_flag(KNOWN_TOR_EXIT_LIST_MATCH);

    const std::optional<std::int64_t> asn = _asn_of(geo, registry);
    const bool exit_dense = asn && is_known_exit_dense_asn(*asn);
    if (exit_dense) add_flag(EXIT_DENSE_ASN);

    const std::string_view asn_org = _asn_org_of(geo, registry);
    const bool hosting = _is_hosting(asn_org);
    if (hosting) add_flag(HOSTING_PROVIDER_ASN);

    // Proxy and satellite traits come from the City answer alone.
    const bool anonymous_proxy = geo.anonymous_proxy;
    if (anonymous_proxy) add_flag(GEOIP_ANONYMOUS_PROXY);
    if (geo.legitimate_proxy) add_flag(GEOIP_LEGITIMATE_PROXY);
    if (geo.satellite_provider) add_flag(GEOIP_SATELLITE_PROVIDER);

    ConfidenceRecord& confidence = result.confidence;
    confidence.geo_country = country_code_text(geo.country_iso);
    confidence.asn_country = registry.asn_country;
    confidence.rir_country = registry.rir_country;

    // Added one by one in this order: the order decides the last bit of the sum.
    std::vector<Signal>& signals = confidence.signals;
    double score = 0.0;
    compare_countries(confidence.geo_country, confidence.asn_country, WEIGHT_GEOIP_ASN,
                      Signal::GEOIP_ASN_COUNTRY_AGREE, Signal::GEOIP_ASN_COUNTRY_MISMATCH, score,
                      signals);
    compare_countries(confidence.asn_country, confidence.rir_country, WEIGHT_ASN_RIR,
                      Signal::ASN_RIR_COUNTRY_AGREE, Signal::ASN_RIR_COUNTRY_MISMATCH, score,
                      signals);
    compare_countries(confidence.geo_country, confidence.rir_country, WEIGHT_GEOIP_RIR,
                      Signal::GEOIP_RIR_COUNTRY_AGREE, Signal::GEOIP_RIR_COUNTRY_MISMATCH, score,
                      signals);
    if (anonymous_proxy) {
        score -= PENALTY;
        add_signal(signals, Signal::PENALTY_ANON_PROXY);
    }
    if (hosting || exit_dense) {
        score -= PENALTY;
        add_signal(signals, Signal::PENALTY_HOSTING_OR_EXIT_DENSE);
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
    summary.asn_org = asn_org;
    return result;
}

}  // namespace tarvelin
