#include "registry/registry_fields.h"

#include "common/as_number.h"
#include "common/case_mapping.h"
#include "registry/whois_engine.h"

namespace tarvelin {
namespace {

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
        for (const ValueTree& net : *nets) {
            fields.rir_country = country_code_text(text_or_empty(find_member(net, "country")));
            if (!fields.rir_country.empty()) break;
        }
    }
    fields.best_cidr = best_cidr_text(rdap_summary);
    return fields;
}

}  // namespace tarvelin
