// Our RDAP client for IP addresses. One client serves one lookup of one canonical address:
//   1. the origin AS from Team Cymru (DNS TXT, port-43 fallback); no origin: the registry from
//      the built-in IANA bootstrap ranges;
//   2. GET {base}ip/{address} at that registry's RDAP service (redirects followed, https only);
//   3. depth 1: each entity that came without a contact card is fetched by its handle from
//      the same service;
//   4. the answers decoded into the raw RDAP record (query, asn_*, network, nets, objects).
// One deadline (the time limit) covers all of it. Every failure (address refused, origin AS
// service unreachable, registry error, bad answer, time limit) is a failed lookup with a text
// that names it and lists the HTTP attempts; never a partial record. Blocking; touches the
// network; not thread-safe (one client per lookup and thread).
#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "common/address.h"
#include "common/value_tree.h"
#include "registry/answer_origin.h"
#include "registry/rdap/cymru_origin.h"
#include "registry/rdap/http_attempt.h"
#include "registry/rdap/rdap_decode.h"
#include "registry/registry_failure.h"
#include "registry/registry_options.h"

namespace tarvelin::rdap {

struct RdapLookup {
    bool ok = false;
    std::string error;
    RegistryFailure kind = RegistryFailure::None;  // why, when not ok
    std::optional<std::string> retry_after;        // the registry's Retry-After, when it sent one
    ValueTree record = ValueTree::object();        // the raw RDAP record when ok
    std::vector<HttpAttempt> attempts;             // every HTTP exchange, in order
    std::string registry;  // the registry whose service was asked; empty when none was
    // The network answer as received, kept for the registry cache (when ok, or a 404): the
    // body verbatim, the URL asked, the URL that answered after redirects, its status; and
    // the entity answers fetched by handle, as {handle: body}.
    std::string body;
    std::string request_url;  // the network request, before redirects; empty when none was made
    std::string final_url;
    long http_status = 0;
    std::map<std::string, std::string> entity_bodies;
};

class RdapClient {
  public:
    RdapClient(std::string address, RegistryOptions options);

    // depth 0: the network answer alone; depth 1: also the entities it refers to without a
    // contact card.
    RdapLookup lookup(int depth, std::chrono::milliseconds time_limit);

  private:
    std::string _address;
    RegistryOptions _options;
};

// Where a lookup's network answer came from: the registry, the network request's URL, the hop
// that answered it after redirects (its URL, status and time). Empty members where no request
// was made (a special-purpose address, no origin, no registry).
AnswerOrigin answer_origin(const RdapLookup& lookup);

// The registry whose RDAP service answers for an address: the origin AS's registry when it is
// one of the services `options` knows, else the bootstrap ranges' registry of the address
// (none without an address, or for an address outside every range).
std::optional<std::string> rdap_registry_for(const IpAddress* address, const OriginRecord* origin,
                                             const RegistryOptions& options);

// What the raw RDAP record holds besides the decoded answer; null members stay null.
struct RawRecordHead {
    ValueTree query = nullptr;
    const OriginRecord* origin = nullptr;  // its empty fields are null
    ValueTree asn_source = nullptr;
    ValueTree rdap_registry = nullptr;
    ValueTree rdap_url = nullptr;
};

// The raw RDAP record in its member order: query, asn_registry, asn, asn_cidr,
// asn_country_code, asn_date, asn_description, asn_source, rdap_registry, rdap_url, network,
// nets, objects, entities.
ValueTree raw_rdap_record(const RawRecordHead& head, DecodedNetwork decoded);

// The path segment for an address or handle: unreserved characters and ':' kept, the rest
// percent-encoded (a zone's '%', a handle's blanks).
std::string path_segment(std::string_view text);

}  // namespace tarvelin::rdap
