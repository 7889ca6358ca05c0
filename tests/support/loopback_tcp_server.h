// The listening side that the small TCP test servers share: a socket on a free loopback port
// and one thread that accepts connections one at a time and hands each to the handler, which
// owns the descriptor from then on (and closes it). The destructor wakes the thread, joins it
// and closes the socket. Construct it as the last member of its owner, so that whatever the
// handler reads is there before the first connection and still there until the thread ends.
#pragma once

#include <functional>
#include <string>
#include <thread>

namespace tarvelin::testing {

class LoopbackTcpServer {
  public:
    using Handler = std::function<void(int fd)>;

    // `name` goes into the exception when the socket cannot be set up.
    LoopbackTcpServer(const std::string& name, Handler handler);
    ~LoopbackTcpServer();
    LoopbackTcpServer(const LoopbackTcpServer&) = delete;
    LoopbackTcpServer& operator=(const LoopbackTcpServer&) = delete;

    int port() const { return port_; }

  private:
    void serve();

    Handler handler_;
    int listen_fd_ = -1;
    int wake_pipe_[2] = {-1, -1};
    int port_ = 0;
    std::thread thread_;
};

}  // namespace tarvelin::testing
