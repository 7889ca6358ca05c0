// HTTPS GETs for the RDAP client over libcurl, one handle per lookup so that the query and the
// entity fetches share connections. Redirects are followed here, hop by hop, so that every hop
// is kept as an attempt and checked: at most max_redirects, to https only (plain http only
// when the options allow it for loopback tests). Certificates are always verified (against
// the options' CA file when one is given). Bodies stop at the options' cap. Everything runs
// within the lookup's deadline. Not thread-safe; touches the network.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "registry/rdap/deadline.h"
#include "registry/rdap/http_attempt.h"
#include "registry/registry_options.h"

namespace tarvelin::rdap {

struct HttpResponse {
    enum class Outcome {
        Answered,         // status, body and headers are set
        TimedOut,         // the deadline passed
        TooLarge,         // the body passed the cap
        RedirectRefused,  // a redirect to a scheme other than https
        TooManyRedirects,
        Failed,  // connection, TLS or protocol failure; error says which
    };
    Outcome outcome = Outcome::Failed;
    long status = 0;
    std::string url;  // the URL that gave this answer (after redirects)
    std::string body;
    std::optional<std::string> retry_after;
    std::string error;
};

class HttpClient {
  public:
    HttpClient(const RegistryOptions& options, const Deadline& deadline);
    ~HttpClient();
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    // GET with `Accept: application/rdap+json`, redirects followed; every hop is appended
    // to attempts().
    HttpResponse get(const std::string& url);

    const std::vector<HttpAttempt>& attempts() const { return _attempts; }

    // A client kept across lookups: the next requests run within `deadline` (which must
    // outlive them) and the attempts so far are forgotten. The connection stays open.
    void start_lookup(const Deadline& deadline) {
        _deadline = &deadline;
        _attempts.clear();
        _paced = std::chrono::milliseconds(0);
    }

    // True for https, and for http when the options allow plain http.
    bool scheme_allowed(const std::string& url) const;

    // `stop` (may be null) ends a request in flight within a tenth of a second (Failed,
    // "stopped").
    void set_stop(const std::atomic<bool>* stop) { _stop = stop; }

    // Called before each redirect hop with its URL, so that the caller may pace the hop by the
    // service that serves it; false ends the request (Failed, "stopped"). The time spent
    // waiting there is not taken from the request's deadline.
    void set_hop_gate(std::function<bool(const std::string& url)> gate) {
        _hop_gate = std::move(gate);
    }

  private:
    HttpResponse get_once(const std::string& url, std::string& redirect_to);

    struct Handle;
    std::unique_ptr<Handle> _handle;
    const RegistryOptions& _options;
    const Deadline* _deadline;
    std::vector<HttpAttempt> _attempts;
    const std::atomic<bool>* _stop = nullptr;
    std::function<bool(const std::string& url)> _hop_gate;
    std::chrono::milliseconds _paced{0};  // spent waiting for the gate in this lookup
};

// "GET <url> -> HTTP 404 in 3 ms; GET ..." for failure texts.
std::string attempts_text(const std::vector<HttpAttempt>& attempts);

}  // namespace tarvelin::rdap
