#include "support/broken_http_server.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <utility>

namespace tarvelin::testing {
namespace {

constexpr int WAIT_MS = 2000;
constexpr std::size_t MAX_REQUEST = 64 * 1024;

// Reads until the request is in: an HTTP head up to its blank line, or the first piece of
// anything that is not HTTP. Gives up after WAIT_MS without new bytes or at the peer's end.
void read_request(int fd) {
    std::string request;
    char buffer[4096];
    while (request.size() < MAX_REQUEST) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, WAIT_MS) <= 0) return;
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0) return;
        request.append(buffer, static_cast<std::size_t>(n));
        if (!std::isalpha(static_cast<unsigned char>(request.front()))) return;
        if (request.find("\r\n\r\n") != std::string::npos) return;
    }
}

// Ends our side with a FIN and waits (bounded) for the peer to close its side, so that no
// unread byte turns the close into a reset.
void close_gracefully(int fd) {
    ::shutdown(fd, SHUT_WR);
    char buffer[4096];
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, WAIT_MS) <= 0) break;
        if (::read(fd, buffer, sizeof buffer) <= 0) break;
    }
    ::close(fd);
}

}  // namespace

BrokenHttpServer::BrokenHttpServer(Behaviour behaviour, std::string bytes)
    : behaviour_(behaviour), bytes_(std::move(bytes)), listener_("broken server", [this](int fd) {
          ++connections_;
          handle(fd);
      }) {}

BrokenHttpServer::~BrokenHttpServer() = default;

std::string BrokenHttpServer::url(std::string_view path, bool https) const {
    return std::string(https ? "https" : "http") + "://127.0.0.1:" + std::to_string(port()) +
           std::string(path);
}

void BrokenHttpServer::handle(int fd) {
    read_request(fd);
    switch (behaviour_) {
        case Behaviour::Reset: {
            // A zero linger time makes close() send RST and drop the connection at once.
            const linger hard{1, 0};
            ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
            ::close(fd);
            return;
        }
        case Behaviour::CloseWithoutAnswer:
            close_gracefully(fd);
            return;
        case Behaviour::SendThenClose: {
            std::size_t sent = 0;
            while (sent < bytes_.size()) {
                const ssize_t n =
                    ::send(fd, bytes_.data() + sent, bytes_.size() - sent, MSG_NOSIGNAL);
                if (n <= 0) break;
                sent += static_cast<std::size_t>(n);
            }
            close_gracefully(fd);
            return;
        }
    }
    ::close(fd);
}

}  // namespace tarvelin::testing
