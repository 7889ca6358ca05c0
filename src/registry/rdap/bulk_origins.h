// The origin records of a whole list at once: one connection to Team Cymru's bulk whois
// interface ("begin", "verbose", the addresses, "end"), its rows matched by their IP column,
// within a time of its own that grows with the list; every complete row that came before a
// time-out or a dropped connection is kept. The addresses it does not answer (service
// unreachable, silent, rows missing) go to the DNS TXT route with a time of their own, several
// at a time, with each AS name asked once. Never one port-43 connection per address. A stop
// ends every wait within a tenth of a second. Blocking; touches the network; thread-safe (no
// shared state); its DNS workers are joined before it returns.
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
    // The bulk query: base + per_address x addresses, at most whois_max.
    std::chrono::milliseconds whois_base{20000};
    std::chrono::microseconds whois_per_address{2000};
    std::chrono::milliseconds whois_max{std::chrono::minutes(30)};
    // The DNS route for what the bulk query left: base + per_address x addresses / parallel,
    // at most dns_max.
    std::chrono::milliseconds dns_base{20000};
    std::chrono::milliseconds dns_per_address{200};
    std::chrono::milliseconds dns_max{std::chrono::minutes(30)};
    std::size_t dns_parallel = 8;  // DNS queries in flight at once
};

// The time of the bulk query for `addresses` addresses, and of the DNS route for `left` of them.
std::chrono::milliseconds bulk_whois_budget(const BulkOriginOptions& bulk, std::size_t addresses);
std::chrono::milliseconds bulk_dns_budget(const BulkOriginOptions& bulk, std::size_t left);

struct BulkOrigins {
    // By canonical address: Found, NoOrigin, or Failed / TimedOut with the error. A NoOrigin
    // from DNS alone while the bulk interface failed carries an error too (not confirmed).
    std::map<std::string, OriginResult> by_address;
    std::size_t whois_rows = 0;  // answered by the bulk interface
    std::size_t dns_asked = 0;   // sent to the DNS route
    std::string whois_error;     // why the bulk interface did not answer in full, when it did not
};

// `addresses` are unique; `stop` (may be null) ends the phase early (the rest Failed).
BulkOrigins resolve_bulk_origins(const std::vector<IpAddress>& addresses,
                                 const RegistryOptions& options, const BulkOriginOptions& bulk,
                                 const std::atomic<bool>* stop = nullptr);

}  // namespace tarvelin::rdap
