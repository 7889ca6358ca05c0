// The RDAP client's own cost. A lookup over loopback (dnsmasq for the origin AS, the fake RDAP
// service answering a real captured record, the summary at the end) is measured two ways, per
// lookup:
//   client_cpu_ms  processor time of the thread that runs the client: DNS queries and their
//                  parsing, TLS and HTTP, decoding, the summary; no waiting on the servers.
//   server_cpu_ms  processor time of the fake RDAP service's threads (TLS, HTTP, handlers).
//   client_ms      wall time less the time the RDAP service spends in its handlers; the DNS
//                  server's time, the server side of TLS and any wait for a processor on a busy
//                  machine stay in it, so it errs high.
// Goal: the client adds <= 5 ms to a lookup beyond the servers' own time.
//
// Needs dnsmasq; reads $TARVELIN_TESTDATA, by default the shared test data beside the project.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>

#include "registry/rdap/rdap_client.h"
#include "registry/rdap/rdap_decode.h"
#include "registry/whois_engine.h"
#include "support/loopback_registry.h"

namespace {

using namespace tarvelin;
using tarvelin::testing::FakeRdapServer;
using tarvelin::testing::LoopbackRegistry;

void ensure_testdata() {
    if (::getenv("TARVELIN_TESTDATA") != nullptr) return;
    const auto beside = std::filesystem::path(__FILE__).parent_path().parent_path().parent_path() /
                        "shared" / "testdata";
    ::setenv("TARVELIN_TESTDATA", beside.c_str(), 0);
}

double cpu_ms(clockid_t clock) {
    timespec ts{};
    ::clock_gettime(clock, &ts);
    return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

std::string capture(const std::string& name) {
    return tarvelin::testing::CannedAnswer::file(tarvelin::testing::testdata_dir() / "rdap" / name)
        .body;
}

void BM_DecodeAnswer(benchmark::State& state) {
    ensure_testdata();
    const std::string body = capture("arin-ip-v6-2606_4700_4700__1111-2024.json");
    for (auto _ : state) {
        auto decoded = rdap::decode_rdap_answer(body);
        benchmark::DoNotOptimize(decoded);
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(body.size()));
}
BENCHMARK(BM_DecodeAnswer);

void BM_Summarize(benchmark::State& state) {
    ensure_testdata();
    const auto decoded = rdap::decode_rdap_answer(capture("ripe-ip-v4-193.0.0.0-2020.json"));
    const ValueTree raw = {{"query", "193.0.0.1"},
                           {"asn", "3333"},
                           {"nets", decoded.nets},
                           {"objects", decoded.objects}};
    for (auto _ : state) {
        auto summary = WhoisEngine::_summarize(raw);
        benchmark::DoNotOptimize(summary);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Summarize);

// args: 0 = http, 1 = https; depth; which address.
void BM_LookupOverLoopback(benchmark::State& state) {
    ensure_testdata();
    const auto scheme =
        state.range(0) == 1 ? FakeRdapServer::Scheme::Https : FakeRdapServer::Scheme::Http;
    const int depth = static_cast<int>(state.range(1));
    const std::string address = state.range(2) == 0 ? "1.1.1.1" : "193.0.0.1";
    std::optional<LoopbackRegistry> world;
    try {
        world.emplace("captured", scheme);
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
        return;
    }
    const RegistryOptions options = world->options();
    const auto server_before = world->rdap().handler_time();
    std::size_t requests_before = world->rdap().requests().size();
    const auto started = std::chrono::steady_clock::now();
    const double cpu_started = cpu_ms(CLOCK_THREAD_CPUTIME_ID);
    const double process_cpu_started = cpu_ms(CLOCK_PROCESS_CPUTIME_ID);
    double slowest_ms = 0;
    for (auto _ : state) {
        const auto one = std::chrono::steady_clock::now();
        rdap::RdapClient client(address, options);
        auto answer = client.lookup(depth, options.deadline);
        if (!answer.ok) {
            state.SkipWithError(answer.error.c_str());
            return;
        }
        auto summary = WhoisEngine::_summarize(answer.record);
        benchmark::DoNotOptimize(summary);
        slowest_ms = std::max(slowest_ms, std::chrono::duration<double, std::milli>(
                                              std::chrono::steady_clock::now() - one)
                                              .count());
    }
    const double client_cpu = cpu_ms(CLOCK_THREAD_CPUTIME_ID) - cpu_started;
    const double server_cpu = cpu_ms(CLOCK_PROCESS_CPUTIME_ID) - process_cpu_started - client_cpu;
    const double wall_ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started)
            .count();
    const double server_ms =
        std::chrono::duration<double, std::milli>(world->rdap().handler_time() - server_before)
            .count();
    const double n = static_cast<double>(state.iterations());
    state.counters["lookup_ms"] = wall_ms / n;
    state.counters["server_ms"] = server_ms / n;
    state.counters["client_ms"] = (wall_ms - server_ms) / n;
    state.counters["client_cpu_ms"] = client_cpu / n;
    state.counters["server_cpu_ms"] = server_cpu / n;
    state.counters["slowest_ms"] = slowest_ms;
    state.counters["requests"] =
        static_cast<double>(world->rdap().requests().size() - requests_before) / n;
}
BENCHMARK(BM_LookupOverLoopback)
    ->ArgNames({"https", "depth", "ripe"})
    ->Args({0, 1, 0})
    ->Args({1, 1, 0})
    ->Args({1, 1, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
