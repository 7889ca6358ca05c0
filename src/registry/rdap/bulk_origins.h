// The origin records of a whole list at once: one connection to Team Cymru's bulk whois
// interface ("begin", "verbose", the addresses, "end"), its rows matched by their IP column;
// the addresses it does not answer (service unreachable, rows missing) go to the DNS TXT
// route, several at a time, with each AS name asked once. Never one port-43 connection per
// address. Blocking; touches the network; thread-safe (no shared state).
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <map>
#include <string>
#include <vector>

#include "common/address.h"
#include "registry/rdap/cymru_origin.h"
#include "registry/registry_options.h"

namespace tarvelin::rdap {

struct BulkOriginOptions {
    std::chrono::milliseconds limit{60000};  // the whole origin phase
    std::size_t dns_parallel = 8;            // DNS queries in flight at once
};

struct BulkOrigins {
    // By canonical address: Found, NoOrigin, or Failed / TimedOut with the error.
    std::map<std::string, OriginResult> by_address;
    std::size_t whois_rows = 0;  // answered by the bulk interface
    std::size_t dns_asked = 0;   // sent to the DNS route
    std::string whois_error;     // why the bulk interface gave nothing, when it did not
};

// `addresses` are unique; `stop` (may be null) ends the phase early (the rest Failed).
BulkOrigins resolve_bulk_origins(const std::vector<IpAddress>& addresses,
                                 const RegistryOptions& options, const BulkOriginOptions& bulk,
                                 const std::atomic<bool>* stop = nullptr);

}  // namespace tarvelin::rdap
