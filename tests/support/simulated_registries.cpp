/*
 * Imitates several registries behind one HTTP port, told apart by the first path segment, plus a
 * bulk whois service fed from the same list of networks. handle() counts a request, settles its
 * fate under the mutex from that registry's script and rate limit, waits out the simulated delays
 * and only then builds the answer. Tests steer it through set() and delay_address() and read the
 * counters back. The network list is fixed before the threads start and is read without the lock.
 */
#include "support/simulated_registries.h"

#include <httplib.h>

#include <condition_variable>
#include <ctime>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "common/address.h"
#include "registry/bulk_lookup.h"
#include "registry/rdap/ip_range.h"
#include "support/dnsmasq.h"

namespace tarvelin::testing {
namespace {

using Clock = std::chrono::steady_clock;

IpAddress last_address(const std::string& cidr) {
    const auto slash = cidr.find('/');
    IpAddress a = *parse_ip_address(cidr.substr(0, slash));
    const int length = std::stoi(cidr.substr(slash + 1));
    const int bits = a.v4 ? 32 : 128;
    for (int bit = length; bit < bits; ++bit) {
        a.bytes[static_cast<std::size_t>(bit / 8)] |= static_cast<std::uint8_t>(0x80 >> (bit % 8));
    }
    return a;
}

// The date form of Retry-After, which HTTP wants in GMT. gmtime_r writes to a local tm, because
// handlers run in parallel.
std::string http_date(std::chrono::system_clock::time_point when) {
    const std::time_t t = std::chrono::system_clock::to_time_t(when);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buffer[64];
    std::strftime(buffer, sizeof buffer, "%a, %d %b %Y %H:%M:%S GMT", &tm);
    return buffer;
}

}  // namespace

struct SimulatedRegistries::Impl {
    std::vector<SimulatedNetwork> networks;
    httplib::Server server;
    std::thread thread;
    int port = 0;

    // Guards stopping, states and address_delays; the condition variable waits on it too.
    mutable std::mutex mutex;
    std::condition_variable stopping_cv;
    bool stopping = false;
    struct State {
        RegistryBehaviour behaviour;
        std::size_t requests = 0;
        std::size_t refused = 0;
        // Fractional, so that refills between closely spaced requests are not lost to rounding.
        double tokens = 0;
        Clock::time_point refilled{};
        bool started = false;
    };
    std::map<std::string, State> states;
    std::map<std::string, std::chrono::milliseconds> address_delays;

    // The first match wins, so a narrower network has to stand before a wider one that contains
    // it. The pointer stays valid because the list does not change once the server runs.
    const SimulatedNetwork* network_of(const IpAddress& address) const {
        for (const auto& n : networks) {
            if (rdap::cidr_contains(n.cidr, address)) return &n;
        }
        return nullptr;
    }

    // True when the request is refused by the registry's limit or script.
    bool refuse(State& s) {
        // Call with the mutex held and the request already counted in s.requests. With drop_first
        // 1, unavailable_first 2 and refuse_first 3, request 1 is dropped, 2 and 3 get a 503, 4 to
        // 6 are refused here, and from 7 on the rate limit decides. Scripted refusals use no
        // token.
        const RegistryBehaviour& b = s.behaviour;
        // The script: first the dropped connections, then the 503s, then the refusals.
        const std::size_t scripted = static_cast<std::size_t>(b.drop_first + b.unavailable_first);
        if (s.requests > scripted &&
            s.requests <= scripted + static_cast<std::size_t>(b.refuse_first)) {
            return true;
        }
        if (b.limit_per_second <= 0) return false;
        const auto now = Clock::now();
        // The bucket starts full at the first request that reaches the limit, not when the
        // behaviour is set.
        if (!s.started) {
            s.started = true;
            s.tokens = b.burst;
            s.refilled = now;
        }
        // A token bucket: 0.4 tokens left, half a second gone and 2 per second give 1.4, so this
        // request passes and 0.4 remain. The cap at burst keeps a long pause from saving up more.
        // A refused request takes nothing, and its fraction goes on growing.
        s.tokens =
            std::min(b.burst, s.tokens + std::chrono::duration<double>(now - s.refilled).count() *
                                             b.limit_per_second);
        s.refilled = now;
        if (s.tokens < 1.0) return true;
        s.tokens -= 1.0;
        return false;
    }

    void handle(const httplib::Request& req, httplib::Response& res) {
        const auto slash = req.path.find('/', 1);
        const std::string registry = req.path.substr(1, slash == std::string::npos ? 0 : slash - 1);
        const std::string rest = slash == std::string::npos ? "" : req.path.substr(slash);
        RegistryBehaviour b;
        bool refused = false;
        bool dropped = false;
        bool unavailable = false;
        std::string redirected_from;  // the registry that sent this request here, if any
        const auto address = rest.rfind("/ip/", 0) == 0 ? parse_ip_address(rest.substr(4))
                                                        : std::optional<IpAddress>();
        {
            std::unique_lock lock(mutex);
            // Creates the state on first use. The reference survives the waits below, although
            // they release the mutex, because inserting into a map does not move its elements.
            State& s = states[registry];
            ++s.requests;
            // A copy, so a set() during the wait does not alter how this request is answered.
            b = s.behaviour;
            // Counted, but it takes no token; the wait ends after 30 seconds or when the server
            // stops.
            if (b.silent) {
                stopping_cv.wait_for(lock, std::chrono::seconds(30), [this] { return stopping; });
                return;
            }
            dropped = s.requests <= static_cast<std::size_t>(b.drop_first);
            unavailable = !dropped && s.requests <= static_cast<std::size_t>(b.drop_first +
                                                                             b.unavailable_first);
            // refuse() stands last in the chain because it spends a token: a request that is
            // dropped, unavailable, failing or redirected must not use up the limit. The limit is
            // also charged on arrival, before the wait.
            refused =
                !dropped && !unavailable && !b.server_error && b.redirect_to.empty() && refuse(s);
            if (refused) ++s.refused;
            // The address delay comes on top of the round trip, and both apply to refusals and
            // errors as well.
            auto wait = b.round_trip;
            if (address) {
                if (const auto it = address_delays.find(address->canonical());
                    it != address_delays.end()) {
                    wait += it->second;
                }
            }
            if (wait.count() > 0) {
                stopping_cv.wait_for(lock, wait, [this] { return stopping; });
            }
            // After a redirect from arin to ripencc, the network still belongs to arin in the
            // list, so ripencc needs this name to answer for it. When several registries redirect
            // here, the last in name order is kept.
            for (const auto& [name, state] : states) {
                if (state.behaviour.redirect_to == registry) redirected_from = name;
            }
        }
        const auto json = [&res](const std::string& body, int status) {
            res.status = status;
            res.set_content(body, "application/rdap+json");
        };
        if (dropped) {
            // Headers that promise a body, then the connection closed.
            res.status = 200;
            // The provider fails at once, so the client sees the connection end short of the 4096
            // bytes promised.
            res.set_content_provider(
                4096, "application/rdap+json",
                [](std::size_t, std::size_t, httplib::DataSink&) { return false; });
            return;
        }
        if (b.server_error || unavailable) {
            // A negative value means no Retry-After header; zero is sent as "0".
            if (unavailable && b.unavailable_retry_after >= 0) {
                res.set_header("Retry-After", std::to_string(b.unavailable_retry_after));
            }
            return json(R"({"errorCode":503,"title":"Unavailable"})", 503);
        }
        if (!b.redirect_to.empty()) {
            res.status = 302;
            res.set_header("Location",
                           "http://127.0.0.1:" + std::to_string(port) + "/" + b.redirect_to + rest);
            return;
        }
        if (refused) {
            using R = RegistryBehaviour::Refusal;
            // This refusal comes with status 200, so just the notice in the body tells it from a
            // real answer.
            if (b.refusal == R::LacnicNotice) {
                return json(R"({"rdapConformance":["rdap_level_0"],"notices":[{"title":)"
                            R"("Rate Limit Notice","description":["Query rate limit exceeded"]}]})",
                            200);
            }
            if (b.refusal == R::RetryAfterSeconds) {
                res.set_header("Retry-After", std::to_string(b.retry_after_seconds));
            } else if (b.refusal == R::RetryAfterDate) {
                res.set_header("Retry-After",
                               http_date(std::chrono::system_clock::now() +
                                         std::chrono::seconds(b.retry_after_seconds)));
            }
            return json(R"({"errorCode":429,"title":"Too Many Requests"})", 429);
        }
        const SimulatedNetwork* n = address ? network_of(*address) : nullptr;
        // An address outside the list and one asked of the wrong registry both get the 404. A
        // non-null network implies a parsed address, which the dereference below relies on.
        if (n == nullptr || (n->registry != registry && n->registry != redirected_from)) {
            return json(R"({"errorCode":404,"title":"Not Found"})", 404);
        }
        const auto slash_at = n->cidr.find('/');
        const std::string start = n->cidr.substr(0, slash_at);
        const std::string end = last_address(n->cidr).canonical();
        const bool v4 = address->v4;
        const std::string range = b.without_range
                                      ? std::string()
                                      : R"(,"startAddress":")" + start + R"(","endAddress":")" +
                                            end + R"(","cidr0_cidrs":[{")" +
                                            (v4 ? "v4prefix" : "v6prefix") + R"(":")" + start +
                                            R"(","length":)" + n->cidr.substr(slash_at + 1) + "}]";
        json(std::string(R"({"objectClassName":"ip network","rdapConformance":["rdap_level_0"],)") +
                 R"("handle":"NET-)" + start + R"(")" + range + R"(,"ipVersion":")" +
                 (v4 ? "v4" : "v6") + R"(","name":"SIM-)" + registry +
                 R"(","type":"ALLOCATION","country":")" + n->country + R"("})",
             200);
    }

    // Runs on the whois thread without the mutex, since it reads the fixed network list alone.
    std::string bulk_answer(const std::string& request) const {
        std::string out = "Bulk mode; whois.cymru.com [2026-01-01 00:00:00 +0000]\n";
        std::size_t start = 0;
        while (start < request.size()) {
            auto end = request.find('\n', start);
            if (end == std::string::npos) end = request.size();
            std::string line = request.substr(start, end - start);
            start = end + 1;
            while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
            if (line == "end") break;
            const auto address = parse_ip_address(line);
            if (!address) continue;  // begin, verbose
            const SimulatedNetwork* n = network_of(*address);
            // A network with an empty asn counts as not announced here, while handle() still
            // serves its RDAP object.
            if (n == nullptr || n->asn.empty()) {
                out += "NA      | " + line + " | NA | | | | NA\n";
                continue;
            }
            // Repeats the address as the client wrote it, not in canonical form.
            out += n->asn + " | " + line + " | " + n->cidr + " | " + n->country + " | " +
                   n->registry + " | 2001-01-01 | " + n->as_name + "\n";
        }
        return out;
    }
};

SimulatedRegistries::SimulatedRegistries(std::vector<SimulatedNetwork> networks)
    : impl_(std::make_unique<Impl>()) {
    impl_->networks = std::move(networks);
    impl_->server.set_tcp_nodelay(true);
    // A held or delayed request occupies its worker, so 16 can be in progress at once and further
    // ones queue. The library takes ownership of the pool.
    impl_->server.new_task_queue = [] { return new httplib::ThreadPool(16); };
    Impl* impl = impl_.get();
    impl_->server.Get(".*", [impl](const httplib::Request& req, httplib::Response& res) {
        impl->handle(req, res);
    });
    impl_->port = impl_->server.bind_to_any_port("127.0.0.1");
    if (impl_->port <= 0) throw std::runtime_error("simulated registries could not bind");
    impl_->thread = std::thread([impl] { impl->server.listen_after_bind(); });
    const auto until = Clock::now() + std::chrono::seconds(10);
    while (!impl_->server.is_running() && Clock::now() < until) std::this_thread::yield();

    whois_ = std::make_unique<Port43Server>(
        [impl](const std::string& request) { return impl->bulk_answer(request); });
    options_.cymru_whois_host = "127.0.0.1";
    options_.cymru_whois_port = whois_->port();
    // With no DNS service started, the whois service is the one source of origins here.
    options_.dns_server = "127.0.0.1:" + std::to_string(unused_loopback_port());
    options_.allow_plain_http = true;
    options_.deadline = std::chrono::milliseconds(5000);
    // Drops whatever URLs the options start with, so the loopback ones set below are the whole
    // map.
    options_.rdap_base_urls.clear();
    for (const char* r : BULK_REGISTRIES) {
        options_.rdap_base_urls[r] =
            "http://127.0.0.1:" + std::to_string(impl_->port) + "/" + std::string(r) + "/";
    }
}

SimulatedRegistries::~SimulatedRegistries() {
    {
        std::lock_guard lock(impl_->mutex);
        // Set before the notify and the stop, so that delayed and silent requests return and the
        // join does not wait out their delays.
        impl_->stopping = true;
    }
    impl_->stopping_cv.notify_all();
    impl_->server.stop();
    if (impl_->thread.joinable()) impl_->thread.join();
}

void SimulatedRegistries::delay_address(const std::string& address,
                                        std::chrono::milliseconds delay) {
    std::lock_guard lock(impl_->mutex);
    // The text is the lookup key and is compared with canonical(), so another spelling of the same
    // address has no effect.
    impl_->address_delays[address] = delay;
}

void SimulatedRegistries::set(const std::string& registry, RegistryBehaviour behaviour) {
    std::lock_guard lock(impl_->mutex);
    // Replaces the behaviour alone: counters and tokens carry on. The script counts from the
    // registry's first request, so drop_first 2 set after five requests drops nothing.
    impl_->states[registry].behaviour = behaviour;
}

std::size_t SimulatedRegistries::requests(const std::string& registry) const {
    std::lock_guard lock(impl_->mutex);
    // find() rather than operator[], so asking about an unused registry adds no state. Dropped and
    // silent requests are in this count.
    const auto it = impl_->states.find(registry);
    return it == impl_->states.end() ? 0 : it->second.requests;
}

std::size_t SimulatedRegistries::refused(const std::string& registry) const {
    std::lock_guard lock(impl_->mutex);
    const auto it = impl_->states.find(registry);
    // Counts scripted refusals and those of the rate limit, but not drops or 503s.
    return it == impl_->states.end() ? 0 : it->second.refused;
}

}  // namespace tarvelin::testing
