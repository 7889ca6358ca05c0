/*
 * Serves prepared HTTP answers by path from a thread of its own and records what was asked. The
 * constructor binds a loopback port, starts the listening thread and waits for its accept loop; a
 * request then runs through handle(), which copies the answer under the mutex, waits out its delay
 * and fills the response. The destructor must wake held requests before it stops the server and
 * joins the thread.
 */
#include "support/fake_rdap_server.h"

#include <httplib.h>

#include <atomic>
#include <condition_variable>
#include <fstream>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "support/test_ca.h"

namespace tarvelin::testing {

CannedAnswer CannedAnswer::json(std::string body, int status) {
    CannedAnswer a;
    a.status = status;
    a.body = std::move(body);
    return a;
}

CannedAnswer CannedAnswer::file(const std::filesystem::path& path, int status) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path.string());
    // The extra parentheses round the first iterator keep this from being parsed as a function
    // declaration. Binary mode above leaves the bytes as they are on disk.
    std::string body((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return json(std::move(body), status);
}

CannedAnswer CannedAnswer::redirect(std::string location, int status) {
    CannedAnswer a;
    a.status = status;
    a.content_type = "text/plain";
    a.headers.emplace_back("Location", std::move(location));
    return a;
}

struct FakeRdapServer::Impl {
    Scheme scheme;
    std::unique_ptr<httplib::Server> server;
    std::thread thread;
    int port = 0;

    // Guards stopping, answers and seen, which handler threads share with the test's thread;
    // handler_ns is atomic because it is added to outside the lock.
    mutable std::mutex mutex;
    std::condition_variable stopping_cv;
    bool stopping = false;
    std::map<std::string, CannedAnswer> answers;
    std::vector<SeenRequest> seen;
    std::atomic<long long> handler_ns{0};

    void handle(const httplib::Request& req, httplib::Response& res) {
        const auto started = std::chrono::steady_clock::now();
        CannedAnswer answer;
        {
            std::unique_lock lock(mutex);
            // Recorded before the delay, so requests() already shows a request that is still held
            // back.
            seen.push_back({req.path, req.get_header_value("Accept")});
            const auto it = answers.find(req.path);
            if (it != answers.end()) {
                answer = it->second;
            } else {
                answer = CannedAnswer::json(
                    R"({"errorCode":404,"title":"Not Found","description":["no such object"]})",
                    404);
            }
            // wait_for gives up the mutex while it waits, so other requests and set() go on. A
            // later set() for this path does not change the copy in answer.
            if (answer.delay.count() > 0) {
                // Held back, but released at once when the server stops.
                stopping_cv.wait_for(lock, answer.delay, [this] { return stopping; });
            }
        }
        res.status = answer.status;
        for (const auto& [name, value] : answer.headers) res.set_header(name, value);
        if (answer.chunked) {
            // The library calls the provider after handle() has returned, so the lambda shares
            // ownership of the body to keep it alive.
            auto body = std::make_shared<std::string>(std::move(answer.body));
            res.set_chunked_content_provider(
                answer.content_type, [body](std::size_t offset, httplib::DataSink& sink) {
                    constexpr std::size_t PIECE = 64 * 1024;
                    if (offset >= body->size()) {
                        sink.done();
                        return true;
                    }
                    // A body of 150000 bytes goes out as 65536, 65536 and 18928 bytes; the call at
                    // offset 150000 then ends the stream.
                    const std::size_t n = std::min(PIECE, body->size() - offset);
                    return sink.write(body->data() + offset, n);
                });
        } else {
            res.set_content(answer.body, answer.content_type);
        }
        // Includes the delay and the wait for the mutex, but not the later streaming of a chunked
        // body. Parallel requests add up, so the sum can exceed the elapsed time.
        handler_ns += std::chrono::duration_cast<std::chrono::nanoseconds>(
                          std::chrono::steady_clock::now() - started)
                          .count();
    }
};

FakeRdapServer::FakeRdapServer(Scheme scheme, const TestCa* ca) : impl_(std::make_unique<Impl>()) {
    impl_->scheme = scheme;
    if (scheme == Scheme::Https) {
        if (ca == nullptr) throw std::runtime_error("an HTTPS fake server needs a TestCa");
        impl_->server = std::make_unique<httplib::SSLServer>(ca->server_cert_file().c_str(),
                                                             ca->server_key_file().c_str());
    } else {
        impl_->server = std::make_unique<httplib::Server>();
    }
    if (!impl_->server->is_valid()) throw std::runtime_error("fake RDAP server set-up failed");
    // Without it Nagle's algorithm holds back the answer's second write for the peer's
    // delayed ACK, some 40 ms that would count as the client's time in measurements.
    impl_->server->set_tcp_nodelay(true);
    Impl* impl = impl_.get();
    impl_->server->Get(".*", [impl](const httplib::Request& req, httplib::Response& res) {
        impl->handle(req, res);
    });
    // Binding comes before the thread, so the port is known, and fixed, by the time handlers and
    // url() need it.
    impl_->port = impl_->server->bind_to_any_port("127.0.0.1");
    if (impl_->port <= 0) throw std::runtime_error("fake RDAP server could not bind");
    impl_->thread = std::thread([impl] { impl->server->listen_after_bind(); });
    // The socket already listens; wait (bounded) until the accept loop runs too.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!impl_->server->is_running() && std::chrono::steady_clock::now() < until) {
        std::this_thread::yield();
    }
}

FakeRdapServer::~FakeRdapServer() {
    {
        // Set under the mutex, so that a handler cannot test the flag, miss the notify and sleep
        // out its delay, which would hold up the join.
        std::lock_guard lock(impl_->mutex);
        impl_->stopping = true;
    }
    impl_->stopping_cv.notify_all();
    impl_->server->stop();
    if (impl_->thread.joinable()) impl_->thread.join();
}

void FakeRdapServer::set(const std::string& path, CannedAnswer answer) {
    std::lock_guard lock(impl_->mutex);
    impl_->answers[path] = std::move(answer);
}

int FakeRdapServer::port() const {
    return impl_->port;
}

std::string FakeRdapServer::url(std::string_view path) const {
    const char* scheme = impl_->scheme == Scheme::Https ? "https" : "http";
    return std::string(scheme) + "://127.0.0.1:" + std::to_string(impl_->port) + std::string(path);
}

std::vector<SeenRequest> FakeRdapServer::requests() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->seen;
}

std::chrono::nanoseconds FakeRdapServer::handler_time() const {
    return std::chrono::nanoseconds(impl_->handler_ns.load());
}

}  // namespace tarvelin::testing
