#include <limits>

#include "analysis_engine/analysis_engine.h"
#include "analysis_engine/as_number.h"
#include "analysis_engine/case_mapping.h"
#include "analysis_engine/intel_tables.h"
#include "analysis_engine/record_access.h"
#include "common/json_text.h"
#include "common/utf8.h"

namespace tarvelin {
namespace {

using record_access::has_record;
using record_access::member;
using record_access::text_or_empty;

// A country code as every source is compared: trimmed, upper-cased, empty when absent.
std::string country_code(const ValueTree* value) {
    const std::string_view text = text_or_empty(value);
    if (text.empty()) return {};
    // Printable ASCII at both ends is never white space, so there is nothing to trim.
    const auto printable = [](char c) { return c > ' ' && c < '\x7F'; };
    if (printable(text.front()) && printable(text.back())) return unicode_upper(text);
    return unicode_upper(trim_unicode(text));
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
    return country_code(member(member(rdap_summary, "query"), "asn_country_code"));
}

std::string AnalysisEngine::_get_rir_country(const ValueTree& rdap_summary) {
    const ValueTree* nets = member(rdap_summary, "nets");
    if (!nets || !nets->is_array()) return {};
    for (const ValueTree& net : *nets) {
        std::string country = country_code(member(net, "country"));
        if (!country.empty()) return country;
    }
    return {};
}

std::optional<std::int64_t> AnalysisEngine::_get_asn(const ValueTree& rdap_summary) {
    return _as_number_of(member(member(rdap_summary, "query"), "asn"));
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
    if (!asn) return std::nullopt;
    if (asn->is_number_unsigned()) {
        const auto n = asn->get<std::uint64_t>();
        if (n > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            return std::nullopt;
        }
        return static_cast<std::int64_t>(n);
    }
    if (asn->is_number_integer()) return asn->get<std::int64_t>();
    if (asn->is_string()) return read_as_number(asn->get_ref<const ValueTree::string_t&>());
    return std::nullopt;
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
