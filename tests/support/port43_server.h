// A small whois-style TCP server on a free loopback port: each connection sends one request
// line (or a bulk request from "begin" to "end"), gets the responder's answer and is closed.
// Requests are recorded. Thread-safe; stops and joins in the destructor.
#pragma once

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

  private:
    void answer(int fd);

    Responder responder_;
    mutable std::mutex mutex_;
    std::vector<std::string> requests_;
    LoopbackTcpServer listener_;  // last: its thread reads the members above
};

}  // namespace tarvelin::testing
