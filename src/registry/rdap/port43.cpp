#include "registry/rdap/port43.h"

#include <curl/curl.h>
#include <poll.h>

#include <memory>

#include "registry/rdap/curl_setup.h"

namespace tarvelin::rdap {
namespace {

struct EasyDeleter {
    void operator()(CURL* h) const { curl_easy_cleanup(h); }
};

// Waits until the socket is ready for `events` or the deadline passes.
bool wait_socket(curl_socket_t fd, short events, const Deadline& deadline) {
    pollfd p{fd, events, 0};
    const auto left = deadline.remaining();
    if (left.count() <= 0) return false;
    return ::poll(&p, 1, static_cast<int>(left.count())) > 0;
}

}  // namespace

Port43Answer port43_query(const std::string& host, int port, const std::string& request,
                          const Deadline& deadline, std::size_t cap) {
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
    CURLcode rc = curl_easy_perform(h);
    if (rc != CURLE_OK) {
        answer.timed_out = rc == CURLE_OPERATION_TIMEDOUT;
        answer.error = where + ": " + (errbuf[0] != '\0' ? errbuf : curl_easy_strerror(rc));
        return answer;
    }
    curl_socket_t fd = CURL_SOCKET_BAD;
    curl_easy_getinfo(h, CURLINFO_ACTIVESOCKET, &fd);

    std::size_t sent = 0;
    while (sent < request.size()) {
        std::size_t n = 0;
        rc = curl_easy_send(h, request.data() + sent, request.size() - sent, &n);
        if (rc == CURLE_AGAIN) {
            if (!wait_socket(fd, POLLOUT, deadline)) {
                answer.timed_out = deadline.expired();
                answer.error = where + ": sending the query timed out";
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
    while (text.size() < cap) {
        std::size_t n = 0;
        rc = curl_easy_recv(h, buffer, sizeof buffer, &n);
        if (rc == CURLE_AGAIN) {
            if (!wait_socket(fd, POLLIN, deadline)) {
                answer.timed_out = deadline.expired();
                answer.error = where + ": no answer in time";
                return answer;
            }
            continue;
        }
        if (rc != CURLE_OK) {
            answer.error = where + ": " + curl_easy_strerror(rc);
            return answer;
        }
        if (n == 0) break;  // the server closed: the answer is complete
        text.append(buffer, n);
    }
    if (text.size() > cap) text.resize(cap);
    answer.ok = true;
    answer.text = std::move(text);
    return answer;
}

}  // namespace tarvelin::rdap
