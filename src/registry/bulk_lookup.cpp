#include "registry/bulk_lookup.h"

#include <curl/curl.h>

#include <algorithm>
#include <bit>
#include <cctype>
#include <cmath>
#include <deque>
#include <exception>
#include <limits>
#include <memory>
#include <set>
#include <system_error>
#include <thread>
#include <unordered_map>

#include "common/address.h"
#include "common/ascii.h"
#include "common/bounded_json.h"
#include "common/text_clean.h"
#include "registry/bulk_answer_feed.h"
#include "registry/cache/cached_rdap.h"
#include "registry/cache/fields_form.h"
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

using TimePoint = BulkClock::time_point;
using std::chrono::milliseconds;

// The pause taken when a registry asks for one without a Retry-After value, or with one that
// cannot be read.
constexpr milliseconds DEFAULT_PAUSE{60000};
// Caps retry_after_pause() only. Run::handle() compares the uncapped value, because a longer
// request makes it give the registry up instead of waiting less than was asked.
constexpr milliseconds MAX_PAUSE = MAX_REGISTRY_PAUSE;
// A pause shorter than this is not worth telling the user about.
constexpr milliseconds NOTABLE_PAUSE{1000};
// How often an idle worker looks at the stop flag.
constexpr milliseconds STOP_POLL{100};
// The highest rate parse_rate() accepts and TokenBucket keeps to: 1000 a second is one request
// every millisecond.
constexpr double MAX_RATE = 1000.0;
// Above this rate a registry gets more than two requests in flight.
constexpr double FEW_A_SECOND = 5.0;
// Upper bound of the workers of one registry, however high its rate is set.
constexpr std::size_t MAX_IN_FLIGHT = 8;
// Live answers go to the registry cache in groups of this many, or after this long.
constexpr std::size_t STORE_GROUP = 32;
constexpr milliseconds STORE_EVERY{2000};

// Pacing runs on the steady clock, so a change of the system time cannot stretch or cut a pause.
// The wall clock serves what is compared with dates: Retry-After values and the age of cached
// answers.
class SystemBulkClock final : public BulkClock {
  public:
    time_point now() override { return std::chrono::steady_clock::now(); }
    std::chrono::system_clock::time_point wall_now() override {
        return std::chrono::system_clock::now();
    }
    // Returns after STOP_POLL at the latest, even when `until` is far off, because setting the
    // stop flag does not notify the condition variable. Callers therefore loop and check the time
    // and the flag again.
    void wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                    time_point until) override {
        cv.wait_until(lock, std::min(until, now() + STOP_POLL));
    }
};

// Strips blanks and tabs at both ends; a text of nothing else gives an empty string.
std::string trim(std::string_view text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(" \t");
    return std::string(text.substr(first, last - first + 1));
}

// The RFC 850 form of a date ("Thursday, 01-Jan-70 00:00:00 GMT") with its year in four digits,
// read as POSIX reads a two-digit year: 69 and below in this century, 70 and above in the last.
std::string with_full_year(const std::string& date) {
    // The bound keeps date[i + 6] readable; date[i + 7] may lie past the end and is tested apart.
    // In "01-Jan-70" the match is at i = 2, the year digits are at 7 and 8, and "19" goes in
    // before them. A year of four digits fails the test on i + 7, so such a date comes back
    // unchanged.
    for (std::size_t i = 0; i + 7 <= date.size(); ++i) {
        if (date[i] != '-' || date[i + 4] != '-') continue;
        const bool month = std::isalpha(static_cast<unsigned char>(date[i + 1])) &&
                           std::isalpha(static_cast<unsigned char>(date[i + 2])) &&
                           std::isalpha(static_cast<unsigned char>(date[i + 3]));
        const bool two_digits =
            std::isdigit(static_cast<unsigned char>(date[i + 5])) &&
            std::isdigit(static_cast<unsigned char>(date[i + 6])) &&
            (i + 7 == date.size() || !std::isdigit(static_cast<unsigned char>(date[i + 7])));
        if (!month || !two_digits) continue;
        const int year = (date[i + 5] - '0') * 10 + (date[i + 6] - '0');
        return date.substr(0, i + 5) + (year >= 70 ? "19" : "20") + date.substr(i + 5);
    }
    return date;
}

// The range an answer names, when it names one, and whose answer it is.
struct AnsweredRange {
    // `unique` is an index into Run::_uniques, whose answer holds the full record that
    // take_reused() copies.
    rdap::AddressRange range;
    std::size_t unique;
};

// Gives nullopt when the record has no network member or no range can be read from it; the answer
// then stands for its own address only.
std::optional<AnsweredRange> answered_range(const ValueTree& record, std::size_t unique) {
    const auto network = record.find("network");
    if (network == record.end()) return std::nullopt;
    const auto range = rdap::network_range(*network);
    if (!range) return std::nullopt;
    return AnsweredRange{*range, unique};
}

// The raw record's head (query and origin members) with an empty network.
ValueTree origin_record(const std::string& query, const rdap::OriginResult* origin) {
    rdap::RawRecordHead head;
    head.query = query;
    // Only a found origin fills the AS members. With any other status, or none, the head still
    // carries the query, so a failed address has a summary of the same form.
    const bool found = origin != nullptr && origin->status == rdap::OriginResult::Status::Found;
    head.origin = found ? &origin->origin : nullptr;
    if (origin != nullptr && !origin->source.empty()) head.asn_source = origin->source;
    return rdap::raw_rdap_record(head, rdap::DecodedNetwork{});
}

// The members that belong to the address and not to its network. When a record is reused for
// another address these are replaced and the rest is kept.
constexpr const char* HEAD_MEMBERS[] = {"query",           "asn_registry",     "asn",
                                        "asn_cidr",        "asn_country_code", "asn_date",
                                        "asn_description", "asn_source"};

// True when the origin service failed for the address: its AS number is not known (a time-out,
// no service, or "no origin" from DNS alone while the bulk interface failed).
bool origin_failed(const rdap::OriginResult* origin) {
    if (origin == nullptr) return false;
    using Status = rdap::OriginResult::Status;
    // NoOrigin without an error text is a real answer, an address that no AS announces, and is not
    // a failure.
    return origin->status == Status::Failed || origin->status == Status::TimedOut ||
           (origin->status == Status::NoOrigin && !origin->error.empty());
}

struct Unique {
    const std::string* text =
        nullptr;                     // canonical, as given: the list's own, which outlives the run
    std::optional<IpAddress> asked;  // what the registries are asked (IPv4 when mapped)
    const rdap::OriginResult* origin = nullptr;
    bool finished = false;
    const std::string* queued = nullptr;  // the name of the queue it went into, when one
};

// One place in a queue. The two counters are separate: `retries` is spent on pauses that a
// registry asks for, `tried_again` on time-outs and similar trouble, so that one does not use up
// the other.
struct Item {
    std::size_t unique;
    int retries = 0;
    bool tried_again = false;  // its one more try after a registry's trouble is spent
};

// One registry's waiting addresses and everything that decides when the next may go. Its changing
// fields are read and written under Run::_mutex once workers run, also by workers of other
// registries, whose redirects are charged to this bucket.
struct Queue {
    Queue(std::string registry, double rate) : name(std::move(registry)), bucket(rate) {}
    std::string name;
    TokenBucket bucket;
    std::size_t workers = 2;
    TimePoint paused_until{};
    // Starts true because there is no pause to tell about yet; pause() clears it and the first
    // worker to meet the pause sets it.
    bool pause_reported = true;
    // Requests in a row that ended in trouble. An answer that shows the registry works sets it to
    // 0; a request for a pause leaves it as it is.
    int consecutive = 0;
    std::string last_trouble;
    // The breaker: open, the registry rests until paused_until, then one probe at a time.
    bool open = false;
    // Set while the probe is in flight. The other workers of the queue wait on it, so an open
    // breaker lets a single request through.
    bool probing = false;
    int failed_probes = 0;
    milliseconds backoff{0};
    std::string given_up_text;
    std::deque<Item> pending;
    std::size_t in_flight = 0;
    std::size_t swept = 0;                // answered ranges already checked against `pending`
    std::set<std::string> busy_prefixes;  // BGP prefixes with a request in flight (reuse on)
    RegistryTally tally;
    bool listed = false;  // had addresses of its own or was sent requests
};

class Run {
  public:
    Run(const RegistryOptions& registry, const BulkOptions& options, BulkSummary& summary,
        const std::function<void(const BulkProgress&)>& progress, const std::atomic<bool>* stop,
        BulkAnswerFeed* feed)
        : _registry(registry),
          _options(options),
          _summary(summary),
          _progress(progress),
          _stop(stop),
          _feed(feed),
          _clock(options.clock != nullptr ? *options.clock : system_bulk_clock()) {
        _started = wall_seconds();
        _last_store = _clock.now();
    }

    BulkAnswers run(const std::vector<std::string>& ips);

  private:
    bool stopped() const { return _stop != nullptr && _stop->load(); }
    void finish(Unique& u, BulkAnswer answer);  // lock held
    void finish_in_place(Unique& u);            // answer_of(u) written; lock held
    BulkProgress registry_progress(std::string waiting_for, milliseconds wait) const;
    void fail_local(Unique& u, RegistryFailure kind, const std::string& text);
    void fail_with_origin(Unique& u, RegistryFailure kind, std::string text,
                          const std::string& registry, const AnswerOrigin* from = nullptr);
    void fail_in(Queue& q, const Item& item, RegistryFailure kind, std::string text);
    void worker(Queue& q);
    bool take_reused(Queue& q, Item item);                                  // lock held
    void sweep(Queue& q);                                                   // lock held
    void handle(Queue& q, Item item, rdap::RdapLookup lookup, bool probe);  // lock held
    void drain(Queue& q, RegistryFailure kind, const std::string& text);    // lock held
    void give_up(Queue& q, const std::string& reason);                      // lock held
    void open_breaker(Queue& q, bool probe);                                // lock held
    void pause(Queue& q, milliseconds wait);                                // lock held
    bool pace_hop(const Queue& q, const std::string& url);
    Queue* queue_for_url(const std::string& url);
    Queue& queue(const std::string& registry);
    // The registry cache.
    bool reading_cache() const { return _options.cache.store && !_options.cache.refresh; }
    bool needs_summaries() const { return _options.summaries || _options.reuse_networks; }
    std::int64_t wall_seconds() {
        return static_cast<std::int64_t>(std::chrono::system_clock::to_time_t(_clock.wall_now()));
    }
    bool answer_from_cache(Unique& u, const CachedAddress& hit);
    void count_hit(const CachedAnswer& answer);  // an answer from the cache
    bool network_from_cache(Queue& q, Unique& u);
    void keep(const std::string& address, const std::string& registry,
              const rdap::RdapLookup& lookup, std::string origin,
              const RegistryFields* fields = nullptr);              // lock held
    void flush_kept(std::unique_lock<std::mutex>& lock, bool now);  // lock held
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
    // Given each answer as it is final: while no worker runs, an answer is final once finished
    // (a worker writes its request's origin after finishing); the registries' answers when
    // every worker is done.
    BulkAnswerFeed* _feed;
    bool _publishing = true;
    BulkClock& _clock;

    std::vector<Unique> _uniques;
    // Their answers, in the same order, handed out whole when the run ends. Each starts without
    // records: an answer of its fields alone (from the cache) never needs them, and any other
    // answer is written over whole. The room for all is taken at the start (an answer never
    // moves); each is made when first written, with those before it not made yet, so that a
    // list answered in its own order (the cache's read of a sorted list) writes each answer
    // once, while its memory is at hand, instead of making them all first.
    std::vector<BulkAnswer> _answers;
    std::size_t index_of(const Unique& u) const {
        return static_cast<std::size_t>(&u - _uniques.data());
    }
    BulkAnswer& answer_of(const Unique& u) {
        const std::size_t at = index_of(u);
        while (_answers.size() <= at) _answers.emplace_back(WhoisResult::WithoutRecords{});
        return _answers[at];
    }
    rdap::BulkOrigins _origins;
    std::map<std::string, std::unique_ptr<Queue>> _queues;
    std::vector<AnsweredRange> _ranges;
    std::map<std::string, rdap::OriginResult> _cached_origins;  // by canonical address
    // Kept answers decoded in this run, by their id: the addresses of one network share one
    // decoding, read from the answer of the first address it served (nullopt: the body did
    // not decode). No copy is made for a network met once.
    struct Decoded {
        std::size_t unique = 0;
        rdap::AddressRange range;
    };
    std::unordered_map<std::int64_t, std::optional<Decoded>> _decoded;
    std::vector<AnswerToStore> _kept;
    std::vector<OriginToStore> _kept_origins;
    std::vector<UsedAnswer> _touched;
    Queue* _hit_queue = nullptr;        // the queue of the last hit's registry
    std::vector<FieldsToStore> _forms;  // stored forms to write back, for hits decoded again
    // The time text of the last hit's fetch: the answers of a list were mostly fetched within
    // a few seconds of one another.
    std::int64_t _fetched_seconds = 0;
    std::string _fetched_text;
    TimePoint _last_store{};
    std::int64_t _started = 0;  // seconds since the epoch
    std::mutex _store_mutex;    // one group at a time goes to the store
    std::size_t _done = 0;
    std::map<std::string, RegistryCount> _counts;  // per registry, for the progress
    std::mutex _mutex;
    std::condition_variable _cv;
};

void Run::finish(Unique& u, BulkAnswer answer) {
    answer_of(u) = std::move(answer);
    finish_in_place(u);
}

void Run::finish_in_place(Unique& u) {
    BulkAnswer& answer = answer_of(u);
    // The registries' texts are outside input: no control character reaches any output.
    if (!answer.summary_left_out) strip_control_characters_in(answer.result.summary);
    if (!answer.result.error.empty()) {
        answer.result.error = strip_control_characters(answer.result.error);
    }
    if (!answer.summary_left_out) answer.fields = registry_fields(answer.result.summary);
    // Read by reuse only.
    if (!_options.reuse_networks && !answer.result.raw.empty()) {
        answer.result.raw = ValueTree::object();
    }
    if (origin_failed(u.origin)) {
        answer.origin_error = strip_control_characters(u.origin->error);
        if (answer.result.summary.is_object()) {
            answer.result.summary["origin_error"] = answer.origin_error;
        }
    }
    u.finished = true;
    if (_feed != nullptr && _publishing) {
        _feed->publish(index_of(u));
    }
    ++_done;
    if (u.queued != nullptr) ++_counts[*u.queued].done;
    if (_progress) _progress(registry_progress({}, milliseconds(0)));
}

BulkProgress Run::registry_progress(std::string waiting_for, milliseconds wait) const {
    BulkProgress p;
    p.done = _done;
    p.total = _uniques.size();
    p.waiting_for = std::move(waiting_for);
    p.wait = wait;
    p.registries = _counts;
    return p;
}

// For an address that has no origin to show. No tally is changed here: the caller counts the
// failure under its own heading.
void Run::fail_local(Unique& u, RegistryFailure kind, const std::string& text) {
    BulkAnswer a;
    a.kind = kind;
    a.result.error = text;
    finish(u, std::move(a));
}

void Run::fail_with_origin(Unique& u, RegistryFailure kind, std::string text,
                           const std::string& registry, const AnswerOrigin* from) {
    BulkAnswer a;
    a.kind = kind;
    a.registry = registry;
    a.result.origin.registry = registry;
    a.result.error = std::move(text);
    if (from != nullptr) a.result.origin = *from;
    try {
        a.result.summary = summarize_rdap_record(origin_record(*u.text, u.origin));
        if (u.origin != nullptr && u.origin->status == rdap::OriginResult::Status::Found &&
            !u.origin->origin.cidr.empty()) {
            a.result.summary["best_cidr"] = u.origin->origin.cidr;  // the BGP prefix
        }
    } catch (const std::exception&) {
        a.result.summary = ValueTree::object();
    }
    finish(u, std::move(a));
}

// Counts the failure against the queue the address waited in, even when another registry answered
// after a redirect. Stopped addresses are also counted for the summary as a whole.
void Run::fail_in(Queue& q, const Item& item, RegistryFailure kind, std::string text) {
    ++q.tally.failed;
    if (kind == RegistryFailure::Stopped) ++_summary.stopped_addresses;
    fail_with_origin(_uniques[item.unique], kind, std::move(text), q.name);
}

// Answers waiting addresses from ranges that arrived since the last sweep. With swept = 3 and five
// ranges, only ranges 3 and 4 are tried, because every address still pending was already compared
// with the first three. Addresses that stay keep their order.
void Run::sweep(Queue& q) {
    if (!_options.reuse_networks || q.swept == _ranges.size()) return;
    std::deque<Item> keep;
    for (const Item& item : q.pending) {
        const Unique& u = _uniques[item.unique];
        bool reused = false;
        for (std::size_t r = q.swept; r < _ranges.size() && !reused; ++r) {
            if (_ranges[r].range.holds(*u.asked)) reused = take_reused(q, item);
        }
        if (!reused) keep.push_back(item);
    }
    q.pending.swap(keep);
    q.swept = _ranges.size();
}

bool Run::take_reused(Queue& q, Item item) {
    Unique& u = _uniques[item.unique];
    for (const AnsweredRange& range : _ranges) {
        if (!range.range.holds(*u.asked)) continue;
        const BulkAnswer& source = _answers[range.unique];  // finished
        ValueTree record = source.result.raw;
        const ValueTree head = origin_record(*u.text, u.origin);
        for (const char* key : HEAD_MEMBERS) record[key] = head[key];
        BulkAnswer a;
        a.registry = q.name;
        a.reused = true;
        try {
            a.result.summary = summarize_rdap_record(record);
        } catch (const std::exception&) {
            return false;
        }
        a.result.raw = std::move(record);
        a.result.ok = true;
        a.result.origin = source.result.origin;
        ++q.tally.reused;
        finish(u, std::move(a));
        return true;
    }
    return false;
}

// A kept answer decoded for another address of its network, made the answer for `query` with
// the origin members kept with it; nullopt when those members do not read.
std::optional<WhoisResult> with_head(const WhoisResult& decoded, const std::string& query,
                                     const std::string& origin_json) {
    const ParsedJson origin = parse_bounded_json(origin_json);
    if (!origin.ok || !origin.value.is_object()) return std::nullopt;
    WhoisResult result = decoded;
    const auto member = [&](const char* key) {
        // A member absent from the kept origin is written as null, so the keys of the record do
        // not vary and no value of the first address is left in the copy.
        const ValueTree* v = find_member(origin.value, key);
        return v != nullptr ? *v : ValueTree(nullptr);
    };
    // The summary's query as summarize_rdap_record writes it: ip, then the origin's members.
    ValueTree q = ValueTree::object();
    q["ip"] = query;
    for (const char* key :
         {"asn_registry", "asn", "asn_cidr", "asn_country_code", "asn_date", "asn_description"}) {
        q[key] = member(key);
    }
    result.summary["query"] = std::move(q);
    // Without reuse the source's raw record was emptied by finish(), and then only the summary is
    // rewritten. The query comes from the argument and not from the kept origin, hence the
    // exception in the loop.
    if (!result.raw.empty()) {
        result.raw["query"] = query;
        for (const char* key : HEAD_MEMBERS) {
            if (std::string_view(key) != "query") result.raw[key] = member(key);
        }
    }
    return result;
}

void Run::count_hit(const CachedAnswer& answer) {
    // The hits of a list come mostly in runs of one registry.
    if (_hit_queue == nullptr || _hit_queue->name != answer.registry) {
        _hit_queue = &queue(answer.registry);
    }
    Queue& q = *_hit_queue;
    q.listed = true;
    ++q.tally.from_cache;
    if (!marked_recently(answer, _started)) {
        _touched.push_back(UsedAnswer{answer.id, answer.last_used});
    }
}

bool Run::answer_from_cache(Unique& u, const CachedAddress& kept) {
    const CacheUse& cache = _options.cache;
    const CachedAddress* hit = &kept;
    if (!cache_fresh(hit->answer, cache.max_age, _started)) return false;
    const std::string& registry = hit->answer.registry;
    if (hit->answer.not_found) {
        // The address's row keeps what its origin gave, as a live "no record" answer does.
        rdap::OriginResult none;
        none.status = rdap::OriginResult::Status::NoOrigin;
        auto origin = origin_from_json(hit->origin).value_or(none);
        auto result =
            result_from_cache(*u.text, *u.asked, hit->answer, hit->origin, _registry.body_cap);
        if (!result) return false;
        u.origin = &(_cached_origins[u.asked->canonical()] = std::move(origin));
        count_hit(hit->answer);
        fail_with_origin(u, RegistryFailure::NotFound, result->error, registry, &result->origin);
        return true;
    }
    if (!needs_summaries()) {
        // Written where it stays: an answer of its fields alone is built once.
        BulkAnswer& a = answer_of(u);
        if (fields_from_cache(*hit, *u.asked, a.fields)) {
            count_hit(hit->answer);
            a.registry = registry;
            a.result.ok = true;
            if (hit->answer.fetched_at != _fetched_seconds || _fetched_text.empty()) {
                _fetched_seconds = hit->answer.fetched_at;
                _fetched_text = utc_text(_fetched_seconds);
            }
            cached_answer_origin_into(hit->answer, _fetched_text, a.result.origin,
                                      _options.answer_urls);
            a.summary_left_out = true;
            finish_in_place(u);
            return true;
        }
        a.fields = {};
    }
    if (hit->answer.body_left_out) return false;  // read again with its body
    std::optional<WhoisResult> result;
    const auto known = _decoded.find(hit->answer.id);
    if (known == _decoded.end()) {
        result = result_from_cache(*u.text, *u.asked, hit->answer, hit->origin, _registry.body_cap);
        std::optional<Decoded> decoded;
        if (result) {
            const ValueTree* network = find_member(result->raw, "network");
            if (auto range = network != nullptr ? rdap::network_range(*network) : std::nullopt) {
                // This address's answer keeps the decoding (its raw record only with reuse,
                // which reads it); finish() changes nothing with_head() does not write again.
                decoded.emplace();
                decoded->unique = static_cast<std::size_t>(&u - _uniques.data());
                decoded->range = *range;
            }
        }
        _decoded.emplace(hit->answer.id, std::move(decoded));
    } else if (known->second && known->second->range.holds(*u.asked)) {
        result = with_head(_answers[known->second->unique].result, *u.text, hit->origin);
    }
    if (!result) return false;
    count_hit(hit->answer);
    BulkAnswer a;
    a.registry = registry;
    a.result = std::move(*result);
    if (auto range = answered_range(a.result.raw, static_cast<std::size_t>(&u - _uniques.data()))) {
        if (_options.reuse_networks) _ranges.push_back(*range);
    }
    finish(u, std::move(a));
    // A form missing or of another version is written anew from this decoding.
    if (hit->fields_version != FIELDS_FORM_VERSION || !fields_from_form(hit->fields)) {
        _forms.push_back(FieldsToStore{*u.text, hit->answer.id,
                                       fields_form(_answers[index_of(u)].fields),
                                       FIELDS_FORM_VERSION});
    }
    return true;
}

bool Run::network_from_cache(Queue& q, Unique& u) {
    const CacheUse& cache = _options.cache;
    const auto hit = cache.store->find_network(*u.asked, _started - cache.max_age.count());
    if (!hit) return false;
    auto result = result_from_cache(*u.text, *u.asked, *hit, origin_members_json(*u.origin),
                                    _registry.body_cap);
    if (!result) return false;
    ++q.tally.from_cache;
    _touched.push_back(UsedAnswer{hit->id, hit->last_used});
    BulkAnswer a;
    a.registry = q.name;
    a.reused = true;
    a.result = std::move(*result);
    if (auto range = answered_range(a.result.raw, static_cast<std::size_t>(&u - _uniques.data()))) {
        _ranges.push_back(*range);
    }
    finish(u, std::move(a));
    return true;
}

void Run::keep(const std::string& address, const std::string& registry,
               const rdap::RdapLookup& lookup, std::string origin, const RegistryFields* fields) {
    if (!_options.cache.store) return;
    if (auto answer =
            answer_to_store(address, registry, lookup, std::move(origin), wall_seconds(), fields)) {
        _kept.push_back(std::move(*answer));
    }
}

// Hands the collected answers to the store. `lock` is released during the write and held again on
// return, so a caller must not rely on queue state read before the call.
void Run::flush_kept(std::unique_lock<std::mutex>& lock, bool now) {
    if (!_options.cache.store || (_kept.empty() && _kept_origins.empty())) return;
    const TimePoint at = _clock.now();
    // Goes on with 32 answers, or once 2 seconds have passed since the last group, or when forced.
    // Five answers after half a second wait; the same five after 2 seconds are written.
    if (!now && _kept.size() < STORE_GROUP && at - _last_store < STORE_EVERY) return;
    // Set before the lock is released, so that another worker does not count the same interval as
    // over and start a small group of its own.
    _last_store = at;
    std::vector<AnswerToStore> answers;
    std::vector<OriginToStore> origins;
    // Swapping under the lock gives this thread sole hold of the group; answers that arrive during
    // the write gather in the emptied vectors.
    answers.swap(_kept);
    origins.swap(_kept_origins);
    lock.unlock();
    {
        std::lock_guard store_lock(_store_mutex);
        _options.cache.store->store(answers, origins);
    }
    lock.lock();
}

void Run::drain(Queue& q, RegistryFailure kind, const std::string& text) {
    for (const Item& item : q.pending) fail_in(q, item, kind, text);
    q.pending.clear();
}

// Ends the asking of a registry for this run. The first reason stands and later calls do nothing.
// Waiting addresses fail at once; a request still in flight may bring a good answer, and if it
// fails handle() gives it this text.
void Run::give_up(Queue& q, const std::string& reason) {
    if (q.tally.given_up) return;
    q.tally.given_up = true;
    q.tally.given_up_reason = reason;
    q.given_up_text = "not asked: " + q.name + " " + reason;
    drain(q, RegistryFailure::GivenUp, q.given_up_text);
    _cv.notify_all();
}

// A pause can only be lengthened: a shorter one asked for by a late answer does not undo a longer
// one already running.
void Run::pause(Queue& q, milliseconds wait) {
    q.paused_until = std::max(q.paused_until, _clock.now() + wait);
    q.pause_reported = false;
}

// Opens the breaker, or lengthens its rest after a failed probe. With a backoff of 10 s, a maximum
// of 30 s and 3 probes, the rests are 10, 20 and 30 s, and the third failed probe gives the
// registry up.
void Run::open_breaker(Queue& q, bool probe) {
    if (probe) {
        ++q.failed_probes;
        q.backoff = std::min(q.backoff * 2, _options.breaker_backoff_max);
    } else {
        q.open = true;
        ++q.tally.breaker_opened;
        q.backoff = _options.breaker_backoff;
    }
    if (q.failed_probes >= _options.breaker_probes) {
        give_up(q, "failed " + std::to_string(q.consecutive) +
                       " times in a row and was given up for this run after " +
                       std::to_string(q.failed_probes) + " failed probes (last: " + q.last_trouble +
                       ")");
        return;
    }
    pause(q, q.backoff);
}

// Finds or creates the queue of a registry. It changes _queues without a lock, so it is called
// only before the workers start; the queues sit behind pointers, so references stay valid as the
// map grows.
Queue& Run::queue(const std::string& registry) {
    auto& q = _queues[registry];
    if (!q) {
        const auto rate_it = _options.rates.find(registry);
        const double rate =
            rate_it != _options.rates.end() ? rate_it->second : default_registry_rate(registry);
        q = std::make_unique<Queue>(registry, rate);
        // A rate of 3 a second gets 2 workers, 12 gets ceil(12 / 5) = 3, and 1000 would get 200
        // but is held to 8. More workers do not raise the rate, which the shared bucket sets; they
        // keep slow answers from holding it down.
        q->workers =
            rate <= FEW_A_SECOND
                ? 2
                : std::min(MAX_IN_FLIGHT, static_cast<std::size_t>(std::ceil(rate / FEW_A_SECOND)));
    }
    return *q;
}

// Finds the queue by the base URL that the address starts with; null when no configured base fits.
// Creates nothing, so workers can call it under the lock.
Queue* Run::queue_for_url(const std::string& url) {
    for (const auto& [name, base] : _registry.rdap_base_urls) {
        if (!base.empty() && url.rfind(base, 0) == 0) {
            const auto it = _queues.find(name);
            return it == _queues.end() ? nullptr : it->second.get();
        }
    }
    return nullptr;
}

// A redirect hop to another registry goes when that registry's bucket and pause allow it.
bool Run::pace_hop(const Queue& q, const std::string& url) {
    // Reached from inside a lookup, which worker() runs with the lock released; otherwise this
    // would lock the mutex twice on one thread.
    std::unique_lock lock(_mutex);
    Queue* target = queue_for_url(url);
    // A hop within the same registry, or to a server that is no known registry, is not paced and
    // only heeds the stop flag.
    if (target == nullptr || target == &q) return !stopped();
    for (;;) {
        if (stopped()) return false;
        const TimePoint now = _clock.now();
        // Computed anew on each turn, because other workers may have used the bucket or lengthened
        // the pause during the wait.
        const TimePoint ready = std::max(target->paused_until, target->bucket.ready_at());
        if (ready <= now) {
            target->bucket.take(now);
            ++target->tally.requests;
            target->listed = true;
            return true;
        }
        _clock.wait_until(lock, _cv, ready);
    }
}

void Run::handle(Queue& q, Item item, rdap::RdapLookup lookup, bool probe) {
    Unique& u = _uniques[item.unique];
    ++q.tally.requests;
    Queue* served_by =
        lookup.attempts.empty() ? nullptr : queue_for_url(lookup.attempts.back().url);
    Queue& serving = served_by != nullptr ? *served_by : q;
    if (lookup.ok) {
        q.consecutive = 0;
        if (q.open) {  // the registry answers again: the breaker closes
            q.open = false;
            q.failed_probes = 0;
        }
        BulkAnswer a;
        a.registry = q.name;
        try {
            a.result.summary = summarize_rdap_record(lookup.record);
        } catch (const std::exception& e) {
            fail_in(q, item, RegistryFailure::BadAnswer, e.what());
            return;
        }
        const RegistryFields fields = kept_fields(a.result.summary);
        keep(*u.text, q.name, lookup, origin_members_json(lookup.record), &fields);
        a.result.raw = std::move(lookup.record);
        a.result.ok = true;
        ++q.tally.answered;
        if (auto range = answered_range(a.result.raw, item.unique)) _ranges.push_back(*range);
        finish(u, std::move(a));
        return;
    }
    if (stopped() && lookup.error.find("stopped") != std::string::npos) {
        _summary.stopped = true;
        fail_in(q, item, RegistryFailure::Stopped, "not asked: the run was stopped");
        return;
    }
    if (q.tally.given_up) {
        fail_in(q, item, RegistryFailure::GivenUp, q.given_up_text);
        return;
    }
    const bool asks_pause =
        lookup.kind == RegistryFailure::RateLimited ||
        (lookup.kind == RegistryFailure::ServerError && lookup.retry_after.has_value());
    if (asks_pause) {
        ++serving.tally.rate_limited;
        const milliseconds asked = retry_after_asked(lookup.retry_after, _clock.wall_now());
        if (asked > MAX_REGISTRY_PAUSE) {
            const std::string reason = "asked for a pause of " + rdap::duration_text(asked) +
                                       " (Retry-After: " + lookup.retry_after.value_or("") +
                                       "), longer than the " +
                                       rdap::duration_text(MAX_REGISTRY_PAUSE) +
                                       " a run waits, and was given up for this run";
            fail_in(q, item, RegistryFailure::GivenUp, "not asked: " + serving.name + " " + reason);
            give_up(serving, reason);
            if (&serving != &q) give_up(q, "redirects to " + serving.name + ", which " + reason);
            return;
        }
        pause(serving, asked);
        if (probe) {  // the registry answered: a pause, not trouble
            q.open = false;
            q.failed_probes = 0;
        }
        if (item.retries < _options.retry_budget) {
            ++item.retries;
            if (!(_options.reuse_networks && take_reused(q, item))) q.pending.push_front(item);
            return;
        }
        fail_in(q, item, lookup.kind,
                lookup.error + "; asked " + std::to_string(item.retries + 1) + " times");
        return;
    }
    if (!is_registry_trouble(lookup.kind)) {
        q.consecutive = 0;  // the registry answered
        if (probe) {
            q.open = false;
            q.failed_probes = 0;
        }
        if (lookup.kind == RegistryFailure::NotFound && u.origin != nullptr) {
            keep(*u.text, q.name, lookup, origin_members_json(*u.origin));
        }
        fail_in(q, item, lookup.kind, lookup.error);
        return;
    }
    ++q.consecutive;
    q.last_trouble = lookup.error;
    if (!item.tried_again) {
        item.tried_again = true;  // one more try, once the registry is well again
        q.pending.push_back(item);
    } else {
        fail_in(q, item, lookup.kind, lookup.error);
    }
    if (probe || (!q.open && q.consecutive >= _options.breaker_threshold)) {
        open_breaker(q, probe);
    }
}

void Run::worker(Queue& q) {
    const rdap::Deadline idle(milliseconds(0));
    rdap::HttpClient http(_registry, idle);  // one connection kept alive across requests
    http.set_stop(_stop);
    http.set_hop_gate([this, &q](const std::string& url) { return pace_hop(q, url); });
    std::unique_lock lock(_mutex);
    for (;;) {
        if (stopped()) {
            _summary.stopped = true;
            drain(q, RegistryFailure::Stopped, "not asked: the run was stopped");
        }
        if (q.tally.given_up && q.pending.empty()) break;
        sweep(q);
        if (q.pending.empty() || (q.open && q.probing)) {
            if (q.pending.empty() && q.in_flight == 0) break;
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
        const TimePoint now = _clock.now();
        const TimePoint ready = std::max(q.paused_until, q.bucket.ready_at());
        if (ready > now) {
            if (!q.pause_reported && q.paused_until > now) {
                q.pause_reported = true;
                const auto wait = std::chrono::duration_cast<milliseconds>(q.paused_until - now);
                if (_progress && wait >= NOTABLE_PAUSE) {
                    _progress(registry_progress(q.name, wait));
                }
            }
            _clock.wait_until(lock, _cv, ready);
            continue;
        }
        q.bucket.take(now);
        const Item item = *pick;
        q.pending.erase(pick);
        const bool probe = q.open;  // half-open: this request alone tells whether it is well
        if (probe) q.probing = true;
        const std::string prefix = _options.reuse_networks ? prefix_of(item) : std::string();
        if (!prefix.empty()) q.busy_prefixes.insert(prefix);
        ++q.in_flight;
        const Unique& u = _uniques[item.unique];
        lock.unlock();
        const rdap::Deadline deadline(_registry.deadline);
        rdap::RdapLookup lookup =
            rdap::lookup_network(*u.text, *u.origin, _registry, http, deadline);
        AnswerOrigin origin = rdap::answer_origin(lookup);
        std::vector<rdap::HttpAttempt> attempts;
        if (_registry.keep_answer_bodies) attempts = lookup.attempts;
        lock.lock();
        --q.in_flight;
        if (probe) q.probing = false;
        if (!prefix.empty()) q.busy_prefixes.erase(prefix);
        handle(q, item, std::move(lookup), probe);
        // The answer this request gave (an address asked again later takes that request's).
        if (Unique& asked = _uniques[item.unique]; asked.finished) {
            _answers[item.unique].result.origin = std::move(origin);
            _answers[item.unique].result.attempts = std::move(attempts);
        }
        _cv.notify_all();
        flush_kept(lock, false);
    }
    _cv.notify_all();
}

BulkAnswers Run::run(const std::vector<std::string>& ips) {
    BulkAnswers out;
    {
        // The unique addresses by an open table of their places, at least twice the list's
        // length so that a probe ends soon: no node is made per address, as a map would.
        constexpr std::uint32_t FREE = std::numeric_limits<std::uint32_t>::max();
        std::vector<std::uint32_t> places(std::bit_ceil(std::max<std::size_t>(16, 2 * ips.size())),
                                          FREE);
        const std::size_t mask = places.size() - 1;
        const std::hash<std::string_view> hash;
        _uniques.reserve(ips.size());  // no answer is moved as the list grows
        _answers.reserve(ips.size());
        out.rows.reserve(ips.size());
        for (const std::string& ip : ips) {
            std::size_t at = hash(ip) & mask;
            while (places[at] != FREE && *_uniques[places[at]].text != ip) at = (at + 1) & mask;
            if (places[at] == FREE) {
                places[at] = static_cast<std::uint32_t>(_uniques.size());
                _uniques.emplace_back().text = &ip;
            }
            out.rows.push_back(places[at]);
        }
    }
    if (_feed != nullptr) {
        _feed->begin(out.rows.data(), out.rows.size(), _answers.data(), _uniques.size());
    }

    // Local answers first, then the registry cache's, read for every address at once; the rest
    // need their origin.
    std::vector<Unique*> candidates;
    for (Unique& u : _uniques) {
        const auto parsed = parse_ip_address(*u.text);
        if (!parsed) {
            ++_summary.other_failed;
            fail_local(u, RegistryFailure::Refused,
                       "address refused: '" + *u.text + "' is not an IP address");
            continue;
        }
        if (const auto block = rdap::special_purpose_block(*parsed)) {
            ++_summary.special_purpose;
            fail_local(u, RegistryFailure::SpecialPurpose, rdap::special_purpose_text(*block));
            continue;
        }
        u.asked = mapped_ipv4(*parsed).value_or(*parsed);
        candidates.push_back(&u);
    }
    // A hit read without its body whose form did not read is read again with it.
    std::vector<Unique*> again;
    const auto from_cache = [&](const std::vector<Unique*>& list, bool with_bodies,
                                std::vector<Unique*>* read_again) {
        // Every line's address when the lines are unique and none was answered here: the
        // candidates are then the list as it was given, in its order.
        std::vector<std::string> texts;
        const bool as_given = &list == &candidates && list.size() == ips.size();
        if (!as_given) {
            texts.reserve(list.size());
            for (const Unique* u : list) texts.push_back(*u->text);
        }
        _options.cache.store->find_addresses(
            as_given ? ips : texts, with_bodies, FIELDS_FORM_VERSION,
            [&](std::size_t at, const CachedAddress& hit) {
                Unique& u = *list[at];
                if (u.finished || answer_from_cache(u, hit)) return;
                if (read_again != nullptr && hit.answer.body_left_out) read_again->push_back(&u);
            });
    };
    if (reading_cache() && !candidates.empty()) {
        _touched.reserve(candidates.size());  // most hits are marked used
        from_cache(candidates, needs_summaries(), &again);
        if (!again.empty()) from_cache(again, true, nullptr);
    }
    // The rows of the answers in so far may be made while the rest wait for their origins.
    if (_feed != nullptr) _feed->flush();
    std::vector<IpAddress> to_ask;
    std::set<std::string> asked_texts;
    for (const Unique* u : candidates) {
        if (!u->finished && asked_texts.insert(u->asked->canonical()).second) {
            to_ask.push_back(*u->asked);
        }
    }

    rdap::BulkOriginOptions origin_options;
    origin_options.whois_base = _options.origin_whois_base;
    origin_options.whois_per_address = _options.origin_whois_per_address;
    origin_options.dns_base = _options.origin_dns_base;
    origin_options.dns_per_address = _options.origin_dns_per_address;
    origin_options.dns_parallel = _options.dns_parallel;
    // An origin kept for the BGP prefix that holds an address is not asked again.
    std::vector<IpAddress> origins_to_ask;
    for (const IpAddress& address : to_ask) {
        if (reading_cache()) {
            const auto kept = _options.cache.store->find_origin(
                address, _started - _options.cache.max_age.count());
            if (kept) {
                if (auto origin = origin_from_json(*kept)) {
                    _cached_origins[address.canonical()] = std::move(*origin);
                    continue;
                }
            }
        }
        origins_to_ask.push_back(address);
    }
    if (_progress && !origins_to_ask.empty()) {
        BulkProgress p;
        p.done = _done;
        p.total = _uniques.size();
        p.phase = BulkProgress::Phase::Origins;
        p.origin_addresses = origins_to_ask.size();
        _progress(p);
    }
    if (!origins_to_ask.empty()) {
        _origins = rdap::resolve_bulk_origins(origins_to_ask, _registry, origin_options, _stop);
    }
    _summary.origin_note = strip_control_characters(_origins.whois_error);
    if (_options.cache.store) {
        for (const auto& [address, origin] : _origins.by_address) {
            if (auto kept = origin_to_store(origin, _started)) {
                _kept_origins.push_back(std::move(*kept));
            }
        }
    }

    for (Unique& u : _uniques) {
        if (u.finished) continue;
        if (stopped()) {
            _summary.stopped = true;
            ++_summary.stopped_addresses;
            fail_local(u, RegistryFailure::Stopped, "not asked: the run was stopped");
            continue;
        }
        auto it = _origins.by_address.find(u.asked->canonical());
        if (it == _origins.by_address.end()) {
            it = _cached_origins.find(u.asked->canonical());
            if (it == _cached_origins.end()) {
                ++_summary.other_failed;
                fail_local(u, RegistryFailure::Unreachable, "no origin AS answer");
                continue;
            }
        }
        u.origin = &it->second;
        using Status = rdap::OriginResult::Status;
        const bool found = u.origin->status == Status::Found;
        // Without its origin an address still goes to the registry of the bootstrap ranges.
        if (origin_failed(u.origin)) ++_summary.origin_failed;
        const auto registry =
            rdap::rdap_registry_for(&*u.asked, found ? &u.origin->origin : nullptr, _registry);
        if (!registry || _registry.rdap_base_urls.count(*registry) == 0) {
            ++_summary.other_failed;
            fail_with_origin(
                u, RegistryFailure::NoRegistry,
                "no RDAP registry known for " + *u.text + " (not allocated to a regional registry)",
                "");
            continue;
        }
        Queue& q = queue(*registry);
        q.listed = true;
        const Item item{static_cast<std::size_t>(&u - _uniques.data())};
        if (_options.reuse_networks &&
            (take_reused(q, item) || (reading_cache() && network_from_cache(q, u)))) {
            continue;
        }
        u.queued = &q.name;
        ++_counts[*registry].total;
        q.pending.push_back(Item{static_cast<std::size_t>(&u - _uniques.data())});
    }
    // Every registry has its queue, so that a redirect to it is paced by its bucket.
    for (const auto& [name, base] : _registry.rdap_base_urls) queue(name);

    rdap::ensure_curl_initialized();
    _publishing = false;
    if (_feed != nullptr) _feed->flush();  // before the registries' turn
    {
        std::vector<std::jthread> threads;  // joined when the block ends, thrown or not
        for (auto& [name, q] : _queues) {
            const std::size_t n = std::min(q->workers, q->pending.size());
            for (std::size_t i = 0; i < n; ++i) {
                try {
                    threads.emplace_back([this, &q = *q] { worker(q); });
                } catch (const std::system_error&) {
                    if (i == 0) throw;  // a registry without any worker would never be asked
                    break;              // fewer workers share its queue
                }
            }
        }
    }
    // Every unique address has its answer by now; any left unmade would be made here. Nothing
    // more is written to any answer.
    if (!_uniques.empty()) answer_of(_uniques.back());
    if (_feed != nullptr) _feed->end(true);
    for (auto& [name, q] : _queues) {
        if (q->listed) _summary.registries[name] = q->tally;
    }
    if (_options.cache.store) {
        std::unique_lock lock(_mutex);
        flush_kept(lock, true);
        lock.unlock();
        _options.cache.store->store_fields(_forms);
        _options.cache.store->touch(_touched);
    }

    out.unique = std::move(_answers);
    return out;
}

}  // namespace

// Requests a second where the user sets no rate: 10 a minute for lacnic, about one every 6
// seconds, and 3 a second for the others.
double default_registry_rate(std::string_view registry) {
    if (registry == "lacnic") return 10.0 / 60.0;
    return 3.0;
}

// Reads "N/s" or "N/min" as requests a second: "30/min" gives 0.5. Only digits and one inner point
// are let through to strtod, so signs, exponents, "inf" and forms such as ".5" or "5." are
// refused.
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
    // Written as a negation so that a value that is not a number would fail too. The limit applies
    // after the conversion: "60000/min" is exactly 1000 and passes.
    if (!(value > 0.0) || value > MAX_RATE) return std::nullopt;
    return value;
}

// Success is an empty `error`. The name must match exactly, in lower case; with a bad rate
// `registry` is already filled, so a caller must look at `error` first.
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
    return std::min(retry_after_asked(retry_after, wall_now), MAX_PAUSE);
}

// The pause a registry asks for, without an upper limit. Both forms of the header are read,
// seconds and a date; whatever does not read leaves the default.
milliseconds retry_after_asked(const std::optional<std::string>& retry_after,
                               std::chrono::system_clock::time_point wall_now) {
    milliseconds pause = DEFAULT_PAUSE;
    if (retry_after) {
        const std::string value = trim(*retry_after);
        if (all_ascii_digits(value)) {
            // "120" gives 120000 ms. The limit on the length keeps stoll and the multiplication
            // from overflowing; a longer number counts as 24 hours.
            pause = value.size() > 6 ? milliseconds(std::chrono::hours(24))
                                     : milliseconds(std::stoll(value) * 1000);
        } else if (!value.empty()) {
            const time_t when = curl_getdate(with_full_year(value).c_str(), nullptr);
            if (when != -1) {
                const auto at = std::chrono::system_clock::from_time_t(when);
                // A date already past, perhaps only by the local clock, means no pause and not a
                // negative one.
                pause = std::max(milliseconds(0),
                                 std::chrono::duration_cast<milliseconds>(at - wall_now));
            }
        }
    }
    return pause;
}

BulkClock& system_bulk_clock() {
    // Created on first use, which C++ guarantees to happen once even with several threads.
    static SystemBulkClock clock;
    return clock;
}

// Turns a rate into the time between two requests: 3 a second gives 333333333 ns. The lower clamp,
// one request in 1000 seconds, keeps a rate of zero from dividing by zero.
TokenBucket::TokenBucket(double per_second)
    : _interval(std::chrono::nanoseconds(
          static_cast<long long>(1e9 / std::clamp(per_second, 1e-3, MAX_RATE)))) {}

// Unused time is not saved up, so a registry gets no burst after a quiet spell. With an interval
// of 333 ms, a request at 0 allows the next at 333; if that one comes only at 1000, the following
// is due at 1333.
void TokenBucket::take(BulkClock::time_point now) {
    _next = std::max(_next, now) + _interval;
}

// One line for each registry that took part, in the fixed order of BULK_REGISTRIES and not of the
// map, then the counts that belong to no registry. Parts that are zero in most runs, such as
// cache, breaker and give-up, appear only when they have something to tell.
std::string bulk_summary_text(const BulkSummary& summary) {
    std::string out;
    for (const char* name : BULK_REGISTRIES) {
        const auto it = summary.registries.find(name);
        if (it == summary.registries.end()) continue;
        const RegistryTally& t = it->second;
        out +=
            std::string(name) + ": answered " + std::to_string(t.answered) +
            (t.from_cache != 0 ? ", from cache " + std::to_string(t.from_cache) : std::string()) +
            ", reused " + std::to_string(t.reused) + ", rate-limited " +
            std::to_string(t.rate_limited) + ", failed " + std::to_string(t.failed) +
            ", requests " + std::to_string(t.requests) +
            (t.breaker_opened != 0
                 ? ", breaker opened " + std::to_string(t.breaker_opened) + " times"
                 : std::string()) +
            (t.given_up ? " (given up: " + t.given_up_reason + ")" : "") + "\n";
    }
    // The note of the bulk origin service is shown in either case: as the reason when addresses
    // were left without an origin, or by itself when none were.
    if (summary.origin_failed != 0) {
        out +=
            "origin AS unknown (origin service failed): " + std::to_string(summary.origin_failed) +
            " addresses" +
            (summary.origin_note.empty() ? std::string() : " (" + summary.origin_note + ")") + "\n";
    } else if (!summary.origin_note.empty()) {
        out += "origin AS: " + summary.origin_note + "; the DNS route answered the rest\n";
    }
    if (summary.special_purpose != 0) {
        out += "special-purpose addresses answered locally: " +
               std::to_string(summary.special_purpose) + "\n";
    }
    if (summary.other_failed != 0) {
        out += "without a registry (no registry known or not an address): " +
               std::to_string(summary.other_failed) + "\n";
    }
    if (summary.stopped) {
        out += "the run was stopped: " + std::to_string(summary.stopped_addresses) +
               " addresses not asked\n";
    }
    return out;
}

// Keeps its own copies of the options, so the references that Run holds stay valid for as long as
// this object lives.
BulkRegistryLookup::BulkRegistryLookup(RegistryOptions registry, BulkOptions options)
    : _registry(std::move(registry)), _options(std::move(options)) {}

BulkAnswers BulkRegistryLookup::run(const std::vector<std::string>& ips,
                                    const std::function<void(const BulkProgress&)>& progress,
                                    const std::atomic<bool>* stop, BulkAnswerFeed* feed) {
    _summary = BulkSummary{};
    try {
        Run run(_registry, _options, _summary, progress, stop, feed);
        return run.run(ips);
    } catch (...) {
        if (feed != nullptr) feed->end(false);
        throw;
    }
}

}  // namespace tarvelin
