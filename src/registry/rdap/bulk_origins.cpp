/*
 * Finds the origin AS of many addresses in two stages: one bulk whois query for the whole list,
 * then DNS queries for the addresses that got no usable row. The DNS stage spreads its work over
 * several threads, which share one deadline, a counter that hands out the work, and a cache of AS
 * names. Each stage has its own time budget, which grows with the number of addresses up to a
 * limit. The outcomes are merged under the canonical address text, and DNS failures also carry the
 * error of the whois stage.
 */
#include "registry/rdap/bulk_origins.h"

#include <algorithm>
#include <mutex>
#include <optional>
#include <set>
#include <string_view>
#include <system_error>
#include <thread>

#include "common/utf8.h"
#include "registry/rdap/deadline.h"
#include "registry/rdap/dns_txt.h"
#include "registry/rdap/port43.h"
#include "registry/registry_failure.h"

namespace tarvelin::rdap {
namespace {

// Room for one verbose row, with a long AS name.
constexpr std::size_t ROW_ROOM = 256;

// AS names by AS number, shared by the DNS workers: each AS is asked once.
class AsNameCache {
  public:
    std::string name(const std::string& asn, TxtResolver& resolver) {
        {
            std::lock_guard lock(_mutex);
            if (const auto it = _names.find(asn); it != _names.end()) return it->second;
        }
        // The lock is not held during the query, so a slow answer does not block the other
        // workers. Two workers that miss the same AS together both ask; emplace keeps the name
        // stored first and both return it.
        const TxtAnswer answer = resolver.query(as_query_name(asn));
        std::string name;
        if (answer.status == TxtAnswer::Status::Found) {
            // An unreadable answer gives an empty name, which is remembered just as for a missing
            // record or an unreachable server.
            name = parse_as_name_txt(decode_utf8_lossy_each(answer.texts)).value_or("");
        }
        // A name that did not come for want of time is not remembered as empty.
        if (answer.status == TxtAnswer::Status::TimedOut) return name;
        std::lock_guard lock(_mutex);
        return _names.emplace(asn, std::move(name)).first->second;
    }

  private:
    std::mutex _mutex;
    std::map<std::string, std::string> _names;
};

OriginResult dns_origin(const IpAddress& address, TxtResolver& resolver, AsNameCache& names) {
    OriginResult result;
    result.source = "dns";
    const TxtAnswer origin = resolver.query(origin_query_name(address));
    switch (origin.status) {
        case TxtAnswer::Status::TimedOut:
            result.status = OriginResult::Status::TimedOut;
            result.error = std::string(ORIGIN_TIMED_OUT_TEXT);
            return result;
        case TxtAnswer::Status::Unreachable:
            result.status = OriginResult::Status::Failed;
            result.error = origin.error;
            return result;
        case TxtAnswer::Status::NoRecord:
            result.status = OriginResult::Status::NoOrigin;
            return result;
        case TxtAnswer::Status::Found:
            break;
    }
    auto record = parse_origin_txt(decode_utf8_lossy_each(origin.texts));
    if (!record) {
        result.status = OriginResult::Status::NoOrigin;
        return result;
    }
    // The name is an extra: if its query fails, the result is still Found, with an empty
    // description.
    record->description = names.name(record->asn, resolver);
    result.status = OriginResult::Status::Found;
    result.origin = std::move(*record);
    return result;
}

}  // namespace

std::chrono::milliseconds bulk_whois_budget(const BulkOriginOptions& bulk, std::size_t addresses) {
    // The cast follows the multiplication, so shares finer than a millisecond add up before they
    // are truncated.
    const std::chrono::milliseconds grown =
        bulk.whois_base + std::chrono::duration_cast<std::chrono::milliseconds>(
                              bulk.whois_per_address * static_cast<long long>(addresses));
    // The limit never falls below the base: with a base of 5 s and a maximum of 3 s the budget is
    // 5 s.
    return std::min(grown, std::max(bulk.whois_max, bulk.whois_base));
}

std::chrono::milliseconds bulk_dns_budget(const BulkOriginOptions& bulk, std::size_t left) {
    // Rounds up to the turns the workers need: 10 addresses with 4 in parallel give (10 + 3) / 4 =
    // 3. A parallelism of 0 counts as 1, which avoids a division by zero.
    const std::size_t rounds = (left + std::max<std::size_t>(bulk.dns_parallel, 1) - 1) /
                               std::max<std::size_t>(bulk.dns_parallel, 1);
    const std::chrono::milliseconds grown =
        bulk.dns_base + bulk.dns_per_address * static_cast<long long>(rounds);
    return std::min(grown, std::max(bulk.dns_max, bulk.dns_base));
}

BulkOrigins resolve_bulk_origins(const std::vector<IpAddress>& addresses,
                                 const RegistryOptions& options, const BulkOriginOptions& bulk,
                                 const std::atomic<bool>* stop) {
    BulkOrigins out;
    if (addresses.empty()) return out;
    const auto stopped = [stop] { return stop != nullptr && stop->load(); };
    std::vector<std::string> canonical;
    canonical.reserve(addresses.size());
    for (const IpAddress& a : addresses) canonical.push_back(a.canonical());

    const std::set<std::string> asked(canonical.begin(), canonical.end());
    const Deadline whois_deadline(bulk_whois_budget(bulk, canonical.size()));
    const Port43Answer whois = port43_query(options.cymru_whois_host, options.cymru_whois_port,
                                            bulk_whois_request(canonical), whois_deadline,
                                            64 * 1024 + ROW_ROOM * canonical.size(), stop);
    // Only complete lines count: a row cut by a time-out, a dropped connection or the cap
    // would carry a truncated AS name.
    std::string_view received = whois.text;
    // Without any line end, rfind gives npos, and npos + 1 wraps to 0, so nothing is kept.
    if (!whois.ok || whois.cut) received = received.substr(0, received.rfind('\n') + 1);
    for (auto& [address, record] : parse_bulk_whois(received)) {
        if (asked.count(address) == 0) continue;  // a row for an address not asked
        OriginResult r;
        r.source = "whois";
        // A row without a record is still an answer: it counts as NoOrigin and the address is not
        // asked again over DNS.
        r.status = record ? OriginResult::Status::Found : OriginResult::Status::NoOrigin;
        if (record) r.origin = std::move(*record);
        out.by_address.emplace(address, std::move(r));
        ++out.whois_rows;
    }
    if (!whois.ok) {
        out.whois_error = "bulk whois " + whois.error;
        if (!received.empty()) {
            out.whois_error += " (" + std::to_string(out.whois_rows) + " of " +
                               std::to_string(canonical.size()) + " rows received)";
        }
    }

    std::vector<std::size_t> rest;
    // Holds indexes into the address list; an address listed twice without a row is also asked
    // twice.
    for (std::size_t i = 0; i < canonical.size(); ++i) {
        if (out.by_address.count(canonical[i]) == 0) rest.push_back(i);
    }
    out.dns_asked = rest.size();
    if (rest.empty()) return out;

    const auto dns_limit = bulk_dns_budget(bulk, rest.size());
    const Deadline deadline(dns_limit);
    // Sized once before the threads start. Each worker writes only the slots whose index it drew
    // from the counter, so the results need no lock.
    std::vector<OriginResult> results(rest.size());
    std::atomic<std::size_t> next{0};
    AsNameCache names;
    const auto work = [&] {
        TxtResolver resolver(options.dns_server, deadline, dns_limit);
        resolver.set_stop(stop);
        for (;;) {
            const std::size_t k = next.fetch_add(1);
            if (k >= rest.size()) return;
            // Slots left after a stop or the deadline are still drawn and marked, so that none
            // keeps a default result.
            if (stopped() || deadline.expired()) {
                results[k].status = OriginResult::Status::TimedOut;
                results[k].error = stopped() ? "stopped" : std::string(ORIGIN_TIMED_OUT_TEXT);
                continue;
            }
            results[k] = dns_origin(addresses[rest[k]], resolver, names);
        }
    };
    // The clamp needs an upper bound of at least 1, which the early return for an empty rest
    // ensures.
    const std::size_t workers = std::clamp<std::size_t>(bulk.dns_parallel, 1, rest.size());
    {
        std::vector<std::jthread> threads;  // joined when the block ends, thrown or not
        for (std::size_t t = 1; t < workers; ++t) {
            try {
                threads.emplace_back(work);
            } catch (const std::system_error&) {
                break;  // fewer workers: the ones that started share the rest
            }
        }
        // The calling thread is a worker too, which is why the loop above starts at 1; the work
        // gets done even if no thread could be started.
        work();
    }
    // The workers have been joined, so their results can be read and moved without a lock. Found
    // results pass through unchanged, even when the whois stage failed.
    for (std::size_t k = 0; k < rest.size(); ++k) {
        OriginResult& r = results[k];
        if (r.status == OriginResult::Status::Failed) {
            r.error = "origin AS service unreachable: " +
                      (out.whois_error.empty() ? "" : out.whois_error + "; ") + "DNS " + r.error;
        } else if (r.status == OriginResult::Status::NoOrigin && !out.whois_error.empty()) {
            // DNS alone says "not announced" while the bulk interface failed: the AS number
            // stays empty, and the row says that its origin was not confirmed.
            r.error = "no origin AS confirmed: " + out.whois_error + "; DNS has no origin record";
        } else if (r.status == OriginResult::Status::TimedOut) {
            r.error = (out.whois_error.empty() ? "" : out.whois_error + "; ") + "DNS " +
                      (r.error.empty() ? std::string(ORIGIN_TIMED_OUT_TEXT) : r.error) + " (" +
                      duration_text(dns_limit) + " for " + std::to_string(rest.size()) +
                      " addresses)";
        }
        out.by_address.emplace(canonical[rest[k]], std::move(r));
    }
    return out;
}

}  // namespace tarvelin::rdap
