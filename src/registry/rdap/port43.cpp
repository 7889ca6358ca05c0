/*
 * Sends one text request over a plain TCP connection and collects the answer until the server
 * closes, the cap is reached, the deadline passes or a stop is asked. libcurl makes the connection
 * only; after that the code sends and receives through the same handle and polls the socket itself
 * whenever libcurl would block. The steps run strictly in order, and each failure returns at once
 * with an error that starts with host and port. Whatever arrived before a failed read is handed
 * over as well.
 */
#include "registry/rdap/port43.h"

#include <curl/curl.h>
#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <memory>

#include "registry/rdap/curl_setup.h"

namespace tarvelin::rdap {
namespace {

// Lets the unique_ptr close the connection on each return path. It is not called for a null
// handle.
struct EasyDeleter {
    void operator()(CURL* h) const { curl_easy_cleanup(h); }
};

// How often a wait looks at the stop flag.
constexpr int STOP_SLICE_MS = 100;

bool stop_asked(const std::atomic<bool>* stop) {
    return stop != nullptr && stop->load();
}

// Waits until the socket is ready for `events`, the deadline passes or a stop is asked.
bool wait_socket(curl_socket_t fd, short events, const Deadline& deadline,
                 const std::atomic<bool>* stop) {
    // Waits in short slices, because poll itself does not notice the stop flag. With 250 ms left
    // the slices are 100, 100 and 50 ms, so the last one does not run past the deadline.
    for (;;) {
        if (stop_asked(stop)) return false;
        const auto left = deadline.remaining();
        if (left.count() <= 0) return false;
        pollfd p{fd, events, 0};
        const int slice = static_cast<int>(std::min<long long>(left.count(), STOP_SLICE_MS));
        const int ready = ::poll(&p, 1, slice);
        // poll also returns a positive count for a socket error or a hang-up; the next send or
        // receive then reports it.
        if (ready > 0) return true;
        // A signal only interrupts the wait, and a result of 0 means that the slice ran out; both
        // go round again.
        if (ready < 0 && errno != EINTR) return false;
    }
}

// libcurl's progress callback: a non-zero return ends the connect.
int connect_progress(void* stop, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return stop_asked(static_cast<const std::atomic<bool>*>(stop)) ? 1 : 0;
}

}  // namespace

Port43Answer port43_query(const std::string& host, int port, const std::string& request,
                          const Deadline& deadline, std::size_t cap,
                          const std::atomic<bool>* stop) {
    Port43Answer answer;
    const std::string where = host + ":" + std::to_string(port);
    if (deadline.expired()) {
        answer.timed_out = true;
        answer.error = where + ": no time left";
        return answer;
    }
    ensure_curl_initialized();
    std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
    if (!easy) {
        answer.error = where + ": could not set up a connection";
        return answer;
    }
    CURL* h = easy.get();
    // The http scheme only names a TCP connection here: CONNECT_ONLY sends nothing by itself.
    const bool literal_v6 = host.find(':') != std::string::npos;
    const std::string url =
        "http://" + (literal_v6 ? "[" + host + "]" : host) + ":" + std::to_string(port) + "/";
    char errbuf[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_CONNECT_ONLY, 1L);
    curl_easy_setopt(h, CURLOPT_PROXY, "");
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(deadline.remaining().count()));
    if (stop != nullptr) {
        curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, connect_progress);
        curl_easy_setopt(h, CURLOPT_XFERINFODATA, const_cast<std::atomic<bool>*>(stop));
    }
    // With CONNECT_ONLY this returns once the connection stands, and the handle keeps it open for
    // the sends and receives below.
    CURLcode rc = curl_easy_perform(h);
    if (rc != CURLE_OK) {
        // Read from the flag itself, so a stop is told apart from other connection failures.
        answer.stopped = stop_asked(stop);
        answer.timed_out = rc == CURLE_OPERATION_TIMEDOUT;
        // errbuf holds the more detailed text but may stay empty, in which case the general text
        // for the code is used.
        answer.error = where + ": " + (errbuf[0] != '\0' ? errbuf : curl_easy_strerror(rc));
        return answer;
    }
    curl_socket_t fd = CURL_SOCKET_BAD;
    // The socket is needed for polling only; the data itself goes through libcurl.
    curl_easy_getinfo(h, CURLINFO_ACTIVESOCKET, &fd);

    std::size_t sent = 0;
    // One call may take only part of the request, so sent moves on by what was accepted and the
    // rest is offered again.
    while (sent < request.size()) {
        std::size_t n = 0;
        rc = curl_easy_send(h, request.data() + sent, request.size() - sent, &n);
        if (rc == CURLE_AGAIN) {
            if (!wait_socket(fd, POLLOUT, deadline, stop)) {
                // wait_socket returns only false, so the flag is read again to tell a stop from a
                // time-out.
                answer.stopped = stop_asked(stop);
                answer.timed_out = !answer.stopped;
                answer.error =
                    where + (answer.stopped ? ": stopped" : ": sending the query timed out");
                return answer;
            }
            continue;
        }
        if (rc != CURLE_OK) {
            answer.error = where + ": " + curl_easy_strerror(rc);
            return answer;
        }
        sent += n;
    }

    std::string text;
    char buffer[4096];
    // The cap is tested between reads, so the last read may carry the text past it by less than
    // one buffer.
    while (text.size() < cap) {
        std::size_t n = 0;
        rc = curl_easy_recv(h, buffer, sizeof buffer, &n);
        if (rc == CURLE_AGAIN) {
            if (!wait_socket(fd, POLLIN, deadline, stop)) {
                answer.stopped = stop_asked(stop);
                answer.timed_out = !answer.stopped;
                answer.error =
                    where + (answer.stopped ? ": stopped" : ": no complete answer in time");
                // The error was built first and does not use text, which can therefore be moved
                // out here.
                answer.text = std::move(text);
                return answer;
            }
            continue;
        }
        if (rc != CURLE_OK) {
            answer.error = where + ": " + curl_easy_strerror(rc);
            answer.text = std::move(text);
            return answer;
        }
        if (n == 0) break;  // the server closed: the answer is complete
        text.append(buffer, n);
    }
    if (text.size() >= cap) {
        // Cut: whatever the server would have sent next is not part of this answer.
        text.resize(cap);
        answer.cut = true;
    }
    answer.ok = true;
    answer.text = std::move(text);
    return answer;
}

}  // namespace tarvelin::rdap
