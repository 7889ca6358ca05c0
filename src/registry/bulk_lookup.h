// The registry lookup of a whole list (the batch run's): origins for every unique address at
// once (rdap/bulk_origins.h: the bulk whois query with a time that grows with the list, every
// row it sent kept, the rest over DNS with a time of its own), then one queue per registry
// over our RDAP client:
//   - each unique address is asked once and has one answer; the rows of the list refer to it,
//     so that memory grows with the unique addresses, not with the lines;
//   - an address whose origin AS could not be learned still goes to the registry that the
//     bootstrap ranges name, and its answer says why the origin is missing;
//   - a token bucket per registry (settable; conservative defaults), at most two requests in
//     flight per registry (more when its rate is set above a few a second), one kept-alive
//     connection per worker; a redirect to another registry waits for that registry's bucket;
//   - a 429, a 503 with Retry-After (in seconds or as an HTTP date; absent: 60 s) or the
//     registry's rate-limit notice pauses the registry that sent it, and the address is asked
//     again later within a retry budget; a pause asked for beyond 120 s gives that registry up
//     for the run, and every address it leaves says so;
//   - a registry in trouble (time limit, 5xx, no connection) opens its breaker after a few
//     consecutive failures: it rests for a back-off that doubles, then one probe at a time
//     (half-open); a probe answered closes it, and the addresses that failed by its trouble get
//     one more try; after several failed probes the registry is given up for the run;
//   - depth 0: no entity fetches;
//   - opt-in network reuse: an address inside a network range already answered in this run
//     takes that answer (a more specific registration inside the range is then not seen);
//   - special-purpose addresses are answered locally, IPv4-mapped ones asked as IPv4;
//   - control characters of the registries' texts are removed from every answer;
//   - with a registry cache (options.cache): an address asked before is answered from it while
//     its answer is young enough, an origin from the kept BGP prefix that holds the address,
//     and with network reuse an address inside a kept network from the smallest such network;
//     every live answer is stored as it arrives, in groups (one transaction each), so a run
//     stopped halfway keeps what it got. A cache in trouble only leaves its warning. The
//     addresses of a run are read from the cache in one statement and marked used in one (an
//     answer marked within the last hour, MARK_USE_EVERY, is left as it is);
//     a run that needs no summaries (options.summaries off) takes each hit's fields from the
//     stored form kept beside it without decoding its body, and a hit whose form is missing
//     or of another version is decoded as before and its form written back.
// A failed answer keeps what the origin gave (asn, AS name and country, the BGP prefix) in its
// summary, and carries a failure kind beside its text. A stop ends every wait (port 43, DNS,
// HTTP, pauses) within a fraction of a second. Blocking, on a worker thread; touches the
// network; one instance per run, not shared between threads. The run keeps short-lived pools of
// its own workers, joined before the call returns. Time and waiting go through BulkClock so
// that tests run pauses without sleeping.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "registry/registry_failure.h"
#include "registry/registry_fields.h"
#include "registry/registry_options.h"
#include "registry/whois_engine.h"

namespace tarvelin {

class BulkAnswerFeed;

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

// The longest pause a run waits for; a registry that asks for more is given up for the run.
inline constexpr std::chrono::milliseconds MAX_REGISTRY_PAUSE{120000};

// The pause asked for, not capped (a text of over six digits reads as a day).
std::chrono::milliseconds retry_after_asked(const std::optional<std::string>& retry_after,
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
    int breaker_threshold = 3;  // consecutive failures that open a registry's breaker
    // The breaker's first rest; each failed probe doubles it, up to breaker_backoff_max.
    std::chrono::milliseconds breaker_backoff{30000};
    std::chrono::milliseconds breaker_backoff_max{std::chrono::minutes(15)};
    int breaker_probes = 6;  // failed probes that give a registry up for the run (0: at once)
    // The origin phase: the bulk query's time grows with the addresses, and the DNS route for
    // what it left has a time of its own (rdap/bulk_origins.h).
    std::chrono::milliseconds origin_whois_base{20000};
    std::chrono::microseconds origin_whois_per_address{2000};
    std::chrono::milliseconds origin_dns_base{20000};
    std::chrono::milliseconds origin_dns_per_address{200};
    std::size_t dns_parallel = 8;
    BulkClock* clock = nullptr;  // nullptr: system_bulk_clock()
    CacheUse cache;              // no store: nothing kept across runs
    // Off: the caller reads only each answer's fields, so an answer from the registry cache may
    // come without its summary (and raw record); network reuse reads raw records and keeps
    // them on.
    bool summaries = true;
    // Off: the caller reads no answer's request and final URL, so an answer from the registry
    // cache that carries its fields alone (summaries off) comes without them in its origin
    // (registry, status and time fetched are there as ever).
    bool answer_urls = true;
};

// What happened at one registry in a run.
struct RegistryTally {
    std::size_t answered = 0;      // addresses answered by a request of their own
    std::size_t from_cache = 0;    // addresses answered from the registry cache
    std::size_t reused = 0;        // addresses that took an answered network (reuse on)
    std::size_t rate_limited = 0;  // 429s and rate-limit notices received
    std::size_t failed = 0;        // addresses left without the registry's answer
    std::size_t requests = 0;      // requests sent (redirects to it included)
    std::size_t breaker_opened = 0;
    bool given_up = false;
    std::string given_up_reason;  // why, when given up
};

struct BulkSummary {
    std::map<std::string, RegistryTally> registries;  // the registries asked, by name
    std::size_t special_purpose = 0;                  // answered locally
    std::size_t other_failed = 0;                     // no registry known, not an address
    std::size_t origin_failed = 0;  // addresses whose origin AS could not be learned
    std::string origin_note;        // why the bulk whois interface did not answer in full
    bool stopped = false;
    std::size_t stopped_addresses = 0;  // unique addresses not asked for the stop
};

// "arin: answered 10, reused 0, rate-limited 2, failed 0" lines, one per registry asked, and
// lines for the origin failures and the rest when there are any.
std::string bulk_summary_text(const BulkSummary& summary);

struct BulkAnswer {
    BulkAnswer() = default;
    // An answer whose result holds no records yet (WhoisResult::WithoutRecords).
    explicit BulkAnswer(WhoisResult::WithoutRecords none) : result(none) {}

    // result.summary keeps the origin's fields when not ok; result.raw stays empty unless
    // network reuse is on (it reads the raw records of answered networks).
    WhoisResult result;
    RegistryFailure kind = RegistryFailure::None;
    std::string registry;  // whose queue it went through; empty when none
    bool reused = false;
    // Why the origin AS (asn, AS name, BGP prefix) is missing, when the origin service failed;
    // also in result.summary as "origin_error".
    std::string origin_error;
    // What a row reads of the answer: registry_fields() of result.summary, or the registry
    // cache's stored form of it when the summary was left out.
    RegistryFields fields;
    bool summary_left_out = false;  // result.summary and result.raw are null (summaries off)
};

// The answers of a run: one per unique address, and for each row of the list the index of
// its address's answer.
struct BulkAnswers {
    std::vector<BulkAnswer> unique;
    std::vector<std::uint32_t> rows;

    std::size_t size() const { return rows.size(); }
    bool empty() const { return rows.empty(); }
    const BulkAnswer& operator[](std::size_t row) const { return unique[rows[row]]; }
    const BulkAnswer& back() const { return unique[rows.back()]; }

    class const_iterator {
      public:
        const_iterator(const BulkAnswers* answers, std::size_t row)
            : _answers(answers), _row(row) {}
        const BulkAnswer& operator*() const { return (*_answers)[_row]; }
        const_iterator& operator++() {
            ++_row;
            return *this;
        }
        bool operator!=(const const_iterator& other) const { return _row != other._row; }

      private:
        const BulkAnswers* _answers;
        std::size_t _row;
    };
    const_iterator begin() const { return {this, 0}; }
    const_iterator end() const { return {this, rows.size()}; }
};

// The addresses one registry was given in a run, and how many of them are finished.
struct RegistryCount {
    std::size_t done = 0;
    std::size_t total = 0;
};

struct BulkProgress {
    std::size_t done = 0;     // unique addresses finished
    std::size_t total = 0;    // unique addresses
    std::string waiting_for;  // a registry paused by a rate limit, when one is
    std::chrono::milliseconds wait{0};
    // What the run waits for: the origin AS service (for `origin_addresses` addresses) until
    // every origin is known, then the registries, each with its own count.
    enum class Phase { Origins, Registries };
    Phase phase = Phase::Registries;
    std::size_t origin_addresses = 0;
    std::map<std::string, RegistryCount> registries;
};

class BulkRegistryLookup {
  public:
    BulkRegistryLookup(RegistryOptions registry, BulkOptions options);

    // One answer per entry of `ips` (canonical texts; repeats allowed), in order. `progress`
    // (may be empty) is called from worker threads, one call at a time. `stop` (may be null;
    // may be set from a signal handler) ends the run within a fraction of a second: the
    // answers already in are kept, unasked addresses fail with kind Stopped. `feed` (may be
    // null) is given the answers as they are final (bulk_answer_feed.h): a reader on another
    // thread may make the rows of the answers from the cache while the rest are asked.
    BulkAnswers run(const std::vector<std::string>& ips,
                    const std::function<void(const BulkProgress&)>& progress = {},
                    const std::atomic<bool>* stop = nullptr, BulkAnswerFeed* feed = nullptr);

    const BulkSummary& summary() const { return _summary; }

  private:
    RegistryOptions _registry;
    BulkOptions _options;
    BulkSummary _summary;
};

}  // namespace tarvelin
