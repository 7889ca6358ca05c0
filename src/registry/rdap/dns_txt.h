// DNS TXT queries for the origin AS, bounded by the lookup's deadline. One resolver per lookup;
// not thread-safe. Talks to the DNS server of the options ("host:port") or, when that is
// empty, to the system's resolvers.
#pragma once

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

class TxtResolver {
  public:
    TxtResolver(const std::string& server, const Deadline& deadline);
    ~TxtResolver();
    TxtResolver(const TxtResolver&) = delete;
    TxtResolver& operator=(const TxtResolver&) = delete;

    TxtAnswer query(const std::string& name);

  private:
    struct Channel;
    std::unique_ptr<Channel> channel_;
    std::string setup_error_;
    const Deadline& deadline_;
};

}  // namespace tarvelin::rdap
