// A STIX 2.1 bundle of investigated addresses: per address an ipv4-addr or ipv6-addr with its
// deterministic identifier, the autonomous-system it belongs to (belongs_to_refs), a location
// from the GeoIP fields (precision in metres from the accuracy radius) tied by a located-at
// relationship, observed-data naming them, and a note with the rating, score and exit flags;
// one identity for TARVELIN is the creator of every domain object. Identifiers of observables
// follow STIX's deterministic rule; the others are derived the same way from their content, so
// the same entries give the same bundle. Pure; thread-safe; no network.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/value_tree.h"
#include "export/exchange_entry.h"

namespace tarvelin {

inline constexpr std::string_view STIX_NAMESPACE = "00abedb4-aa42-466c-9c01-fed23315a9b7";

// The version-5 UUID (RFC 4122, SHA-1) of `name` in the namespace given as UUID text; the
// empty text when the namespace is no UUID.
std::string uuid_v5(std::string_view namespace_uuid, std::string_view name);

// "{type}--{uuid}" with the UUID made from the canonical JSON (keys sorted, no white space)
// of the properties that contribute to the identity, as STIX prescribes for observables.
std::string stix_deterministic_id(std::string_view type, const ValueTree& contributing);

// The bundle {type, id, objects} of the entries, `created` (UTC) as every object's time.
ValueTree stix_bundle(const std::vector<ExchangeEntry>& entries, const std::string& created);

}  // namespace tarvelin
