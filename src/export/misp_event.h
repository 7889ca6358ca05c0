// A MISP event of investigated addresses: one ip-src attribute per address and, per address,
// asn, geolocation and whois objects as MISP's templates shape them, each tied to the address
// attribute by a related-to reference. UUIDs are derived from the content, so the same entries
// give the same event. Pure; thread-safe; no network.
#pragma once

#include <string>
#include <vector>

#include "common/value_tree.h"
#include "export/exchange_entry.h"

namespace tarvelin {

// {"Event": {...}} of the entries, `created` (UTC) as the event's time.
ValueTree misp_event(const std::vector<ExchangeEntry>& entries, const std::string& created);

}  // namespace tarvelin
