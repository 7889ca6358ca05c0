// WhoisEngine: the registry lookup. Its RDAP half asks our own RDAP client (rdap/) for the
// registration data of one address and reduces the answer to the RDAP summary record; its
// other half runs the system `whois` command (command_runner.h).
//
// Both lookups block for the whole network exchange or command run and are made on worker
// threads only. They throw only InvalidIpError (common/address.h) for a text that is not an
// address; every other failure is a failed result. The engine holds no state that changes
// after construction, so one instance may serve several threads at once.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/value_tree.h"
#include "registry/answer_origin.h"
#include "registry/cache/registry_cache.h"
#include "registry/rdap/http_attempt.h"
#include "registry/registry_failure.h"
#include "registry/registry_options.h"

namespace tarvelin {

// The raw RDAP record does not have the shape that the summary reads; the text names the place.
class RdapShapeError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

struct WhoisResult {
    WhoisResult() = default;
    // A result whose summary and raw record are null rather than empty objects: for one that
    // may carry no records at all (the bulk layer's answer of its fields alone).
    struct WithoutRecords {};
    explicit WhoisResult(WithoutRecords) : summary(nullptr), raw(nullptr) {}

    bool ok = false;
    std::string error;
    RegistryFailure kind = RegistryFailure::None;  // why, when not ok: callers branch on this
    std::vector<rdap::HttpAttempt> attempts;       // every HTTP exchange, in order, ok or not
    AnswerOrigin origin;                           // where the answer came from
    ValueTree summary = ValueTree::object();
    ValueTree raw = ValueTree::object();
};

struct SystemWhoisResult {
    bool ok = false;
    std::string text;
};

// The summary record of a raw RDAP record: what the window, the batch and the saved-answer
// decoder read. Throws RdapShapeError when the record does not have the shape that the
// summary reads.
ValueTree summarize_rdap_record(const ValueTree& raw);

// The best CIDR of an RDAP summary in text form: its `best_cidr`, or the origin's
// `query.asn_cidr` when that is missing, null or empty; the empty text when neither is there.
// The registry tab's highlight row and the IP CSV both show it.
std::string best_cidr_text(const ValueTree& rdap_summary);

class WhoisEngine {
  public:
    explicit WhoisEngine(RegistryOptions options = {}, CacheUse cache = {});

    // May touch the network (DNS, port 43, HTTPS), bounded by options().deadline. With a
    // registry cache, an address asked before is answered from it while its answer is young
    // enough (unless `refresh`, or the cache's own refresh, asks again); a live answer is
    // stored. The cache's trouble never fails the lookup: its store keeps a warning.
    WhoisResult lookup_rdap(std::string_view ip, bool refresh = false) const;

    // The registry cache's answer alone, never the network: nullopt when the cache holds no
    // answer young enough for the address (or there is no cache, or `ip` is no address).
    std::optional<WhoisResult> cached_rdap(std::string_view ip) const;

    // summarize_rdap_record, as the engine's own lookup uses it.
    static ValueTree _summarize(const ValueTree& raw) { return summarize_rdap_record(raw); }

    // Runs `whois <canonical address>` from PATH with a 20-second limit.
    SystemWhoisResult lookup_system_whois(std::string_view ip) const;

    const RegistryOptions& options() const { return _options; }
    const CacheUse& cache() const { return _cache; }

  private:
    RegistryOptions _options;
    CacheUse _cache;
};

}  // namespace tarvelin
