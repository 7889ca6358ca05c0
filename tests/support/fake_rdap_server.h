// A fake RDAP service on a free loopback port (cpp-httplib), over plain HTTP or over HTTPS
// with a TestCa certificate. It serves a set of canned answers by request path; any other
// path gets an RDAP 404 error object. Answers may be slow (held back until their delay passes
// or the server stops, whichever comes first), streamed in chunks without a length, or
// redirects. Every request is recorded. Thread-safe; stops and joins in the destructor.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarvelin::testing {

class TestCa;

struct CannedAnswer {
    int status = 200;
    std::string body;
    std::string content_type = "application/rdap+json";
    std::vector<std::pair<std::string, std::string>> headers;
    std::chrono::milliseconds delay{0};
    bool chunked = false;  // no Content-Length: the body arrives in pieces

    static CannedAnswer json(std::string body, int status = 200);
    // The file's bytes, read in place (throws when it cannot be read).
    static CannedAnswer file(const std::filesystem::path& path, int status = 200);
    static CannedAnswer redirect(std::string location, int status = 302);
};

struct SeenRequest {
    std::string path;
    std::string accept;
};

class FakeRdapServer {
  public:
    enum class Scheme { Http, Https };

    // Https needs the CA whose server certificate it presents.
    explicit FakeRdapServer(Scheme scheme = Scheme::Http, const TestCa* ca = nullptr);
    ~FakeRdapServer();
    FakeRdapServer(const FakeRdapServer&) = delete;
    FakeRdapServer& operator=(const FakeRdapServer&) = delete;

    // Path as the client sends it, decoded ("/arin/ip/192.0.2.1").
    void set(const std::string& path, CannedAnswer answer);

    int port() const;
    // "https://127.0.0.1:<port>" + path.
    std::string url(std::string_view path = "") const;

    std::vector<SeenRequest> requests() const;
    // Time spent inside the handlers since the start (what the server itself costs a lookup).
    std::chrono::nanoseconds handler_time() const;

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace tarvelin::testing
