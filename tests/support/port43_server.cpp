/*
 * Answers whois requests one connection at a time on the listener's thread. answer() reads the
 * request, records it, takes a copy of the current settings and sends the responder's reply whole
 * or in pieces; the lambda in the constructor closes the descriptor on every normal return. The
 * waits go through hold(), which the destructor cuts short.
 */
#include "support/port43_server.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <utility>

namespace tarvelin::testing {

Port43Server::Port43Server(Responder responder)
    : responder_(std::move(responder)), listener_("port-43 server", [this](int fd) {
          answer(fd);
          ::close(fd);
      }) {}

Port43Server::~Port43Server() {
    {
        // This body runs before listener_ is destroyed, so a held answer returns and the
        // listener's join does not wait for it.
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    stopping_cv_.notify_all();
}

void Port43Server::stall(bool stalled) {
    std::lock_guard lock(mutex_);
    stalled_ = stalled;
}

void Port43Server::trickle(std::size_t piece_bytes, std::chrono::milliseconds delay) {
    std::lock_guard lock(mutex_);
    piece_bytes_ = piece_bytes;
    piece_delay_ = delay;
}

bool Port43Server::hold(std::chrono::milliseconds delay) {
    std::unique_lock lock(mutex_);
    return !stopping_cv_.wait_for(lock, delay, [this] { return stopping_; });
}

std::vector<std::string> Port43Server::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

void Port43Server::answer(int fd) {
    std::string request;
    char buffer[512];
    // One line, read within two seconds at most; a bulk request ("begin" ... "end") whole.
    const auto complete = [&request] {
        if (request.rfind("begin", 0) == 0) {
            return request.find("\nend\n") != std::string::npos ||
                   request.find("\nend\r\n") != std::string::npos;
        }
        return request.find('\n') != std::string::npos;
    };
    while (!complete() && request.size() < 1024 * 1024) {
        pollfd p{fd, POLLIN, 0};
        // The timeout applies to each wait for more bytes. What has arrived by then is still
        // recorded and answered.
        if (::poll(&p, 1, 2000) <= 0) break;
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0) break;
        request.append(buffer, static_cast<std::size_t>(n));
    }
    bool stalled = false;
    std::size_t piece = 0;
    std::chrono::milliseconds delay{0};
    {
        // Copied once, so a change of settings takes effect from the next connection and the lock
        // is not held while sending.
        std::lock_guard lock(mutex_);
        requests_.push_back(request);
        stalled = stalled_;
        piece = piece_bytes_;
        delay = piece_delay_;
    }
    if (stalled) {
        hold(std::chrono::minutes(10));  // until the server stops
        return;
    }
    const std::string reply = responder_(request);
    if (piece == 0) piece = reply.size();
    std::size_t sent = 0;
    while (sent < reply.size()) {
        // No wait before the first piece: 250 bytes in pieces of 100 go out as 100, 100 and 50
        // with two waits.
        if (sent != 0 && !hold(delay)) return;
        const std::size_t end = std::min(reply.size(), sent + piece);
        while (sent < end) {
            // send may take fewer bytes than asked, hence the inner loop. MSG_NOSIGNAL turns a
            // closed peer into an error instead of SIGPIPE.
            const ssize_t n = ::send(fd, reply.data() + sent, end - sent, MSG_NOSIGNAL);
            if (n <= 0) return;
            sent += static_cast<std::size_t>(n);
        }
    }
}

}  // namespace tarvelin::testing
