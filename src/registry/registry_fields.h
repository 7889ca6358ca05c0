// RegistryFields: what the analysis and a batch row read of an RDAP summary record, as plain
// values: the origin AS number and description, the origin's country, the registry's country
// and the best network text. A row needs nothing else of the registry, so a batch can carry
// these few fields instead of the summary, and the registry cache can keep them beside each
// answer. registry_fields() is the one place that reads them from a summary.
//   Failure: none. A summary that is null, empty or holds values of unexpected kinds gives
//     empty fields for what it lacks.
// Pure; thread-safe as any value type.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "common/value_tree.h"

namespace tarvelin {

struct RegistryFields {
    // query → asn: an integer, or read from decimal text; nullopt otherwise.
    std::optional<std::int64_t> asn;
    // query → asn_description when it is a text, as given (never changed in case).
    std::string asn_description;
    // query → asn_country_code, trimmed and upper-cased; possibly empty.
    std::string asn_country;
    // The first non-empty `country` of the `nets`, trimmed and upper-cased; possibly empty.
    std::string rir_country;
    // `best_cidr`, else query → asn_cidr, in its text form; possibly empty.
    std::string best_cidr;

    bool operator==(const RegistryFields&) const = default;
};

RegistryFields registry_fields(const ValueTree& rdap_summary);

// The smallest summary record that gives `fields` back: what a reader of summaries is handed
// for an answer that carries its fields alone (the registry cache's stored form).
// registry_fields(fields_summary(f)) == f for every f that registry_fields() can give.
ValueTree fields_summary(const RegistryFields& fields);

}  // namespace tarvelin
