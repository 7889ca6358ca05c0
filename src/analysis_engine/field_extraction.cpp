/*
 * Reads countries, AS numbers and organisation names out of GeoIP and RDAP records, and tells
 * whether an organisation name points to a hosting provider. The functions that take whole records
 * first turn them into field structs with geo_fields and registry_fields. Where both records can
 * answer, _asn_of and _asn_org_of decide, and the registry goes before GeoIP. Nothing is kept
 * between calls.
 */
#include <limits>

#include "analysis_engine/analysis_engine.h"
#include "analysis_engine/intel_tables.h"
#include "common/as_number.h"
#include "common/case_mapping.h"
#include "common/json_text.h"
#include "common/utf8.h"
#include "registry/registry_fields.h"

namespace tarvelin {
std::string AnalysisEngine::_safe_lower(const ValueTree& x) {
    // Null becomes the empty text here, so text_form only sees values that are neither null nor
    // strings.
    if (x.is_null()) return {};
    if (x.is_string()) return unicode_lower(x.get_ref<const ValueTree::string_t&>());
    return unicode_lower(text_form(x));
}

std::string AnalysisEngine::_get_geo_country(const ValueTree& geo) {
    return country_code_text(geo_fields(geo).country_iso);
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
    return _asn_of(geo_fields(geo), registry_fields(rdap_summary));
}

std::optional<std::int64_t> AnalysisEngine::_asn_of(const GeoFields& geo,
                                                    const RegistryFields& registry) {
    return registry.asn ? registry.asn : geo.asn;
}

std::optional<std::int64_t> AnalysisEngine::_as_number_of(const ValueTree* asn) {
    return as_number_of(asn);
}

std::string AnalysisEngine::_get_asn_org(const ValueTree& geo, const ValueTree& rdap_summary) {
    // The fields are views into the records, so the text is copied before they go.
    return std::string(_asn_org_of(geo_fields(geo), registry_fields(rdap_summary)));
}

std::string_view AnalysisEngine::_asn_org_of(const GeoFields& geo, const RegistryFields& registry) {
    // An empty description counts as missing. The view returned points at text owned elsewhere, so
    // it must not outlive that text.
    if (!registry.asn_description.empty()) return registry.asn_description;
    return geo.asn_org;
}

bool AnalysisEngine::_is_hosting(std::string_view asn_org) {
    return contains_hosting_keyword(asn_org);
}

bool AnalysisEngine::_is_hosting(const ValueTree& asn_org) {
    // A null organisation is never hosting. Strings are searched in place; other kinds are
    // searched in their text form. No lowering is needed first, since the search ignores ASCII
    // case.
    if (asn_org.is_null()) return false;
    if (asn_org.is_string())
        return contains_hosting_keyword(asn_org.get_ref<const ValueTree::string_t&>());
    return contains_hosting_keyword(text_form(asn_org));
}

}  // namespace tarvelin
