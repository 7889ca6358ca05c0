/*
 * Turns a finished analysis into a ValueTree object for output. AnalysisResult::to_value nests the
 * object built by ConfidenceRecord::to_value, which in turn asks signal_name for the text of each
 * signal. The records are only read, so rendering can be repeated.
 */
#include "analysis_engine/analysis_result.h"

#include "analysis_engine/record_access.h"

namespace tarvelin {

using record_access::text_array;

std::string_view signal_name(Signal signal) {
    switch (signal) {
        case Signal::GEOIP_ASN_COUNTRY_AGREE:
            return "GEOIP_ASN_COUNTRY_AGREE";
        case Signal::GEOIP_ASN_COUNTRY_MISMATCH:
            return "GEOIP_ASN_COUNTRY_MISMATCH";
        case Signal::ASN_RIR_COUNTRY_AGREE:
            return "ASN_RIR_COUNTRY_AGREE";
        case Signal::ASN_RIR_COUNTRY_MISMATCH:
            return "ASN_RIR_COUNTRY_MISMATCH";
        case Signal::GEOIP_RIR_COUNTRY_AGREE:
            return "GEOIP_RIR_COUNTRY_AGREE";
        case Signal::GEOIP_RIR_COUNTRY_MISMATCH:
            return "GEOIP_RIR_COUNTRY_MISMATCH";
        case Signal::PENALTY_ANON_PROXY:
            return "PENALTY_ANON_PROXY";
        case Signal::PENALTY_HOSTING_OR_EXIT_DENSE:
            return "PENALTY_HOSTING_OR_EXIT_DENSE";
    }
    // Reached only by a value outside the enumerators, which gives an empty view; the other views
    // point at string literals and never dangle.
    return {};
}

ValueTree ConfidenceRecord::to_value() const {
    ValueTree out = ValueTree::object();
    out["score"] = static_cast<double>(score);
    out["rating"] = rating;
    out["geo_country"] = geo_country;
    out["asn_country"] = asn_country;
    out["rir_country"] = rir_country;
    // Created as an array up front, so a record without signals renders as [] and not as null.
    ValueTree names = ValueTree::array();
    for (Signal signal : signals) names.push_back(signal_name(signal));
    out["signals"] = std::move(names);
    return out;
}

ValueTree AnalysisResult::to_value() const {
    ValueTree out = ValueTree::object();
    out["tor_flags"] = text_array(tor_flags);
    out["confidence"] = confidence.to_value();
    ValueTree summary_value = ValueTree::object();
    summary_value["ip"] = summary.ip;
    summary_value["asn"] = summary.asn ? ValueTree(*summary.asn) : ValueTree(nullptr);
    summary_value["asn_org"] = summary.asn_org;
    // Reads back the array stored above, so that assignment must come first; both lists then hold
    // the same flags.
    summary_value["tor_flags"] = out["tor_flags"];
    summary_value["confidence_rating"] = confidence.rating;
    out["summary"] = std::move(summary_value);
    return out;
}

}  // namespace tarvelin
