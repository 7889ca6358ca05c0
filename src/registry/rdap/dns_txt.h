// DNS TXT queries for the origin AS, bounded by the lookup's deadline. One resolver per lookup;
// not thread-safe. Talks to the DNS server of the options ("host:port") or, when that is
// empty, to the system's resolvers.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "registry/rdap/deadline.h"

namespace tarvelin::rdap {

struct TxtAnswer {
    enum class Status {
        Found,        // texts holds one entry per TXT record, its strings joined
        NoRecord,     // the name does not exist or has no TXT record
        Unreachable,  // no usable answer from the server (refused, failed, lost)
        TimedOut,     // the lookup's deadline passed
    };
    Status status = Status::Unreachable;
    std::vector<std::string> texts;
    std::string error;  // why, when Unreachable
};

// All queries of one resolver together get at most `phase_cap` (however many servers are
// configured and silent); past it a query is Unreachable, so that a fallback still has time.
inline constexpr std::chrono::milliseconds DNS_PHASE_CAP{7000};

class TxtResolver {
  public:
    TxtResolver(const std::string& server, const Deadline& deadline,
                std::chrono::milliseconds phase_cap = DNS_PHASE_CAP);
    ~TxtResolver();
    TxtResolver(const TxtResolver&) = delete;
    TxtResolver& operator=(const TxtResolver&) = delete;

    TxtAnswer query(const std::string& name);

    // `stop` (may be null) ends a query within a tenth of a second, answered TimedOut.
    void set_stop(const std::atomic<bool>* stop) { _stop = stop; }

  private:
    struct Channel;
    std::unique_ptr<Channel> _channel;
    std::string phase_text() const;

    std::string _setup_error;
    const Deadline& _deadline;
    Deadline _phase;
    const std::atomic<bool>* _stop = nullptr;
};

}  // namespace tarvelin::rdap
