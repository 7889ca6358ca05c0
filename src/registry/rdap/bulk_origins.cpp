#include "registry/rdap/bulk_origins.h"

#include <algorithm>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include "common/utf8.h"
#include "registry/rdap/deadline.h"
#include "registry/rdap/dns_txt.h"
#include "registry/rdap/port43.h"

namespace tarvelin::rdap {
namespace {

// Room for one verbose row, with a long AS name.
constexpr std::size_t ROW_ROOM = 256;

std::vector<std::string> as_utf8(const std::vector<std::string>& texts) {
    std::vector<std::string> out;
    out.reserve(texts.size());
    for (const auto& t : texts) out.push_back(decode_utf8_lossy(t));
    return out;
}

// AS names by AS number, shared by the DNS workers: each AS is asked once.
class AsNameCache {
  public:
    std::string name(const std::string& asn, TxtResolver& resolver) {
        {
            std::lock_guard lock(_mutex);
            if (const auto it = _names.find(asn); it != _names.end()) return it->second;
        }
        const TxtAnswer answer = resolver.query(as_query_name(asn));
        std::string name;
        if (answer.status == TxtAnswer::Status::Found) {
            name = parse_as_name_txt(as_utf8(answer.texts)).value_or("");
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
            result.error = "origin AS lookup timed out";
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
    auto record = parse_origin_txt(as_utf8(origin.texts));
    if (!record) {
        result.status = OriginResult::Status::NoOrigin;
        return result;
    }
    record->description = names.name(record->asn, resolver);
    result.status = OriginResult::Status::Found;
    result.origin = std::move(*record);
    return result;
}

}  // namespace

BulkOrigins resolve_bulk_origins(const std::vector<IpAddress>& addresses,
                                 const RegistryOptions& options, const BulkOriginOptions& bulk,
                                 const std::atomic<bool>* stop) {
    BulkOrigins out;
    if (addresses.empty()) return out;
    const Deadline deadline(bulk.limit);
    std::vector<std::string> canonical;
    canonical.reserve(addresses.size());
    for (const IpAddress& a : addresses) canonical.push_back(a.canonical());

    const std::set<std::string> asked(canonical.begin(), canonical.end());
    const Port43Answer whois = port43_query(options.cymru_whois_host, options.cymru_whois_port,
                                            bulk_whois_request(canonical), deadline,
                                            64 * 1024 + ROW_ROOM * canonical.size());
    if (whois.ok) {
        for (auto& [address, record] : parse_bulk_whois(decode_utf8_lossy(whois.text))) {
            if (asked.count(address) == 0) continue;  // a row for an address not asked
            OriginResult r;
            r.source = "whois";
            r.status = record ? OriginResult::Status::Found : OriginResult::Status::NoOrigin;
            if (record) r.origin = std::move(*record);
            out.by_address.emplace(address, std::move(r));
            ++out.whois_rows;
        }
    } else {
        out.whois_error = "bulk whois " + whois.error;
    }

    std::vector<std::size_t> rest;
    for (std::size_t i = 0; i < canonical.size(); ++i) {
        if (out.by_address.count(canonical[i]) == 0) rest.push_back(i);
    }
    out.dns_asked = rest.size();
    if (rest.empty()) return out;

    std::vector<OriginResult> results(rest.size());
    std::atomic<std::size_t> next{0};
    AsNameCache names;
    const auto work = [&] {
        TxtResolver resolver(options.dns_server, deadline, bulk.limit);
        for (;;) {
            const std::size_t k = next.fetch_add(1);
            if (k >= rest.size()) return;
            if ((stop != nullptr && stop->load()) || deadline.expired()) {
                results[k].status = OriginResult::Status::TimedOut;
                results[k].error =
                    stop != nullptr && stop->load() ? "stopped" : "origin AS lookup timed out";
                continue;
            }
            results[k] = dns_origin(addresses[rest[k]], resolver, names);
        }
    };
    const std::size_t workers = std::clamp<std::size_t>(bulk.dns_parallel, 1, rest.size());
    std::vector<std::thread> threads;
    for (std::size_t t = 1; t < workers; ++t) threads.emplace_back(work);
    work();
    for (auto& t : threads) t.join();
    for (std::size_t k = 0; k < rest.size(); ++k) {
        if (results[k].status == OriginResult::Status::Failed) {
            results[k].error = "origin AS service unreachable: " +
                               (out.whois_error.empty() ? "" : out.whois_error + "; ") + "DNS " +
                               results[k].error;
        }
        out.by_address.emplace(canonical[rest[k]], std::move(results[k]));
    }
    return out;
}

}  // namespace tarvelin::rdap
