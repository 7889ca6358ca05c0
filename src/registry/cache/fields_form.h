// The stored form of a row's fields (registry_fields.h): kept by the registry cache beside each
// asked address, so that a run which only needs its rows reads a few bytes per address instead
// of decoding the kept body. The form carries the origin members of the address (AS number,
// name and country) with what the body gave (the registry's country, the best network).
//   The version names the decoding that wrote the form: it is raised whenever the body's
//   decoding or the summary's rules change what a row reads, so that a form of another version
//   is a miss and the body is decoded again.
//   Failure: fields_from_form gives nullopt for a form that does not read in full.
// Pure; thread-safe as any value type. Private to the registry library.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/value_tree.h"
#include "registry/registry_fields.h"

namespace tarvelin {

inline constexpr int FIELDS_FORM_VERSION = 1;

// The fields in their stored form: the AS number in decimal (empty when none), ';', then the
// four texts each as its length in decimal, ':' and its bytes.
std::string fields_form(const RegistryFields& fields);
std::optional<RegistryFields> fields_from_form(std::string_view form);
// The same into `out`, whose texts' room is reused; false (and `out` unspecified) for a form
// that does not read in full.
bool read_fields_form(std::string_view form, RegistryFields& out);

// The fields a row reads of `summary` once the registries' control characters are removed, as
// the bulk layer removes them from every answer it gives.
RegistryFields kept_fields(const ValueTree& summary);

}  // namespace tarvelin
