#include <limits>

#include "analysis_engine/analysis_engine.h"
#include "analysis_engine/intel_tables.h"
#include "analysis_engine/record_access.h"
#include "common/as_number.h"
#include "common/case_mapping.h"
#include "common/json_text.h"
#include "common/utf8.h"
#include "registry/registry_fields.h"

namespace tarvelin {
namespace {

using record_access::has_record;
using record_access::member;
using record_access::text_or_empty;

// A country code as every source is compared: trimmed, upper-cased, empty when absent.
std::string country_code(const ValueTree* value) {
    return country_code_text(text_or_empty(value));
}

}  // namespace

std::string AnalysisEngine::_safe_lower(const ValueTree& x) {
    if (x.is_null()) return {};
    if (x.is_string()) return unicode_lower(x.get_ref<const ValueTree::string_t&>());
    return unicode_lower(text_form(x));
}

std::string AnalysisEngine::_get_geo_country(const ValueTree& geo) {
    if (!has_record(geo)) return {};
    // The presence of `city` decides: its country is the answer even when it is empty.
    if (const ValueTree* city = member(geo, "city"))
        return country_code(member(city, "country_iso"));
    if (const ValueTree* country = member(geo, "country")) {
        return country_code(member(country, "country_iso"));
    }
    return {};
}

std::string AnalysisEngine::_get_asn_country(const ValueTree& rdap_summary) {
    return registry_fields(rdap_summary).asn_country;
}

std::string AnalysisEngine::_get_rir_country(const ValueTree& rdap_summary) {
    return registry_fields(rdap_summary).rir_country;
}

std::optional<std::int64_t> AnalysisEngine::_get_asn(const ValueTree& rdap_summary) {
    return registry_fields(rdap_summary).asn;
}

std::optional<std::int64_t> AnalysisEngine::_get_asn(const ValueTree& geo,
                                                     const ValueTree& rdap_summary) {
    if (std::optional<std::int64_t> registry = _get_asn(rdap_summary)) return registry;
    if (!has_record(geo)) return std::nullopt;
    // The same databases, in the same order, as the organisation's fallback: the ASN answer
    // ends the search even without a number, so number and organisation never part.
    if (const ValueTree* asn = member(geo, "asn")) return _as_number_of(member(asn, "asn"));
    if (const ValueTree* city = member(geo, "city"))
        return _as_number_of(member(member(city, "traits"), "autonomous_system_number"));
    return std::nullopt;
}

std::optional<std::int64_t> AnalysisEngine::_as_number_of(const ValueTree* asn) {
    return as_number_of(asn);
}

std::string AnalysisEngine::_get_asn_org(const ValueTree& geo, const ValueTree& rdap_summary) {
    const std::string_view description =
        text_or_empty(member(member(rdap_summary, "query"), "asn_description"));
    if (!description.empty()) return std::string(description);
    if (!has_record(geo)) return {};
    // A GeoIP ASN answer ends the search even without an organisation.
    if (const ValueTree* asn = member(geo, "asn"))
        return std::string(text_or_empty(member(asn, "org")));
    if (const ValueTree* city = member(geo, "city")) {
        return std::string(
            text_or_empty(member(member(city, "traits"), "autonomous_system_organization")));
    }
    return {};
}

bool AnalysisEngine::_is_hosting(std::string_view asn_org) {
    return contains_hosting_keyword(asn_org);
}

bool AnalysisEngine::_is_hosting(const ValueTree& asn_org) {
    if (asn_org.is_null()) return false;
    if (asn_org.is_string())
        return contains_hosting_keyword(asn_org.get_ref<const ValueTree::string_t&>());
    return contains_hosting_keyword(text_form(asn_org));
}

}  // namespace tarvelin
