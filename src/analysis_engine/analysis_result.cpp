#include "analysis_engine/analysis_result.h"

#include "analysis_engine/record_access.h"

namespace tarvelin {

using record_access::text_array;

ValueTree ConfidenceRecord::to_value() const {
    ValueTree out = ValueTree::object();
    out["score"] = static_cast<double>(score);
    out["rating"] = rating;
    out["geo_country"] = geo_country;
    out["asn_country"] = asn_country;
    out["rir_country"] = rir_country;
    out["signals"] = text_array(signals);
    return out;
}

ValueTree AnalysisSummary::to_value() const {
    ValueTree out = ValueTree::object();
    out["ip"] = ip;
    out["asn"] = asn ? ValueTree(*asn) : ValueTree(nullptr);
    out["asn_org"] = asn_org;
    out["tor_flags"] = text_array(tor_flags);
    out["confidence_rating"] = confidence_rating;
    return out;
}

ValueTree AnalysisResult::to_value() const {
    ValueTree out = ValueTree::object();
    out["tor_flags"] = text_array(tor_flags);
    out["confidence"] = confidence.to_value();
    out["summary"] = summary.to_value();
    return out;
}

}  // namespace tarvelin
