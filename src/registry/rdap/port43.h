// One whois query over TCP (port 43 style): connect, send the request, read the answer to the
// server's close, all within the lookup's deadline, the answer cut at `cap` bytes.
// Blocking; one connection per call; thread-safe. Touches the network.
#pragma once

#include <cstddef>
#include <string>

#include "registry/rdap/deadline.h"

namespace tarvelin::rdap {

struct Port43Answer {
    bool ok = false;
    bool timed_out = false;
    std::string text;   // the bytes the server sent, when ok
    std::string error;  // why not, when not ok
};

Port43Answer port43_query(const std::string& host, int port, const std::string& request,
                          const Deadline& deadline, std::size_t cap = 64 * 1024);

}  // namespace tarvelin::rdap
