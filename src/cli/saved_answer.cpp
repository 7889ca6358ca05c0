/*
 * Rebuilds the raw record of a lookup from saved bytes. The body is decoded first; only a good
 * answer goes on to have its registry worked out and the head filled in around it.
 */
#include "cli/saved_answer.h"

#include "registry/rdap/rdap_client.h"
#include "registry/registry_options.h"

namespace tarvelin::cli {

SavedRecord raw_record_of_answer(std::string_view body, const std::optional<IpAddress>& query,
                                 const std::optional<rdap::OriginRecord>& origin) {
    SavedRecord out;
    rdap::DecodedNetwork decoded = rdap::decode_rdap_answer(body);
    if (!decoded.ok) {
        // `raw` stays the empty object here.
        out.error = decoded.error;
        return out;
    }
    // The registry the lookup would have asked, with the production services.
    const RegistryOptions production;
    const std::optional<std::string> registry =
        rdap::rdap_registry_for(query ? &*query : nullptr, origin ? &*origin : nullptr, production);
    rdap::RawRecordHead head;
    head.query = query ? ValueTree(query->canonical()) : ValueTree(nullptr);
    // Borrowed from the caller's `origin`, not copied into the head.
    head.origin = origin ? &*origin : nullptr;
    head.rdap_registry = registry ? ValueTree(*registry) : ValueTree(nullptr);
    out.raw = rdap::raw_rdap_record(head, std::move(decoded));
    out.ok = true;
    return out;
}

}  // namespace tarvelin::cli
