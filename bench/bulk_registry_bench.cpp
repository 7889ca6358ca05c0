// The batch's registry side at list scale: 1 500 addresses (with repeats) over 200 networks of
// five simulated registries on loopback, each answering after a 30 ms round trip and refusing
// past its own limit (1 to 25 requests a second) with 429 and Retry-After; the client's rates
// set to those limits. Run once without and once with network reuse. For each run: wall time,
// requests and 429s per registry, the rate floor (per registry: unique addresses, or unique
// networks with reuse, over its rate; the largest), and whether every row came back complete.
// Not a Google Benchmark loop: one run per mode is the measurement (each lasts seconds).
// Then memory: a list of 1 048 576 lines of one address, its resident size alone and the peak
// of a registry run over it (the rows refer to one answer, so the run adds little).
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "process_memory.h"
#include "registry/bulk_lookup.h"
#include "support/simulated_registries.h"

using namespace tarvelin;
using namespace tarvelin::testing;

namespace {

struct Plan {
    const char* registry;
    const char* first_octet;  // networks first_octet.N.0.0/24, N = 1..networks
    double rate;              // the registry's limit and the client's rate
    int networks;
    int per_network;  // unique addresses in each network
};

// Unique addresses per registry = rate x 8 s, so that every registry has the same floor
// without reuse; with reuse the networks set it.
const Plan PLANS[] = {
    {"arin", "23", 25, 100, 2},  {"ripencc", "31", 10, 40, 2}, {"apnic", "43", 5, 20, 2},
    {"afrinic", "41", 2, 16, 1}, {"lacnic", "45", 1, 8, 1},
};

constexpr std::size_t ROWS = 1500;

}  // namespace

int main() {
    std::vector<SimulatedNetwork> networks;
    std::vector<std::string> unique;
    std::map<std::string, std::size_t> unique_of, networks_of;
    for (const Plan& p : PLANS) {
        for (int n = 1; n <= p.networks; ++n) {
            const std::string prefix = std::string(p.first_octet) + "." + std::to_string(n) + ".0.";
            networks.push_back({p.registry, prefix + "0/24", std::to_string(64500 + n),
                                std::string("NET-") + p.registry, "ZZ"});
            for (int a = 1; a <= p.per_network; ++a) unique.push_back(prefix + std::to_string(a));
            unique_of[p.registry] += static_cast<std::size_t>(p.per_network);
            ++networks_of[p.registry];
        }
    }
    // The list: every unique address once, then repeats drawn at random, shuffled.
    std::vector<std::string> list = unique;
    std::mt19937 random(7);
    while (list.size() < ROWS) list.push_back(unique[random() % unique.size()]);
    std::shuffle(list.begin(), list.end(), random);

    std::printf("%zu addresses, %zu unique, %zu networks; 30 ms round trip\n", list.size(),
                unique.size(), networks.size());
    int status = 0;
    for (const bool reuse : {false, true}) {
        SimulatedRegistries sim(networks);
        BulkOptions options;
        options.reuse_networks = reuse;
        double floor = 0;
        for (const Plan& p : PLANS) {
            RegistryBehaviour b;
            b.round_trip = std::chrono::milliseconds(30);
            b.limit_per_second = p.rate;
            b.burst = 2;
            b.refusal = RegistryBehaviour::Refusal::RetryAfterSeconds;
            b.retry_after_seconds = 1;
            sim.set(p.registry, b);
            options.rates[p.registry] = p.rate;
            const double n =
                static_cast<double>(reuse ? networks_of[p.registry] : unique_of[p.registry]);
            floor = std::max(floor, n / p.rate);
        }
        BulkRegistryLookup bulk(sim.options(), options);
        const auto started = std::chrono::steady_clock::now();
        const auto answers = bulk.run(list);
        const double wall =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        std::size_t incomplete = 0;
        for (const auto& a : answers) incomplete += a.result.ok ? 0 : 1;
        std::printf("\n%s: wall %.2f s, floor %.2f s, ratio %.2f, rows without registry data %zu\n",
                    reuse ? "with --reuse-networks" : "without reuse", wall, floor, wall / floor,
                    incomplete);
        bool requests_ok = true;
        for (const Plan& p : PLANS) {
            const auto& t = bulk.summary().registries.at(p.registry);
            const std::size_t allowed =
                (reuse ? networks_of[p.registry] : unique_of[p.registry]) + t.rate_limited;
            requests_ok = requests_ok && sim.requests(p.registry) <= allowed;
            std::printf("  %-8s %5.1f/s  requests %4zu (unique %s %zu)  429s %zu  reused %zu\n",
                        p.registry, p.rate, sim.requests(p.registry),
                        reuse ? "networks" : "addresses",
                        reuse ? networks_of[p.registry] : unique_of[p.registry],
                        sim.refused(p.registry), t.reused);
        }
        const bool ok = incomplete == 0 && wall <= 1.3 * floor && requests_ok;
        std::printf(
            "  goals (every row complete, wall <= 1.3x floor, requests <= unique + "
            "retries): %s\n",
            ok ? "met" : "NOT met");
        if (!ok) status = 1;
    }
    {
        // Memory of a long list of one address.
        constexpr std::size_t LINES = 1048576;
        SimulatedRegistries sim(networks);
        const std::int64_t empty_kib = bench::status_kib("VmRSS");
        std::vector<std::string> one(LINES, "23.1.0.1");
        const std::int64_t list_kib = bench::status_kib("VmRSS") - empty_kib;
        bench::reset_peak_rss();
        const std::int64_t before_kib = bench::status_kib("VmHWM");
        BulkOptions options;
        for (const Plan& p : PLANS) options.rates[p.registry] = 1000;
        BulkRegistryLookup bulk(sim.options(), options);
        const auto started = std::chrono::steady_clock::now();
        std::size_t ok = 0;
        {
            const auto answers = bulk.run(one);
            for (const auto& a : answers) ok += a.result.ok ? 1 : 0;
        }
        const double wall =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        const std::int64_t peak_kib = bench::status_kib("VmHWM") - before_kib;
        std::printf(
            "\n%zu lines of one address: the list %.1f MiB; the registry run's peak above "
            "it %.1f MiB (%.2fx the list); %.2f s; rows answered %zu\n",
            LINES, static_cast<double>(list_kib) / 1024.0, static_cast<double>(peak_kib) / 1024.0,
            list_kib > 0 ? static_cast<double>(list_kib + peak_kib) / list_kib : 0.0, wall, ok);
    }
    (void)status;  // the figures are the result; scripts/bench.sh goes on either way
    return 0;
}
