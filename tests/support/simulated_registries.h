// Five simulated RDAP registries and the bulk origin service on loopback, built from one table
// of networks, for tests and benchmarks of the list-scale lookup (registry/bulk_lookup.h):
//   - one plain-HTTP server; /<registry>/ip/<address> answers the ip network that holds the
//     address (a small RFC 9083 object with its range), any other address an RDAP 404;
//   - per registry: a round-trip delay, a rate limit (a bucket of `burst` requests refilled at
//     `limit_per_second`) or a scripted number of first requests refused, answered as HTTP 429
//     with Retry-After in seconds, as an HTTP date, without it, or as LACNIC's "Rate Limit
//     Notice" (HTTP 200 with the notice and no network); or silence (no answer until the
//     client gives up or the server stops);
//   - per registry, faults: a dropped connection (headers sent, then the connection closed) for
//     the first requests, HTTP 503 with or without Retry-After for the first requests, a
//     redirect of every request to another registry's service (which then answers for it), an
//     answer without its address range; per address, a delay;
//   - a port-43 server answering the bulk verbose interface from the same table (which may be
//     told to stall or to trickle its answer, see Port43Server).
// Counts requests and refusals per registry. Thread-safe; stops in the destructor.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "registry/registry_options.h"
#include "support/port43_server.h"

namespace tarvelin::testing {

struct SimulatedNetwork {
    std::string registry;  // arin, ripencc, apnic, lacnic, afrinic
    std::string cidr;      // the registration, also the BGP prefix ("198.19.0.0/24" style)
    std::string asn;       // "64500"; empty: not announced
    std::string as_name;
    std::string country;
};

struct RegistryBehaviour {
    enum class Refusal { RetryAfterSeconds, RetryAfterDate, NoRetryAfter, LacnicNotice };
    std::chrono::milliseconds round_trip{0};
    double limit_per_second = 0;  // 0: no limit
    double burst = 1;
    int refuse_first = 0;  // the first requests (after the drops and 503s) refused anyway
    Refusal refusal = Refusal::RetryAfterSeconds;
    int retry_after_seconds = 1;
    bool silent = false;               // never answers (held until the client gives up)
    bool server_error = false;         // HTTP 503 for everything
    int drop_first = 0;                // the first requests: connection dropped mid-answer
    int unavailable_first = 0;         // the first requests: HTTP 503
    int unavailable_retry_after = -1;  // ... with this Retry-After in seconds (-1: none)
    std::string redirect_to;           // every request redirected to this registry's service
    bool without_range = false;        // the network answer names no address range
};

class SimulatedRegistries {
  public:
    explicit SimulatedRegistries(std::vector<SimulatedNetwork> networks);
    ~SimulatedRegistries();
    SimulatedRegistries(const SimulatedRegistries&) = delete;
    SimulatedRegistries& operator=(const SimulatedRegistries&) = delete;

    void set(const std::string& registry, RegistryBehaviour behaviour);
    // Requests for `address` (canonical) wait `delay` before their answer.
    void delay_address(const std::string& address, std::chrono::milliseconds delay);

    // Endpoints: the RDAP bases, the bulk port-43 server, plain http allowed, DNS unreachable.
    const RegistryOptions& options() const { return options_; }

    std::size_t requests(const std::string& registry) const;
    std::size_t refused(const std::string& registry) const;
    Port43Server& whois() { return *whois_; }

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
    std::unique_ptr<Port43Server> whois_;
    RegistryOptions options_;
};

}  // namespace tarvelin::testing
