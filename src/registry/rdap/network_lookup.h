// The network answer of one address through a kept connection: what the bulk layer asks for
// each unique address once its origin is known. Private to the registry library. Blocking;
// touches the network; not thread-safe (one HttpClient per thread).
#pragma once

#include <string>

#include "registry/rdap/cymru_origin.h"
#include "registry/rdap/deadline.h"
#include "registry/rdap/http_client.h"
#include "registry/rdap/rdap_client.h"
#include "registry/registry_options.h"

namespace tarvelin::rdap {

// The network answer (depth 0) for an address whose origin is already known, asked through
// `http`, a client that a caller keeps across lookups so that its connection stays open; the
// request runs within `deadline`. `http` keeps only this lookup's attempts afterwards.
RdapLookup lookup_network(const std::string& address, const OriginResult& origin,
                          const RegistryOptions& options, HttpClient& http,
                          const Deadline& deadline);

}  // namespace tarvelin::rdap
