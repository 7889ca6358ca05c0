#include "support/port43_server.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <utility>

namespace tarvelin::testing {

Port43Server::Port43Server(Responder responder)
    : responder_(std::move(responder)), listener_("port-43 server", [this](int fd) {
          answer(fd);
          ::close(fd);
      }) {}

Port43Server::~Port43Server() = default;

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
        if (::poll(&p, 1, 2000) <= 0) break;
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0) break;
        request.append(buffer, static_cast<std::size_t>(n));
    }
    {
        std::lock_guard lock(mutex_);
        requests_.push_back(request);
    }
    const std::string reply = responder_(request);
    std::size_t sent = 0;
    while (sent < reply.size()) {
        const ssize_t n = ::send(fd, reply.data() + sent, reply.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) break;
        sent += static_cast<std::size_t>(n);
    }
}

}  // namespace tarvelin::testing
