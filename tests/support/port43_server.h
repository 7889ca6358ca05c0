// A small whois-style TCP server on a free loopback port: each connection sends one request
// line (or a bulk request from "begin" to "end"), gets the responder's answer and is closed.
// The answer may also be held back (a stalled service: nothing until the server stops), or
// trickled: a piece of `piece_bytes` every `piece_delay`. Requests are recorded. Thread-safe;
// stops and joins in the destructor.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "support/loopback_tcp_server.h"

namespace tarvelin::testing {

class Port43Server {
  public:
    using Responder = std::function<std::string(const std::string& request)>;

    explicit Port43Server(Responder responder);
    ~Port43Server();
    Port43Server(const Port43Server&) = delete;
    Port43Server& operator=(const Port43Server&) = delete;

    int port() const { return listener_.port(); }
    std::vector<std::string> requests() const;

    // Reads the request and sends nothing until the server stops.
    void stall(bool stalled);
    // Sends the answer `piece_bytes` at a time, `delay` apart (0 bytes: all at once).
    void trickle(std::size_t piece_bytes, std::chrono::milliseconds delay);

  private:
    void answer(int fd);
    // Waits `delay` or until the server stops; false when it stops.
    bool hold(std::chrono::milliseconds delay);

    Responder responder_;
    mutable std::mutex mutex_;
    std::condition_variable stopping_cv_;
    bool stopping_ = false;
    bool stalled_ = false;
    std::size_t piece_bytes_ = 0;
    std::chrono::milliseconds piece_delay_{0};
    std::vector<std::string> requests_;
    LoopbackTcpServer listener_;  // last: its thread reads the members above
};

}  // namespace tarvelin::testing
