/*
 * Reduces an RDAP summary to a few plain values, and builds a small summary that reads back as the
 * same values. The two directions mirror each other: a member name or nesting changed in one must
 * change in the other, or the value is lost on the way back. Neither keeps state between calls.
 */
#include "registry/registry_fields.h"

#include "common/as_number.h"
#include "common/case_mapping.h"
#include "registry/whois_engine.h"

namespace tarvelin {
namespace {

// The view points into the tree's own string, so it holds only while that value lives unchanged;
// asn_description takes a copy at once.
std::string_view text_or_empty(const ValueTree* value) {
    if (!value || !value->is_string()) return {};
    return value->get_ref<const ValueTree::string_t&>();
}

}  // namespace

RegistryFields registry_fields(const ValueTree& rdap_summary) {
    RegistryFields fields;
    const ValueTree* query = find_member(rdap_summary, "query");
    if (query != nullptr) {
        fields.asn = as_number_of(find_member(*query, "asn"));
        fields.asn_description = text_or_empty(find_member(*query, "asn_description"));
        fields.asn_country =
            country_code_text(text_or_empty(find_member(*query, "asn_country_code")));
    }
    const ValueTree* nets = find_member(rdap_summary, "nets");
    if (nets != nullptr && nets->is_array()) {
        // Each pass overwrites rir_country, so countries "", "us", "de" stop at the second net
        // with "US"; if none has one, it ends empty.
        for (const ValueTree& net : *nets) {
            fields.rir_country = country_code_text(text_or_empty(find_member(net, "country")));
            if (!fields.rir_country.empty()) break;
        }
    }
    fields.best_cidr = best_cidr_text(rdap_summary);
    return fields;
}

ValueTree fields_summary(const RegistryFields& fields) {
    // Built member by member with room made first: one of these is made for each row.
    ValueTree::object_t query;
    query.reserve(3);
    query.emplace_back("asn", fields.asn ? ValueTree(*fields.asn) : ValueTree(nullptr));
    query.emplace_back("asn_description", fields.asn_description);
    query.emplace_back("asn_country_code", fields.asn_country);
    ValueTree::array_t nets;
    // Without a country, nets stays an empty array, which reads back as an empty rir_country.
    if (!fields.rir_country.empty()) {
        ValueTree::object_t net;
        net.emplace_back("country", fields.rir_country);
        nets.emplace_back(std::move(net));
    }
    ValueTree::object_t summary;
    summary.reserve(3);
    summary.emplace_back("query", std::move(query));
    summary.emplace_back("nets", std::move(nets));
    summary.emplace_back("best_cidr", fields.best_cidr);
    return ValueTree(std::move(summary));
}

}  // namespace tarvelin
