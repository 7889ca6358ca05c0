// Between registry answers and the registry cache: what a live answer leaves in the cache, and
// the answer rebuilt from what the cache holds. A kept body is decoded again on a hit that
// needs its summary, or whose stored form (fields_form.h) is missing, of another version or
// damaged, so that a body that no longer decodes (or no longer holds the address) is a miss,
// never a wrong answer. Pure: no store, no network. Private to the registry library.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "common/address.h"
#include "registry/cache/registry_cache.h"
#include "registry/rdap/cymru_origin.h"
#include "registry/rdap/rdap_client.h"
#include "registry/registry_fields.h"
#include "registry/whois_engine.h"

namespace tarvelin {

// The raw record's origin members (asn_registry, asn, asn_cidr, asn_country_code, asn_date,
// asn_description, asn_source) as compact JSON.
std::string origin_members_json(const ValueTree& raw);
// The same members of an origin answer.
std::string origin_members_json(const rdap::OriginResult& origin);
// An origin answer back from those members: Found when they name an AS, else nullopt.
std::optional<rdap::OriginResult> origin_from_json(const std::string& json);

// What a live answer leaves in the cache for `address`, fetched at `fetched_at`: an answer
// with its network range, or a "no such network" answer; nullopt for anything else (failures
// are never kept). `origin_json`: the origin members kept with the address; `fields` (may be
// null): what the address's row reads, kept in its stored form (fields_form.h).
std::optional<AnswerToStore> answer_to_store(const std::string& address,
                                             const std::string& registry,
                                             const rdap::RdapLookup& lookup,
                                             std::string origin_json, std::int64_t fetched_at,
                                             const RegistryFields* fields = nullptr);

// The origin answer kept by its BGP prefix; nullopt when it names no prefix.
std::optional<OriginToStore> origin_to_store(const rdap::OriginResult& origin,
                                             std::int64_t fetched_at);

// The lookup result rebuilt from a kept answer for `query` (canonical; `asked` is what the
// registry was asked, the IPv4 address of a mapped one), its origin members from
// `origin_json`. A "no such network" answer gives a failed result of kind NotFound. nullopt
// (a miss) when the body no longer decodes, names no range or a range that does not hold
// `asked`. AnswerOrigin says from_cache with the time fetched.
// Where a kept answer came from: its registry, URLs and status, fetched when, from the cache.
AnswerOrigin cached_answer_origin(const CachedAnswer& answer);
// The same into `out`, with the time fetched already in its text form (utc_text of
// answer.fetched_at): an answer of a list is written where it stays. Without `urls` the
// request and final URL are left as they are in `out`.
void cached_answer_origin_into(const CachedAnswer& answer, const std::string& fetched_at,
                               AnswerOrigin& out, bool urls = true);

// The fields of a kept answer (not a "no such network" one) read into `out` from the stored
// form kept for the address, without its body: false (`out` unspecified) when that form is of
// another version or does not read, or the answer's range does not hold `asked`.
bool fields_from_cache(const CachedAddress& hit, const IpAddress& asked, RegistryFields& out);

std::optional<WhoisResult> result_from_cache(const std::string& query, const IpAddress& asked,
                                             const CachedAnswer& answer,
                                             const std::string& origin_json, std::size_t body_cap);

}  // namespace tarvelin
