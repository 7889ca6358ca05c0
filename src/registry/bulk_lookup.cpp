#include "registry/bulk_lookup.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <deque>
#include <exception>
#include <memory>
#include <set>
#include <thread>

#include "common/address.h"
#include "registry/rdap/bulk_origins.h"
#include "registry/rdap/curl_setup.h"
#include "registry/rdap/deadline.h"
#include "registry/rdap/http_client.h"
#include "registry/rdap/ip_range.h"
#include "registry/rdap/network_lookup.h"
#include "registry/rdap/rdap_client.h"
#include "registry/rdap/reserved_ranges.h"

namespace tarvelin {
namespace {

using Clock = BulkClock::time_point;
using std::chrono::milliseconds;

constexpr milliseconds DEFAULT_PAUSE{60000};
constexpr milliseconds MAX_PAUSE{120000};
// A pause shorter than this is not worth telling the user about.
constexpr milliseconds NOTABLE_PAUSE{1000};
// How often an idle worker looks at the stop flag.
constexpr milliseconds STOP_POLL{100};
constexpr double MAX_RATE = 1000.0;
// Above this rate a registry gets more than two requests in flight.
constexpr double FEW_A_SECOND = 5.0;
constexpr std::size_t MAX_IN_FLIGHT = 8;

class SystemBulkClock final : public BulkClock {
  public:
    time_point now() override { return std::chrono::steady_clock::now(); }
    std::chrono::system_clock::time_point wall_now() override {
        return std::chrono::system_clock::now();
    }
    void wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                    time_point until) override {
        cv.wait_until(lock, std::min(until, now() + STOP_POLL));
    }
};

std::string trim(std::string_view text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(" \t");
    return std::string(text.substr(first, last - first + 1));
}

bool all_digits(std::string_view text) {
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c); });
}

// The inclusive range an answer names, when it names one.
struct AnsweredRange {
    IpAddress start;
    IpAddress end;
    std::size_t unique;  // whose answer it is
};

std::optional<AnsweredRange> range_of(const ValueTree& record, std::size_t unique) {
    const auto network = record.find("network");
    if (network == record.end() || !network->is_object()) return std::nullopt;
    const auto text = [&](const char* key) -> std::string {
        const auto it = network->find(key);
        return it != network->end() && it->is_string() ? it->get<std::string>() : std::string();
    };
    const auto start = rdap::parse_registry_address(text("start_address"));
    const auto end = rdap::parse_registry_address(text("end_address"));
    if (!start || !end || start->v4 != end->v4 || end->bytes < start->bytes) return std::nullopt;
    return AnsweredRange{*start, *end, unique};
}

bool holds(const AnsweredRange& range, const IpAddress& address) {
    return range.start.v4 == address.v4 && range.start.bytes <= address.bytes &&
           address.bytes <= range.end.bytes;
}

// The raw record's head (query and origin members) with an empty network.
ValueTree origin_record(const std::string& query, const rdap::OriginResult* origin) {
    rdap::RawRecordHead head;
    head.query = query;
    const bool found = origin != nullptr && origin->status == rdap::OriginResult::Status::Found;
    head.origin = found ? &origin->origin : nullptr;
    if (origin != nullptr && !origin->source.empty()) head.asn_source = origin->source;
    return rdap::raw_rdap_record(head, rdap::DecodedNetwork{});
}

constexpr const char* HEAD_MEMBERS[] = {"query",           "asn_registry",     "asn",
                                        "asn_cidr",        "asn_country_code", "asn_date",
                                        "asn_description", "asn_source"};

struct Unique {
    std::string text;                // canonical, as given
    std::optional<IpAddress> asked;  // what the registries are asked (IPv4 when mapped)
    const rdap::OriginResult* origin = nullptr;
    BulkAnswer answer;
    bool finished = false;
};

struct Item {
    std::size_t unique;
    int retries = 0;
};

struct Queue {
    Queue(std::string registry, double rate) : name(std::move(registry)), bucket(rate) {}
    std::string name;
    TokenBucket bucket;
    std::size_t workers = 2;
    Clock paused_until{};
    bool pause_reported = true;
    int consecutive = 0;
    std::string last_trouble;
    std::deque<Item> pending;
    std::size_t in_flight = 0;
    std::size_t swept = 0;                // answered ranges already checked against `pending`
    std::set<std::string> busy_prefixes;  // BGP prefixes with a request in flight (reuse on)
    RegistryTally tally;
};

class Run {
  public:
    Run(const RegistryOptions& registry, const BulkOptions& options, BulkSummary& summary,
        const std::function<void(const BulkProgress&)>& progress, const std::atomic<bool>* stop)
        : _registry(registry),
          _options(options),
          _summary(summary),
          _progress(progress),
          _stop(stop),
          _clock(options.clock != nullptr ? *options.clock : system_bulk_clock()) {}

    std::vector<BulkAnswer> run(const std::vector<std::string>& ips);

  private:
    bool stopped() const { return _stop != nullptr && _stop->load(); }
    void finish(Unique& u, BulkAnswer answer);  // lock held
    void fail_local(Unique& u, RegistryFailure kind, const std::string& text);
    void fail_with_origin(Unique& u, RegistryFailure kind, std::string text,
                          const std::string& registry);
    void worker(Queue& q);
    bool take_reused(Queue& q, Item item);                                // lock held
    void sweep(Queue& q);                                                 // lock held
    void handle(Queue& q, Item item, rdap::RdapLookup lookup);            // lock held
    void drain(Queue& q, RegistryFailure kind, const std::string& text);  // lock held
    std::string prefix_of(const Item& item) const {
        const Unique& u = _uniques[item.unique];
        if (u.origin == nullptr || u.origin->status != rdap::OriginResult::Status::Found) return {};
        return u.origin->origin.cidr;
    }

    const RegistryOptions& _registry;
    const BulkOptions& _options;
    BulkSummary& _summary;
    const std::function<void(const BulkProgress&)>& _progress;
    const std::atomic<bool>* _stop;
    BulkClock& _clock;

    std::vector<Unique> _uniques;
    rdap::BulkOrigins _origins;
    std::map<std::string, std::unique_ptr<Queue>> _queues;
    std::vector<AnsweredRange> _ranges;
    std::size_t _done = 0;
    std::mutex _mutex;
    std::condition_variable _cv;
};

void Run::finish(Unique& u, BulkAnswer answer) {
    u.answer = std::move(answer);
    u.finished = true;
    ++_done;
    if (_progress) _progress(BulkProgress{_done, _uniques.size(), {}, milliseconds(0)});
}

void Run::fail_local(Unique& u, RegistryFailure kind, const std::string& text) {
    BulkAnswer a;
    a.kind = kind;
    a.result.error = text;
    finish(u, std::move(a));
}

void Run::fail_with_origin(Unique& u, RegistryFailure kind, std::string text,
                           const std::string& registry) {
    BulkAnswer a;
    a.kind = kind;
    a.registry = registry;
    a.result.error = std::move(text);
    try {
        a.result.summary = WhoisEngine::_summarize(origin_record(u.text, u.origin));
        if (u.origin != nullptr && u.origin->status == rdap::OriginResult::Status::Found &&
            !u.origin->origin.cidr.empty()) {
            a.result.summary["best_cidr"] = u.origin->origin.cidr;  // the BGP prefix
        }
    } catch (const std::exception&) {
        a.result.summary = ValueTree::object();
    }
    finish(u, std::move(a));
}

void Run::sweep(Queue& q) {
    if (!_options.reuse_networks || q.swept == _ranges.size()) return;
    std::deque<Item> keep;
    for (const Item& item : q.pending) {
        const Unique& u = _uniques[item.unique];
        bool reused = false;
        for (std::size_t r = q.swept; r < _ranges.size() && !reused; ++r) {
            if (holds(_ranges[r], *u.asked)) reused = take_reused(q, item);
        }
        if (!reused) keep.push_back(item);
    }
    q.pending.swap(keep);
    q.swept = _ranges.size();
}

bool Run::take_reused(Queue& q, Item item) {
    Unique& u = _uniques[item.unique];
    for (const AnsweredRange& range : _ranges) {
        if (!holds(range, *u.asked)) continue;
        const BulkAnswer& source = _uniques[range.unique].answer;
        ValueTree record = source.result.raw;
        const ValueTree head = origin_record(u.text, u.origin);
        for (const char* key : HEAD_MEMBERS) record[key] = head[key];
        BulkAnswer a;
        a.registry = q.name;
        a.reused = true;
        try {
            a.result.summary = WhoisEngine::_summarize(record);
        } catch (const std::exception&) {
            return false;
        }
        a.result.raw = std::move(record);
        a.result.ok = true;
        ++q.tally.reused;
        finish(u, std::move(a));
        return true;
    }
    return false;
}

void Run::drain(Queue& q, RegistryFailure kind, const std::string& text) {
    for (const Item& item : q.pending) {
        ++q.tally.failed;
        fail_with_origin(_uniques[item.unique], kind, text, q.name);
    }
    q.pending.clear();
}

void Run::handle(Queue& q, Item item, rdap::RdapLookup lookup) {
    Unique& u = _uniques[item.unique];
    ++q.tally.requests;
    if (lookup.ok) {
        q.consecutive = 0;
        BulkAnswer a;
        a.registry = q.name;
        try {
            a.result.summary = WhoisEngine::_summarize(lookup.record);
        } catch (const std::exception& e) {
            ++q.tally.failed;
            fail_with_origin(u, RegistryFailure::BadAnswer, e.what(), q.name);
            return;
        }
        a.result.raw = std::move(lookup.record);
        a.result.ok = true;
        ++q.tally.answered;
        if (auto range = range_of(a.result.raw, item.unique)) _ranges.push_back(*range);
        finish(u, std::move(a));
        return;
    }
    if (lookup.kind == RegistryFailure::RateLimited) {
        ++q.tally.rate_limited;
        const Clock now = _clock.now();
        q.paused_until = std::max(q.paused_until,
                                  now + retry_after_pause(lookup.retry_after, _clock.wall_now()));
        q.pause_reported = false;
        if (item.retries < _options.retry_budget) {
            ++item.retries;
            if (!(_options.reuse_networks && take_reused(q, item))) q.pending.push_front(item);
            return;
        }
        ++q.tally.failed;
        fail_with_origin(u, lookup.kind,
                         lookup.error + "; asked " + std::to_string(item.retries + 1) + " times",
                         q.name);
        return;
    }
    ++q.tally.failed;
    if (is_registry_trouble(lookup.kind)) {
        ++q.consecutive;
        q.last_trouble = lookup.error;
    } else {
        q.consecutive = 0;  // the registry answered
    }
    fail_with_origin(u, lookup.kind, lookup.error, q.name);
    if (q.consecutive >= _options.breaker_threshold && !q.tally.given_up) {
        q.tally.given_up = true;
        drain(q, RegistryFailure::GivenUp,
              "not asked: " + q.name + " failed " + std::to_string(q.consecutive) +
                  " times in a row and was given up for this run (last: " + q.last_trouble + ")");
    }
}

void Run::worker(Queue& q) {
    const rdap::Deadline idle(milliseconds(0));
    rdap::HttpClient http(_registry, idle);  // one connection kept alive across requests
    std::unique_lock lock(_mutex);
    for (;;) {
        if (stopped()) {
            _summary.stopped = true;
            drain(q, RegistryFailure::Stopped, "not asked: the run was stopped");
        }
        if (q.tally.given_up) break;
        sweep(q);
        if (q.pending.empty()) {
            if (q.in_flight == 0) break;
            _cv.wait_for(lock, STOP_POLL);  // an answer in flight may send its address back
            continue;
        }
        auto pick = q.pending.begin();
        if (_options.reuse_networks) {
            pick = std::find_if(q.pending.begin(), q.pending.end(), [&](const Item& item) {
                const std::string prefix = prefix_of(item);
                return prefix.empty() || q.busy_prefixes.count(prefix) == 0;
            });
            if (pick == q.pending.end()) {
                _cv.wait_for(lock, STOP_POLL);
                continue;
            }
        }
        const Clock now = _clock.now();
        const Clock ready = std::max(q.paused_until, q.bucket.ready_at());
        if (ready > now) {
            if (!q.pause_reported && q.paused_until > now) {
                q.pause_reported = true;
                const auto wait = std::chrono::duration_cast<milliseconds>(q.paused_until - now);
                if (_progress && wait >= NOTABLE_PAUSE) {
                    _progress(BulkProgress{_done, _uniques.size(), q.name, wait});
                }
            }
            _clock.wait_until(lock, _cv, ready);
            continue;
        }
        q.bucket.take(now);
        const Item item = *pick;
        q.pending.erase(pick);
        const std::string prefix = _options.reuse_networks ? prefix_of(item) : std::string();
        if (!prefix.empty()) q.busy_prefixes.insert(prefix);
        ++q.in_flight;
        const Unique& u = _uniques[item.unique];
        lock.unlock();
        const rdap::Deadline deadline(_registry.deadline);
        rdap::RdapLookup lookup =
            rdap::lookup_network(u.text, *u.origin, _registry, http, deadline);
        lock.lock();
        --q.in_flight;
        if (!prefix.empty()) q.busy_prefixes.erase(prefix);
        handle(q, item, std::move(lookup));
        _cv.notify_all();
    }
    _cv.notify_all();
}

std::vector<BulkAnswer> Run::run(const std::vector<std::string>& ips) {
    std::map<std::string, std::size_t> index;
    std::vector<std::size_t> of_input;
    of_input.reserve(ips.size());
    for (const std::string& ip : ips) {
        const auto [it, added] = index.emplace(ip, _uniques.size());
        if (added) _uniques.push_back(Unique{ip, std::nullopt, nullptr, {}, false});
        of_input.push_back(it->second);
    }

    // Local answers first; the rest need their origin.
    std::vector<IpAddress> to_ask;
    std::set<std::string> asked_texts;
    for (Unique& u : _uniques) {
        const auto parsed = parse_ip_address(u.text);
        if (!parsed) {
            ++_summary.other_failed;
            fail_local(u, RegistryFailure::Refused,
                       "address refused: '" + u.text + "' is not an IP address");
            continue;
        }
        if (const auto block = rdap::special_purpose_block(*parsed)) {
            ++_summary.special_purpose;
            fail_local(u, RegistryFailure::SpecialPurpose, rdap::special_purpose_text(*block));
            continue;
        }
        u.asked = rdap::mapped_ipv4(*parsed).value_or(*parsed);
        if (asked_texts.insert(u.asked->canonical()).second) to_ask.push_back(*u.asked);
    }

    rdap::BulkOriginOptions origin_options;
    origin_options.limit = _options.origin_limit;
    origin_options.dns_parallel = _options.dns_parallel;
    _origins = rdap::resolve_bulk_origins(to_ask, _registry, origin_options, _stop);
    _summary.origin_note = _origins.whois_error;

    for (Unique& u : _uniques) {
        if (u.finished) continue;
        if (stopped()) {
            _summary.stopped = true;
            fail_local(u, RegistryFailure::Stopped, "not asked: the run was stopped");
            continue;
        }
        const auto it = _origins.by_address.find(u.asked->canonical());
        if (it == _origins.by_address.end()) {
            ++_summary.other_failed;
            fail_local(u, RegistryFailure::Unreachable, "no origin AS answer");
            continue;
        }
        u.origin = &it->second;
        using Status = rdap::OriginResult::Status;
        if (u.origin->status == Status::Failed || u.origin->status == Status::TimedOut) {
            ++_summary.other_failed;
            fail_local(u,
                       u.origin->status == Status::Failed ? RegistryFailure::Unreachable
                                                          : RegistryFailure::TimedOut,
                       u.origin->error);
            continue;
        }
        const bool found = u.origin->status == Status::Found;
        const auto registry =
            rdap::rdap_registry_for(&*u.asked, found ? &u.origin->origin : nullptr, _registry);
        if (!registry || _registry.rdap_base_urls.count(*registry) == 0) {
            ++_summary.other_failed;
            fail_with_origin(
                u, RegistryFailure::NoRegistry,
                "no RDAP registry known for " + u.text + " (not allocated to a regional registry)",
                "");
            continue;
        }
        auto& q = _queues[*registry];
        if (!q) {
            const auto rate_it = _options.rates.find(*registry);
            const double rate = rate_it != _options.rates.end() ? rate_it->second
                                                                : default_registry_rate(*registry);
            q = std::make_unique<Queue>(*registry, rate);
            q->workers = rate <= FEW_A_SECOND
                             ? 2
                             : std::min(MAX_IN_FLIGHT,
                                        static_cast<std::size_t>(std::ceil(rate / FEW_A_SECOND)));
        }
        q->pending.push_back(Item{static_cast<std::size_t>(&u - _uniques.data())});
    }

    rdap::ensure_curl_initialized();
    std::vector<std::thread> threads;
    for (auto& [name, q] : _queues) {
        const std::size_t n = std::min(q->workers, q->pending.size());
        for (std::size_t i = 0; i < n; ++i) threads.emplace_back([this, &q = *q] { worker(q); });
    }
    for (auto& t : threads) t.join();
    for (auto& [name, q] : _queues) _summary.registries[name] = q->tally;

    std::vector<BulkAnswer> out;
    out.reserve(ips.size());
    for (const std::size_t u : of_input) out.push_back(_uniques[u].answer);
    return out;
}

}  // namespace

double default_registry_rate(std::string_view registry) {
    if (registry == "lacnic") return 10.0 / 60.0;
    return 3.0;
}

std::optional<double> parse_rate(std::string_view text) {
    const auto slash = text.find('/');
    if (slash == std::string_view::npos) return std::nullopt;
    const std::string number(text.substr(0, slash));
    const std::string_view unit = text.substr(slash + 1);
    if (number.empty() || number.find_first_not_of("0123456789.") != std::string::npos ||
        std::count(number.begin(), number.end(), '.') > 1 || number.front() == '.' ||
        number.back() == '.') {
        return std::nullopt;
    }
    double value = std::strtod(number.c_str(), nullptr);
    if (unit == "min") {
        value /= 60.0;
    } else if (unit != "s") {
        return std::nullopt;
    }
    if (!(value > 0.0) || value > MAX_RATE) return std::nullopt;
    return value;
}

RegistryRateSetting parse_registry_rate_setting(std::string_view text) {
    RegistryRateSetting out;
    const auto eq = text.find('=');
    if (eq == std::string_view::npos) {
        out.error = "expected NAME=N/s or NAME=N/min";
        return out;
    }
    out.registry = std::string(text.substr(0, eq));
    if (std::find_if(std::begin(BULK_REGISTRIES), std::end(BULK_REGISTRIES), [&](const char* name) {
            return out.registry == name;
        }) == std::end(BULK_REGISTRIES)) {
        out.error =
            "unknown registry '" + out.registry + "' (arin, ripencc, apnic, lacnic or afrinic)";
        return out;
    }
    const auto rate = parse_rate(text.substr(eq + 1));
    if (!rate) {
        out.error = "bad rate '" + std::string(text.substr(eq + 1)) +
                    "' (a number above zero, then /s or /min)";
        return out;
    }
    out.per_second = *rate;
    return out;
}

milliseconds retry_after_pause(const std::optional<std::string>& retry_after,
                               std::chrono::system_clock::time_point wall_now) {
    milliseconds pause = DEFAULT_PAUSE;
    if (retry_after) {
        const std::string value = trim(*retry_after);
        if (all_digits(value)) {
            pause = value.size() > 6 ? MAX_PAUSE : milliseconds(std::stoll(value) * 1000);
        } else if (!value.empty()) {
            const time_t when = curl_getdate(value.c_str(), nullptr);
            if (when != -1) {
                const auto at = std::chrono::system_clock::from_time_t(when);
                pause = std::max(milliseconds(0),
                                 std::chrono::duration_cast<milliseconds>(at - wall_now));
            }
        }
    }
    return std::min(pause, MAX_PAUSE);
}

BulkClock& system_bulk_clock() {
    static SystemBulkClock clock;
    return clock;
}

TokenBucket::TokenBucket(double per_second)
    : _interval(std::chrono::nanoseconds(
          static_cast<long long>(1e9 / std::clamp(per_second, 1e-3, MAX_RATE)))) {}

void TokenBucket::take(BulkClock::time_point now) {
    _next = std::max(_next, now) + _interval;
}

std::string bulk_summary_text(const BulkSummary& summary) {
    std::string out;
    for (const char* name : BULK_REGISTRIES) {
        const auto it = summary.registries.find(name);
        if (it == summary.registries.end()) continue;
        const RegistryTally& t = it->second;
        out += std::string(name) + ": answered " + std::to_string(t.answered) + ", reused " +
               std::to_string(t.reused) + ", rate-limited " + std::to_string(t.rate_limited) +
               ", failed " + std::to_string(t.failed) + ", requests " + std::to_string(t.requests) +
               (t.given_up ? " (given up after repeated failures)" : "") + "\n";
    }
    if (summary.special_purpose != 0) {
        out += "special-purpose addresses answered locally: " +
               std::to_string(summary.special_purpose) + "\n";
    }
    if (summary.other_failed != 0) {
        out += "without a registry (origin service unreachable or no registry known): " +
               std::to_string(summary.other_failed) + "\n";
    }
    if (summary.stopped) out += "the run was stopped\n";
    return out;
}

BulkRegistryLookup::BulkRegistryLookup(RegistryOptions registry, BulkOptions options)
    : _registry(std::move(registry)), _options(std::move(options)) {}

std::vector<BulkAnswer> BulkRegistryLookup::run(
    const std::vector<std::string>& ips, const std::function<void(const BulkProgress&)>& progress,
    const std::atomic<bool>* stop) {
    _summary = BulkSummary{};
    Run run(_registry, _options, _summary, progress, stop);
    return run.run(ips);
}

}  // namespace tarvelin
