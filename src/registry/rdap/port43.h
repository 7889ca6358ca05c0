// One whois query over TCP (port 43 style): connect, send the request, read the answer to the
// server's close, all within the lookup's deadline, the answer cut at `cap` bytes. What came
// before a time-out, a dropped connection or the cap is kept in `text` (not ok then), so that a
// caller may take the complete lines of a long answer. `stop` (may be null) ends a wait within
// a tenth of a second. Blocking; one connection per call; thread-safe. Touches the network.
#pragma once

#include <atomic>
#include <cstddef>
#include <string>

#include "registry/rdap/deadline.h"

namespace tarvelin::rdap {

struct Port43Answer {
    bool ok = false;
    bool timed_out = false;
    bool stopped = false;
    bool cut = false;   // the answer passed `cap`
    std::string text;   // the bytes the server sent (when not ok: what came before the end)
    std::string error;  // why not, when not ok
};

Port43Answer port43_query(const std::string& host, int port, const std::string& request,
                          const Deadline& deadline, std::size_t cap = 64 * 1024,
                          const std::atomic<bool>* stop = nullptr);

}  // namespace tarvelin::rdap
