// The registry lookup of a whole list (the batch run's): origins for every unique address at
// once (rdap/bulk_origins.h), then one queue per registry over our RDAP client:
//   - each unique address is asked once; repeats take its answer;
//   - a token bucket per registry (settable; conservative defaults), at most two requests in
//     flight per registry (more when its rate is set above a few a second), one kept-alive
//     connection per worker;
//   - a 429 (Retry-After in seconds or as an HTTP date; absent: 60 s; at most 120 s) or the
//     registry's rate-limit notice pauses that registry only, and the address is asked again
//     later within a retry budget;
//   - a registry that keeps failing (time limit, 5xx, no connection) is given up for the rest
//     of the run after a few consecutive failures;
//   - depth 0: no entity fetches;
//   - opt-in network reuse: an address inside a network range already answered in this run
//     takes that answer (a more specific registration inside the range is then not seen);
//   - special-purpose addresses are answered locally, IPv4-mapped ones asked as IPv4.
// A failed answer keeps what the origin gave (asn, AS name and country, the BGP prefix) in its
// summary, and carries a failure kind beside its text. Blocking, on a worker thread; touches
// the network; one instance per run, not shared between threads. Time and waiting go through
// BulkClock so that tests run pauses without sleeping.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "registry/registry_failure.h"
#include "registry/registry_options.h"
#include "registry/whois_engine.h"

namespace tarvelin {

// The registries as Team Cymru names them, in the order summaries list them.
inline constexpr const char* BULK_REGISTRIES[] = {"arin", "ripencc", "apnic", "lacnic", "afrinic"};

// Requests a second for a registry unless set: LACNIC answers past 10 a minute with a notice.
double default_registry_rate(std::string_view registry);

// "5/s", "10/min", "0.5/s" to requests a second; nullopt for anything else (zero included).
std::optional<double> parse_rate(std::string_view text);

// "NAME=N/s" or "NAME=N/min" with NAME one of BULK_REGISTRIES; the error names what is wrong.
struct RegistryRateSetting {
    std::string registry;
    double per_second = 0;
    std::string error;  // empty when the setting is good
};
RegistryRateSetting parse_registry_rate_setting(std::string_view text);

// The pause a 429 asks for: Retry-After in seconds or as an HTTP date (against `wall_now`);
// absent or unreadable: 60 s; never more than 120 s, never negative.
std::chrono::milliseconds retry_after_pause(const std::optional<std::string>& retry_after,
                                            std::chrono::system_clock::time_point wall_now);

// Time as the run sees it.
class BulkClock {
  public:
    using time_point = std::chrono::steady_clock::time_point;
    virtual ~BulkClock() = default;
    virtual time_point now() = 0;
    virtual std::chrono::system_clock::time_point wall_now() = 0;
    // Waits until `until` or a notification of `cv` (may return early); `lock` is held on entry
    // and on return.
    virtual void wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                            time_point until) = 0;
};

// The steady and system clocks, waits in slices short enough to see a stop soon.
BulkClock& system_bulk_clock();

// Requests a second with a burst of one: a request may go once the previous one's share of
// time has passed.
class TokenBucket {
  public:
    explicit TokenBucket(double per_second);
    BulkClock::time_point ready_at() const { return _next; }
    void take(BulkClock::time_point now);

  private:
    std::chrono::nanoseconds _interval;
    BulkClock::time_point _next{};
};

struct BulkOptions {
    std::map<std::string, double> rates;  // requests a second by registry; others: defaults
    bool reuse_networks = false;
    int retry_budget = 4;       // further attempts of one address after rate limits
    int breaker_threshold = 3;  // consecutive failures that give a registry up
    std::chrono::milliseconds origin_limit{60000};
    std::size_t dns_parallel = 8;
    BulkClock* clock = nullptr;  // nullptr: system_bulk_clock()
};

// What happened at one registry in a run.
struct RegistryTally {
    std::size_t answered = 0;      // addresses answered by a request of their own
    std::size_t reused = 0;        // addresses that took an answered network (reuse on)
    std::size_t rate_limited = 0;  // 429s and rate-limit notices received
    std::size_t failed = 0;        // addresses left without the registry's answer
    std::size_t requests = 0;      // requests sent
    bool given_up = false;
};

struct BulkSummary {
    std::map<std::string, RegistryTally> registries;  // the registries asked, by name
    std::size_t special_purpose = 0;                  // answered locally
    std::size_t other_failed = 0;                     // no origin service, no registry known
    std::string origin_note;  // why the bulk whois interface was not used, if so
    bool stopped = false;
};

// "arin: answered 10, reused 0, rate-limited 2, failed 0" lines, one per registry asked, and a
// line for the rest when there is any.
std::string bulk_summary_text(const BulkSummary& summary);

struct BulkAnswer {
    WhoisResult result;  // result.summary keeps the origin's fields when not ok
    RegistryFailure kind = RegistryFailure::None;
    std::string registry;  // whose queue it went through; empty when none
    bool reused = false;
};

struct BulkProgress {
    std::size_t done = 0;     // unique addresses finished
    std::size_t total = 0;    // unique addresses
    std::string waiting_for;  // a registry paused by a rate limit, when one is
    std::chrono::milliseconds wait{0};
};

class BulkRegistryLookup {
  public:
    BulkRegistryLookup(RegistryOptions registry, BulkOptions options);

    // One answer per entry of `ips` (canonical texts; repeats allowed), in order. `progress`
    // (may be empty) is called from worker threads, one call at a time. `stop` (may be null)
    // ends the run soon: unasked addresses fail with kind Stopped.
    std::vector<BulkAnswer> run(const std::vector<std::string>& ips,
                                const std::function<void(const BulkProgress&)>& progress = {},
                                const std::atomic<bool>* stop = nullptr);

    const BulkSummary& summary() const { return _summary; }

  private:
    RegistryOptions _registry;
    BulkOptions _options;
    BulkSummary _summary;
};

}  // namespace tarvelin
