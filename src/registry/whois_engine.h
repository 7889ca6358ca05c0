// WhoisEngine: the registry lookup. Its RDAP half asks our own RDAP client (rdap/) for the
// registration data of one address and reduces the answer to the RDAP summary record; its
// other half runs the system `whois` command (command_runner.h).
//
// Both lookups block for the whole network exchange or command run and are made on worker
// threads only. They throw only InvalidIpError (common/address.h) for a text that is not an
// address; every other failure is a failed result. The engine holds no state that changes
// after construction, so one instance may serve several threads at once.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/value_tree.h"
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
    bool ok = false;
    std::string error;
    RegistryFailure kind = RegistryFailure::None;  // why, when not ok: callers branch on this
    std::vector<rdap::HttpAttempt> attempts;       // every HTTP exchange, in order, ok or not
    ValueTree summary = ValueTree::object();
    ValueTree raw = ValueTree::object();
};

struct SystemWhoisResult {
    bool ok = false;
    std::string text;
};

class WhoisEngine {
  public:
    explicit WhoisEngine(RegistryOptions options = {});

    // May touch the network (DNS, port 43, HTTPS), bounded by options().deadline.
    WhoisResult lookup_rdap(std::string_view ip) const;

    // The summary record of a raw RDAP record. Throws RdapShapeError when the record does not
    // have the shape that the summary reads.
    static ValueTree _summarize(const ValueTree& raw);

    // Runs `whois <canonical address>` from PATH with a 20-second limit.
    SystemWhoisResult lookup_system_whois(std::string_view ip) const;

    const RegistryOptions& options() const { return _options; }

  private:
    RegistryOptions _options;
};

}  // namespace tarvelin
