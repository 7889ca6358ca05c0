/*
 * Sends TXT queries through a c-ares channel and drives them with its own poll loop, so that each
 * call blocks until an answer, a stop or a time limit. The constructor sets up the channel,
 * query() starts a request and feeds socket events to c-ares, and c-ares calls on_answer, which
 * fills the QueryState that query() then turns into a TxtAnswer. Two clocks apply: the lookup's
 * deadline ends a query as TimedOut, the resolver's own phase cap as Unreachable, which lets a
 * caller go on to another route.
 */
#include "registry/rdap/dns_txt.h"

#include <ares.h>
#include <arpa/nameser.h>
#include <poll.h>

#include <algorithm>
#include <mutex>

namespace tarvelin::rdap {
namespace {

// The first try waits this long and c-ares doubles the wait for each further try (1, 2 and
// 4 s): a lost datagram is asked again soon, and a silent server is given up after 7 s, which
// leaves most of the lookup's 20 s for the port-43 fallback and the registry.
constexpr int TRY_TIMEOUT_MS = 1000;
constexpr int TRIES = 3;

// c-ares wants its library set-up before any channel exists, and resolvers may be built on several
// threads at once.
void init_library_once() {
    static std::once_flag once;
    std::call_once(once, [] { ares_library_init(ARES_LIB_INIT_ALL); });
}

// Lives on the stack of query() while c-ares holds a pointer to it, so query() may return only
// after the callback has run.
struct QueryState {
    bool done = false;
    int status = ARES_SUCCESS;
    std::vector<std::string> texts;
};

void on_answer(void* arg, int status, int /*timeouts*/, unsigned char* abuf, int alen) {
    auto* state = static_cast<QueryState*>(arg);
    state->done = true;
    state->status = status;
    if (status != ARES_SUCCESS || abuf == nullptr) return;
    ares_txt_ext* reply = nullptr;
    const int parsed = ares_parse_txt_reply_ext(abuf, alen, &reply);
    if (parsed != ARES_SUCCESS) {
        // A reply that arrived but cannot be used takes the parser's code, so one without TXT data
        // ends as NoRecord by way of ARES_ENODATA.
        state->status = parsed;
        return;
    }
    for (const ares_txt_ext* t = reply; t != nullptr; t = t->next) {
        const std::string piece(reinterpret_cast<const char*>(t->txt), t->length);
        // One TXT record may consist of several strings of up to 255 bytes. record_start marks the
        // first of them; the others are appended, so "abc" and "def" of one record give "abcdef".
        if (t->record_start || state->texts.empty()) {
            state->texts.push_back(piece);
        } else {
            state->texts.back() += piece;
        }
    }
    ares_free_data(reply);
}

}  // namespace

struct TxtResolver::Channel {
    ares_channel handle = nullptr;
    ~Channel() {
        if (handle != nullptr) ares_destroy(handle);
    }
};

// Does not throw on a failed set-up: _channel stays null and query() hands out _setup_error. The
// phase cap starts running here, not at the first query. The deadline is kept by reference and
// must outlive the resolver.
TxtResolver::TxtResolver(const std::string& server, const Deadline& deadline,
                         std::chrono::milliseconds phase_cap)
    : _deadline(deadline), _phase(phase_cap) {
    init_library_once();
    ares_options options{};
    options.timeout = TRY_TIMEOUT_MS;
    options.tries = TRIES;
    const int mask = ARES_OPT_TIMEOUTMS | ARES_OPT_TRIES;
    auto channel = std::make_unique<Channel>();
    int rc = ares_init_options(&channel->handle, &options, mask);
    if (rc != ARES_SUCCESS) {
        channel->handle = nullptr;
        _setup_error = std::string("resolver set-up failed: ") + ares_strerror(rc);
        return;
    }
    if (!server.empty()) {
        rc = ares_set_servers_ports_csv(channel->handle, server.c_str());
        if (rc != ARES_SUCCESS) {
            _setup_error = "bad DNS server '" + server + "': " + ares_strerror(rc);
            return;
        }
    }
    // Handed over only when fully configured; on the earlier returns the local Channel frees its
    // handle itself.
    _channel = std::move(channel);
}

// Defined here because the unique_ptr needs the complete Channel to destroy it, and the header
// only declares that type.
TxtResolver::~TxtResolver() = default;

std::string TxtResolver::phase_text() const {
    return "no answer within the DNS time cap of " + duration_text(_phase.limit());
}

TxtAnswer TxtResolver::query(const std::string& name) {
    TxtAnswer answer;
    if (!_channel) {
        answer.error = _setup_error;
        return answer;
    }
    // Tested before the phase cap, so that when both have run out the caller sees TimedOut and
    // starts no fallback.
    if (_deadline.expired() || (_stop != nullptr && _stop->load())) {
        answer.status = TxtAnswer::Status::TimedOut;
        return answer;
    }
    if (_phase.expired()) {
        answer.error = phase_text();
        return answer;
    }
    QueryState state;
    ares_channel ch = _channel->handle;
    // c-ares may run the callback before this returns, in which case the loop below is never
    // entered.
    ares_query(ch, name.c_str(), ns_c_in, ns_t_txt, on_answer, &state);
    bool timed_out = false;
    bool out_of_phase = false;
    while (!state.done) {
        if (_deadline.expired() || (_stop != nullptr && _stop->load())) {
            timed_out = true;
            ares_cancel(ch);  // runs the callback with ARES_ECANCELLED
            break;
        }
        if (_phase.expired()) {
            out_of_phase = true;
            ares_cancel(ch);
            break;
        }
        ares_socket_t sockets[ARES_GETSOCK_MAXNUM];
        const int bits = ares_getsock(ch, sockets, ARES_GETSOCK_MAXNUM);
        pollfd fds[ARES_GETSOCK_MAXNUM];
        nfds_t count = 0;
        for (int i = 0; i < ARES_GETSOCK_MAXNUM; ++i) {
            short events = 0;
            if (ARES_GETSOCK_READABLE(bits, i)) events |= POLLIN;
            if (ARES_GETSOCK_WRITABLE(bits, i)) events |= POLLOUT;
            if (events == 0) continue;
            fds[count++] = pollfd{sockets[i], events, 0};
        }
        // Slices of a tenth of a second at most, so that a stop is seen soon.
        const auto left =
            std::min({_deadline.remaining(), _phase.remaining(), std::chrono::milliseconds(100)});
        timeval max_wait{static_cast<time_t>(left.count() / 1000),
                         static_cast<suseconds_t>((left.count() % 1000) * 1000)};
        timeval wait{};
        // Gives the shorter of our slice and the time until c-ares' next retry is due.
        const timeval* chosen = ares_timeout(ch, &max_wait, &wait);
        const int wait_ms = static_cast<int>(chosen->tv_sec * 1000 + chosen->tv_usec / 1000);
        // At least 1 ms: a wait of 0, as from 900 microseconds cut to whole milliseconds, would
        // make the loop spin.
        const int ready = ::poll(fds, count, std::max(wait_ms, 1));
        if (ready <= 0) {
            ares_process_fd(ch, ARES_SOCKET_BAD, ARES_SOCKET_BAD);  // lets c-ares time out tries
            continue;
        }
        for (nfds_t i = 0; i < count; ++i) {
            // Errors and hang-ups are passed on as readable, so that c-ares reads the socket and
            // finds the failure itself.
            const bool readable = (fds[i].revents & (POLLIN | POLLERR | POLLHUP)) != 0;
            const bool writable = (fds[i].revents & POLLOUT) != 0;
            if (!readable && !writable) continue;
            ares_process_fd(ch, readable ? fds[i].fd : ARES_SOCKET_BAD,
                            writable ? fds[i].fd : ARES_SOCKET_BAD);
        }
    }
    // Both flags are looked at before state.status, which after a cancel holds ARES_ECANCELLED and
    // would be reported as a server failure.
    if (timed_out) {
        answer.status = TxtAnswer::Status::TimedOut;
        return answer;
    }
    if (out_of_phase) {
        answer.error = phase_text();  // Unreachable: the caller's fallback takes over
        return answer;
    }
    switch (state.status) {
        case ARES_SUCCESS:
            answer.status =
                state.texts.empty() ? TxtAnswer::Status::NoRecord : TxtAnswer::Status::Found;
            answer.texts = std::move(state.texts);
            break;
        case ARES_ENOTFOUND:
        case ARES_ENODATA:
            answer.status = TxtAnswer::Status::NoRecord;
            break;
        // Refusals, server failures and tries that all went unanswered end here, as reasons to use
        // another route rather than as proof that no record exists.
        default:
            answer.status = TxtAnswer::Status::Unreachable;
            answer.error = ares_strerror(state.status);
            break;
    }
    return answer;
}

}  // namespace tarvelin::rdap
