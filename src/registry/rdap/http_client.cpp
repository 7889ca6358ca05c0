/*
 * Runs one HTTP GET at a time through a reused libcurl handle and follows redirects itself rather
 * than leaving them to libcurl. The public call loops over hops: it checks the scheme, performs
 * one exchange, then either returns the answer or takes the redirect target, waits at the gate if
 * one is set, and goes round again. Each exchange derives its time limit from the shared deadline
 * plus the time spent waiting at the gate, and leaves one entry in the list of attempts. That list
 * and the waiting time build up until the next lookup is started.
 */
#include "registry/rdap/http_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>

#include "common/app_info.h"
#include "common/ascii.h"
#include "common/timestamps.h"
#include "registry/rdap/curl_setup.h"

namespace tarvelin::rdap {
namespace {

// Passed to write_body as its user pointer. over_cap records why a transfer was broken off,
// because libcurl reports only a general write error.
struct BodySink {
    std::string* body;
    std::size_t cap;
    bool over_cap = false;
};

std::size_t write_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto* sink = static_cast<BodySink*>(user);
    const std::size_t n = size * count;
    // The test runs before the append, so the body never grows past the cap. With a cap of 100 and
    // 90 bytes held, a chunk of 20 is refused whole, while a chunk of 10 fills the body exactly
    // and is accepted.
    if (sink->body->size() + n > sink->cap) {
        sink->over_cap = true;
        return 0;  // makes libcurl stop with CURLE_WRITE_ERROR
    }
    sink->body->append(data, n);
    return n;
}

std::string lower_prefix(const std::string& url, std::size_t n) {
    return ascii_lower(std::string_view(url).substr(0, n));
}

// libcurl's progress callback: a non-zero return ends the transfer.
int transfer_progress(void* stop, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    // The pointer comes back from libcurl as void*, so it must be the same atomic flag that was
    // given as CURLOPT_XFERINFODATA.
    const auto* flag = static_cast<const std::atomic<bool>*>(stop);
    return flag != nullptr && flag->load() ? 1 : 0;
}

// Other 3xx codes, such as 304, are not followed and go back to the caller as ordinary answers.
bool is_redirect(long status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

}  // namespace

// Owns both libcurl objects. libcurl does not copy the header list, so the list has to live as
// long as requests use it; one list serves all requests of this client.
struct HttpClient::Handle {
    CURL* easy = nullptr;
    curl_slist* headers = nullptr;
    ~Handle() {
        // The easy handle goes first because it may still refer to the list.
        if (easy != nullptr) curl_easy_cleanup(easy);
        if (headers != nullptr) curl_slist_free_all(headers);
    }
};

// Only references to the options and the deadline are kept, so both must outlive their use here. A
// failed allocation of the handle or the list is not reported by the constructor; get_once finds
// the null pointer and returns a failure.
HttpClient::HttpClient(const RegistryOptions& options, const Deadline& deadline)
    : _handle(std::make_unique<Handle>()), _options(options), _deadline(&deadline) {
    ensure_curl_initialized();
    _handle->easy = curl_easy_init();
    _handle->headers = curl_slist_append(nullptr, "Accept: application/rdap+json");
}

// Defined here, where Handle is a complete type, as the unique_ptr needs that to destroy it.
HttpClient::~HttpClient() = default;

bool HttpClient::scheme_allowed(const std::string& url) const {
    if (lower_prefix(url, 8) == "https://") return true;
    return _options.allow_plain_http && lower_prefix(url, 7) == "http://";
}

HttpResponse HttpClient::get(const std::string& url) {
    std::string current = url;
    // hops counts the redirects already followed. With max_redirects at 3, up to four requests go
    // out, and a redirect in the fourth answer ends the call as TooManyRedirects.
    for (int hops = 0;; ++hops) {
        // Checked at the top of the loop, so the caller's own URL and every redirect target pass
        // the same test before a request is made. A refused URL leaves no attempt, since nothing
        // was sent.
        if (!scheme_allowed(current)) {
            HttpResponse refused;
            refused.outcome = HttpResponse::Outcome::RedirectRefused;
            refused.url = current;
            refused.error = "refused to follow a redirect to " + current + " (only https)";
            if (hops == 0) refused.error = "refused to query " + current + " (only https)";
            return refused;
        }
        std::string next;
        HttpResponse response = get_once(current, next);
        if (response.outcome != HttpResponse::Outcome::Answered || !is_redirect(response.status)) {
            return response;
        }
        if (next.empty()) {
            response.outcome = HttpResponse::Outcome::Failed;
            response.error = "HTTP " + std::to_string(response.status) + " without a Location";
            return response;
        }
        if (hops >= _options.max_redirects) {
            response.outcome = HttpResponse::Outcome::TooManyRedirects;
            response.error = "more than " + std::to_string(_options.max_redirects) + " redirects";
            return response;
        }
        current = next;
        // The wait is measured and added to _paced, from which get_once extends the time limit of
        // the requests that follow in this lookup.
        const auto gate_started = Deadline::Clock::now();
        const bool go_on = !_hop_gate || _hop_gate(current);
        _paced += std::chrono::duration_cast<std::chrono::milliseconds>(Deadline::Clock::now() -
                                                                        gate_started);
        if (!go_on) {
            HttpResponse stopped;
            stopped.outcome = HttpResponse::Outcome::Failed;
            stopped.url = current;
            stopped.error = "stopped";
            return stopped;
        }
    }
}

// Performs one exchange without following a redirect. redirect_to is filled only when libcurl has
// a target to give; otherwise it keeps the empty string that get passed in. Every return path
// first adds an attempt.
HttpResponse HttpClient::get_once(const std::string& url, std::string& redirect_to) {
    HttpResponse response;
    response.url = url;
    HttpAttempt attempt;
    attempt.url = url;
    CURL* h = _handle->easy;
    if (h == nullptr || _handle->headers == nullptr) {
        response.error = "could not set up an HTTP request";
        attempt.error = response.error;
        _attempts.push_back(attempt);
        return response;
    }
    // The time a redirect waited for its registry's pace is given back to this request.
    const auto left = _paced.count() > 0
                          ? std::min(_deadline->remaining() + _paced, _deadline->limit())
                          : _deadline->remaining();
    // This must come before the time-out options are set, because libcurl reads a time-out of 0 as
    // no limit at all.
    if (left.count() <= 0) {
        response.outcome = HttpResponse::Outcome::TimedOut;
        response.error = "no time left for the request";
        attempt.error = response.error;
        _attempts.push_back(attempt);
        return response;
    }

    char errbuf[CURL_ERROR_SIZE] = {};
    // libcurl keeps the addresses of sink and errbuf, not copies, so both must stay alive through
    // curl_easy_perform.
    BodySink sink{&response.body, _options.body_cap};
    const std::string user_agent = std::string(APP_TITLE) + "/" + APP_VERSION;
    const char* protocols = _options.allow_plain_http ? "http,https" : "https";
    curl_easy_reset(h);  // keeps the connection cache, forgets the options of the last hop
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, _handle->headers);
    curl_easy_setopt(h, CURLOPT_USERAGENT, user_agent.c_str());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, protocols);
    // Redirects stay with get, which checks and records each hop.
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    // No CURLOPT_PROXY: libcurl then takes the proxy from the environment as curl's own tool
    // does (http_proxy in lower case only, https_proxy / HTTPS_PROXY, all_proxy / ALL_PROXY,
    // no_proxy / NO_PROXY), so that users behind a required proxy reach the registries.
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!_options.ca_file.empty()) curl_easy_setopt(h, CURLOPT_CAINFO, _options.ca_file.c_str());
    curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "");  // the cap applies to decoded bytes
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(left.count()));
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(left.count()));
    // Lets libcurl refuse an answer whose announced length is above the cap; write_body catches
    // one that turns out longer as it arrives.
    curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(_options.body_cap));
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, write_body);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
    // Set again for each request, because the reset above also clears the progress callback.
    if (_stop != nullptr) {
        curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, transfer_progress);
        curl_easy_setopt(h, CURLOPT_XFERINFODATA, const_cast<std::atomic<bool>*>(_stop));
    }

    const auto started = Deadline::Clock::now();
    const CURLcode rc = curl_easy_perform(h);
    attempt.elapsed_ms = static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Deadline::Clock::now() - started)
            .count());
    // Read before rc is examined, so that an exchange broken off after the headers still reports
    // its status. It stays 0 when no response came.
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &response.status);
    attempt.status = response.status;

    if (rc == CURLE_OK) {
        response.outcome = HttpResponse::Outcome::Answered;
        curl_header* header = nullptr;
        // Index 0 takes the first such header, and -1 selects the last request made on the handle.
        if (curl_easy_header(h, "Retry-After", 0, CURLH_HEADER, -1, &header) == CURLHE_OK &&
            header != nullptr && header->value != nullptr) {
            // The header is the server's text: printable ASCII only, and short.
            std::string value;
            for (const char* c = header->value; *c != '\0' && value.size() < 64; ++c) {
                // Bytes from 0x80 up fail this test whether char is signed (they are negative) or
                // unsigned (they are above 0x7F).
                if (*c >= 0x20 && *c < 0x7F) value += *c;
            }
            response.retry_after = value;
        }
        char* location = nullptr;
        if (curl_easy_getinfo(h, CURLINFO_REDIRECT_URL, &location) == CURLE_OK &&
            location != nullptr) {
            // libcurl gives the target as an absolute URL and owns the string, so it is copied
            // before the handle is used again.
            redirect_to = location;
        }
    } else if (sink.over_cap || rc == CURLE_FILESIZE_EXCEEDED) {
        response.outcome = HttpResponse::Outcome::TooLarge;
        // A partial body is dropped here and in the failure branches below, so a caller sees a
        // body only with an answer.
        response.body.clear();
        response.error = "answer larger than the cap";
    } else if (rc == CURLE_ABORTED_BY_CALLBACK) {
        response.outcome = HttpResponse::Outcome::Failed;
        response.body.clear();
        response.error = "stopped";
    } else if (rc == CURLE_OPERATION_TIMEDOUT) {
        response.outcome = HttpResponse::Outcome::TimedOut;
        response.body.clear();
        response.error = "no complete answer in time";
    } else {
        response.outcome = HttpResponse::Outcome::Failed;
        response.body.clear();
        response.error = errbuf[0] != '\0' ? errbuf : curl_easy_strerror(rc);
    }
    // A redirect or an HTTP error status counts as answered, so its attempt has a status and no
    // error text.
    if (response.outcome != HttpResponse::Outcome::Answered) attempt.error = response.error;
    attempt.fetched_at = now_utc_iso();
    if (_options.keep_answer_bodies) attempt.body = response.body;
    _attempts.push_back(std::move(attempt));
    return response;
}

// Each attempt shows its error when it has one and its status otherwise, so an oversized answer
// reads as the error even though a status arrived.
std::string attempts_text(const std::vector<HttpAttempt>& attempts) {
    std::string out;
    for (const HttpAttempt& a : attempts) {
        if (!out.empty()) out += "; ";
        out += "GET " + a.url + " -> ";
        out += a.error.empty() ? "HTTP " + std::to_string(a.status) : a.error;
        out += " in " + std::to_string(a.elapsed_ms) + " ms";
    }
    return out;
}

}  // namespace tarvelin::rdap
