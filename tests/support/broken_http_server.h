// A TCP listener on a free loopback port that plays a broken web server. For every connection
// it waits (two seconds at most) for the request to arrive: the whole head of an HTTP request,
// or the first bytes of anything else (a TLS client hello). Then it does what its behaviour
// says: reset the connection (RST), close it without a word (FIN), or send fixed bytes (a head
// that promises more body than follows, say) and close. Connections are counted. Thread-safe;
// stops and joins in the destructor.
#pragma once

#include <atomic>
#include <string>
#include <string_view>

#include "support/loopback_tcp_server.h"

namespace tarvelin::testing {

class BrokenHttpServer {
  public:
    enum class Behaviour {
        Reset,               // RST once the request is in
        CloseWithoutAnswer,  // FIN once the request is in
        SendThenClose,       // the given bytes, then FIN
    };

    explicit BrokenHttpServer(Behaviour behaviour, std::string bytes = {});
    ~BrokenHttpServer();
    BrokenHttpServer(const BrokenHttpServer&) = delete;
    BrokenHttpServer& operator=(const BrokenHttpServer&) = delete;

    int port() const { return listener_.port(); }
    // "http://127.0.0.1:<port>" + path (or "https://..." for the TLS side of a test).
    std::string url(std::string_view path, bool https = false) const;
    int connections() const { return connections_.load(); }

  private:
    void handle(int fd);

    Behaviour behaviour_;
    std::string bytes_;
    std::atomic<int> connections_{0};
    LoopbackTcpServer listener_;  // last: its thread reads the members above
};

}  // namespace tarvelin::testing
