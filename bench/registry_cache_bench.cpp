// The registry cache at work. First the daily re-run on the simulated registries of the bulk
// registry bench (five registries on loopback, 30 ms round trip, each refusing past its own
// limit of 1 to 25 requests a second): day 1 asks 1 500 lines into an empty cache, day 2 asks
// the same list with 3% of its lines new (new addresses in known networks and in five networks
// not seen before). Without and with network reuse, each in a cache of its own. For day 2: the
// requests (goal: at most the new addresses, or the new networks with reuse, plus the retries
// that 429s forced), its wall time against the rate floor of the new work (goal: at most 1.3x
// that floor plus 3 s) and whether every unchanged address got the day before's row.
//
// The same daily re-run with a team's cache: a PostgreSQL server started here on loopback
// (tests/support/postgres_server.h), day 1 asked by this user, day 2 by another Unix user
// (`nobody`, when this runs as root) with a home folder of its own and no local cache, in a
// process of its own that knows only the database's address (its password comes in
// PGPASSWORD) and the simulated registries' endpoints. Without and with network reuse, each in
// a database emptied first. Same goals.
//
// Then a batch of N addresses (argument; default 100 000) answered wholly from the cache,
// against the same batch with the registry step off (--no-rdap): both through the batch run
// (GeoIP on TARVELIN_BENCH_CITY when set, analysis, IP CSV, clusters), with one job and with
// two (the registry run has a thread of its own beside the rows' in both). Goal: at most 3x.
// Not a Google Benchmark loop: each figure is the fastest of three runs, the two sides taken in
// turn. Arguments: N, then "batch" for the batch alone or "daily" for the daily re-runs alone.
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "analysis_engine/analysis_engine.h"
#include "common/json_text.h"
#include "export/batch_run.h"
#include "geo/decoded_view.h"
#include "geo/geoip_engine.h"
#include "registry/bulk_lookup.h"
#include "registry/cache/registry_cache.h"
#include "support/postgres_server.h"
#include "support/simulated_registries.h"

using namespace tarvelin;
using namespace tarvelin::testing;

namespace {

struct Plan {
    const char* registry;
    const char* first_octet;
    double rate;
    int networks;
    int per_network;
};

// As the bulk registry bench: unique addresses per registry = rate x 8 s.
const Plan PLANS[] = {
    {"arin", "23", 25, 100, 2},  {"ripencc", "31", 10, 40, 2}, {"apnic", "43", 5, 20, 2},
    {"afrinic", "41", 2, 16, 1}, {"lacnic", "45", 1, 8, 1},
};
constexpr std::size_t ROWS = 1500;
constexpr int NEW_NETWORKS = 5;

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

std::string registry_of(const std::string& address) {
    const std::string octet = address.substr(0, address.find('.'));
    for (const Plan& p : PLANS) {
        if (octet == p.first_octet) return p.registry;
    }
    return {};
}

std::string network_of(const std::string& address) {
    return address.substr(0, address.rfind('.'));
}

std::filesystem::path temp_folder(const char* stem) {
    std::string templ = (std::filesystem::temp_directory_path() / stem).string() + "-XXXXXX";
    if (::mkdtemp(templ.data()) == nullptr) std::abort();
    return templ;
}

struct World {
    std::vector<SimulatedNetwork> networks;
    std::vector<std::string> day1;
    std::vector<std::string> day2;
};

World make_world() {
    World w;
    std::vector<std::string> unique;
    for (const Plan& p : PLANS) {
        for (int n = 1; n <= p.networks + NEW_NETWORKS; ++n) {
            const std::string prefix = std::string(p.first_octet) + "." + std::to_string(n) + ".0.";
            w.networks.push_back({p.registry, prefix + "0/24", std::to_string(64500 + n),
                                  std::string("NET-") + p.registry, "ZZ"});
            if (n > p.networks) continue;  // registered, not on day 1's list
            for (int a = 1; a <= p.per_network; ++a) unique.push_back(prefix + std::to_string(a));
        }
    }
    w.day1 = unique;
    std::mt19937 random(7);
    while (w.day1.size() < ROWS) w.day1.push_back(unique[random() % unique.size()]);
    std::shuffle(w.day1.begin(), w.day1.end(), random);
    // Day 2: 3% of the lines replaced by new addresses; the first five in networks not seen
    // before (one per registry), the rest in known networks.
    w.day2 = w.day1;
    const std::size_t changed = ROWS * 3 / 100;
    for (std::size_t i = 0; i < changed; ++i) {
        const Plan& p = PLANS[i % std::size(PLANS)];
        const int network = i < static_cast<std::size_t>(NEW_NETWORKS)
                                ? p.networks + 1
                                : 1 + static_cast<int>(i) % p.networks;
        w.day2[i * (ROWS / changed)] = std::string(p.first_octet) + "." + std::to_string(network) +
                                       ".0." + std::to_string(100 + i);
    }
    return w;
}

// What day 2 gave: its wall time, each row's summary as compact JSON (empty when not ok) and
// the registries' tallies.
struct DayTwo {
    double wall = -1;  // below zero: day 2 did not run
    std::vector<std::string> summaries;
    std::map<std::string, RegistryTally> tallies;
    std::string note;  // how day 2 ran, when not in this process
};

std::string summary_line(const BulkAnswer& a) {
    return a.result.ok ? compact_json(a.result.summary) : std::string();
}

DayTwo day_two_here(const RegistryOptions& registry, const BulkOptions& options,
                    const std::vector<std::string>& list) {
    DayTwo out;
    BulkRegistryLookup second(registry, options);
    const auto started = std::chrono::steady_clock::now();
    const BulkAnswers answers = second.run(list);
    out.wall = seconds_since(started);
    for (std::size_t i = 0; i < list.size(); ++i) out.summaries.push_back(summary_line(answers[i]));
    out.tallies = second.summary().registries;
    return out;
}

using DayTwoRun = std::function<DayTwo(const RegistryOptions&, const BulkOptions&,
                                       const std::vector<std::string>&)>;

// Day 1 into the cache at `location` (emptied first), then day 2 through `day_two`.
bool daily(const World& w, bool reuse, const std::string& location, const std::string& shown,
           const DayTwoRun& day_two) {
    OpenedCache opened = open_registry_cache(location);
    if (!opened.store || !opened.store->clear()) {
        std::printf("cache: %s\n", opened.warning.c_str());
        return false;
    }
    SimulatedRegistries sim(w.networks);
    BulkOptions options;
    options.reuse_networks = reuse;
    options.cache.store = opened.store;
    for (const Plan& p : PLANS) {
        RegistryBehaviour b;
        b.round_trip = std::chrono::milliseconds(30);
        b.limit_per_second = p.rate;
        b.burst = 2;
        b.retry_after_seconds = 1;
        sim.set(p.registry, b);
        options.rates[p.registry] = p.rate;
    }
    const auto requests = [&] {
        std::map<std::string, std::size_t> out;
        for (const Plan& p : PLANS) out[p.registry] = sim.requests(p.registry);
        return out;
    };
    BulkRegistryLookup first(sim.options(), options);
    const auto started = std::chrono::steady_clock::now();
    const BulkAnswers a1 = first.run(w.day1);
    const double wall1 = seconds_since(started);
    const auto after1 = requests();

    // The new work of day 2: its addresses (networks with reuse) not asked on day 1.
    const std::set<std::string> known(w.day1.begin(), w.day1.end());
    std::set<std::string> known_networks;
    for (const std::string& a : w.day1) known_networks.insert(network_of(a));
    std::map<std::string, std::set<std::string>> new_work;
    for (const std::string& a : w.day2) {
        if (known.count(a) != 0) continue;
        if (reuse && known_networks.count(network_of(a)) != 0) continue;
        new_work[registry_of(a)].insert(reuse ? network_of(a) : a);
    }
    double floor = 0;
    for (const Plan& p : PLANS) {
        floor = std::max(floor, static_cast<double>(new_work[p.registry].size()) / p.rate);
    }

    const DayTwo d2 = day_two(sim.options(), options, w.day2);
    const auto after2 = requests();
    if (d2.wall < 0 || d2.summaries.size() != w.day2.size()) {
        std::printf("\n%s, %s: day 2 did not run (%s)\n",
                    reuse ? "with --reuse-networks" : "without reuse", shown.c_str(),
                    d2.note.c_str());
        return false;
    }

    std::size_t same = 0, unchanged = 0, incomplete = 0;
    for (std::size_t i = 0; i < w.day2.size(); ++i) {
        incomplete += d2.summaries[i].empty() ? 1 : 0;
        if (w.day2[i] != w.day1[i]) continue;
        ++unchanged;
        same += !d2.summaries[i].empty() && d2.summaries[i] == summary_line(a1[i]) ? 1 : 0;
    }
    std::printf(
        "\n%s, %s: day 1 %.2f s, %zu requests; day 2 %.2f s, floor of the new work %.2f s\n",
        reuse ? "with --reuse-networks" : "without reuse", shown.c_str(), wall1,
        [&] {
            std::size_t n = 0;
            for (const auto& [r, c] : after1) n += c;
            return n;
        }(),
        d2.wall, floor);
    if (!d2.note.empty()) std::printf("  %s\n", d2.note.c_str());
    bool requests_ok = true;
    std::size_t day2_requests = 0;
    for (const Plan& p : PLANS) {
        const std::size_t asked = after2.at(p.registry) - after1.at(p.registry);
        const auto t =
            d2.tallies.count(p.registry) != 0 ? d2.tallies.at(p.registry) : RegistryTally{};
        day2_requests += asked;
        requests_ok = requests_ok && asked <= new_work[p.registry].size() + t.rate_limited;
        std::printf("  %-8s day 2 requests %3zu (new %s %zu, 429s %zu), from cache %zu\n",
                    p.registry, asked, reuse ? "networks" : "addresses",
                    new_work[p.registry].size(), t.rate_limited, t.from_cache);
    }
    const bool ok =
        requests_ok && d2.wall <= 1.3 * floor + 3.0 && same == unchanged && incomplete == 0;
    std::printf(
        "  day 2: %zu requests, %zu of %zu unchanged rows as the day before, rows without "
        "registry data %zu\n  goals (requests <= new work + retries, wall <= 1.3x floor + 3 s, "
        "unchanged rows as before): %s\n",
        day2_requests, same, unchanged, incomplete, ok ? "met" : "NOT met");
    return ok;
}

bool daily_sqlite(const World& w, bool reuse) {
    const std::filesystem::path folder = temp_folder("tarvelin-cache-bench");
    const bool ok =
        daily(w, reuse, (folder / "registry.sqlite").string(), "SQLite cache", day_two_here);
    std::filesystem::remove_all(folder);
    return ok;
}

// ---- Day 2 as another user --------------------------------------------------------------

// What the other user's process is told: the database (no password), network reuse, the
// registries' endpoints and rates, and the list; one "key value..." per line.
std::string day_two_orders(const std::string& url, const RegistryOptions& r, const BulkOptions& o,
                           const std::vector<std::string>& list) {
    std::string out = "cache " + url + "\nreuse " + (o.reuse_networks ? "1" : "0") + "\n";
    out += "whois " + r.cymru_whois_host + " " + std::to_string(r.cymru_whois_port) + "\n";
    out += "dns " + r.dns_server + "\nplain " + (r.allow_plain_http ? "1" : "0") + "\n";
    out += "deadline " + std::to_string(r.deadline.count()) + "\n";
    for (const auto& [name, base] : r.rdap_base_urls) out += "rdap " + name + " " + base + "\n";
    for (const auto& [name, rate] : o.rates)
        out += "rate " + name + " " + std::to_string(rate) + "\n";
    for (const std::string& ip : list) out += "ip " + ip + "\n";
    return out;
}

// The other user's side: reads its orders, runs day 2 against the team's cache and writes the
// wall time, the tallies and one summary line per row to `out_path`.
int day_two_process(const char* orders_path, const char* out_path) {
    std::ifstream in(orders_path);
    RegistryOptions registry;
    registry.rdap_base_urls.clear();
    BulkOptions options;
    std::string url;
    std::vector<std::string> list;
    for (std::string key; in >> key;) {
        if (key == "cache")
            in >> url;
        else if (key == "reuse")
            in >> options.reuse_networks;
        else if (key == "whois")
            in >> registry.cymru_whois_host >> registry.cymru_whois_port;
        else if (key == "dns")
            in >> registry.dns_server;
        else if (key == "plain")
            in >> registry.allow_plain_http;
        else if (key == "deadline") {
            long long ms = 0;
            in >> ms;
            registry.deadline = std::chrono::milliseconds(ms);
        } else if (key == "rdap") {
            std::string name, base;
            in >> name >> base;
            registry.rdap_base_urls[name] = base;
        } else if (key == "rate") {
            std::string name;
            double rate = 0;
            in >> name >> rate;
            options.rates[name] = rate;
        } else if (key == "ip") {
            list.emplace_back();
            in >> list.back();
        }
    }
    OpenedCache opened = open_registry_cache(url);
    std::ofstream out(out_path);
    if (!opened.store) {
        out << "error " << opened.warning << "\n";
        return 1;
    }
    options.cache.store = opened.store;
    const DayTwo d2 = day_two_here(registry, options, list);
    out << "wall " << d2.wall << "\n";
    for (const auto& [name, t] : d2.tallies) {
        out << "tally " << name << " " << t.from_cache << " " << t.rate_limited << "\n";
    }
    for (const std::string& line : d2.summaries) out << "row " << line << "\n";
    out << "warning " << opened.store->warning() << "\n";
    return 0;
}

// Runs day 2 in a process of its own as `user` (or as this user when not root), with `home` as
// its home folder and the database's password in its environment alone.
DayTwo day_two_elsewhere(const std::string& self, const std::string& url,
                         const std::string& password, const std::filesystem::path& home,
                         const RegistryOptions& registry, const BulkOptions& options,
                         const std::vector<std::string>& list) {
    DayTwo out;
    const passwd* other = ::geteuid() == 0 ? ::getpwnam("nobody") : nullptr;
    std::filesystem::create_directories(home);
    const std::filesystem::path program = home / "registry_cache_bench";
    std::filesystem::copy_file(self, program, std::filesystem::copy_options::overwrite_existing);
    const std::filesystem::path orders = home / "orders.txt";
    const std::filesystem::path answers = home / "day2.txt";
    std::ofstream(orders) << day_two_orders(url, registry, options, list);
    ::chmod(home.c_str(), 0700);
    ::chmod(program.c_str(), 0755);
    ::chmod(orders.c_str(), 0600);
    std::vector<std::string> args;
    if (other != nullptr) {
        for (const auto& entry : std::filesystem::recursive_directory_iterator(home)) {
            if (::chown(entry.path().c_str(), other->pw_uid, other->pw_gid) != 0) return out;
        }
        if (::chown(home.c_str(), other->pw_uid, other->pw_gid) != 0) return out;
        args = {"/usr/bin/setpriv", "--reuid=" + std::to_string(other->pw_uid),
                "--regid=" + std::to_string(other->pw_gid), "--clear-groups"};
        out.note = "day 2 as user " + std::string(other->pw_name) + " (uid " +
                   std::to_string(other->pw_uid) + "), home " + home.string() +
                   ", no cache of its own";
    } else {
        out.note =
            "day 2 as this user in a process of its own (not root: no other user to run "
            "as), home " +
            home.string() + ", no cache of its own";
    }
    args.insert(args.end(), {program.string(), "day2", orders.string(), answers.string()});
    const std::vector<std::string> env = {"HOME=" + home.string(), "PGPASSWORD=" + password,
                                          "PATH=/usr/bin:/bin", "LANG=C"};
    std::vector<char*> argv, envp;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    pid_t pid = 0;
    if (::posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), envp.data()) != 0) {
        out.note += "; could not start it";
        return out;
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    std::ifstream in(answers);
    for (std::string key; in >> key;) {
        std::string rest;
        std::getline(in, rest);
        if (!rest.empty() && rest.front() == ' ') rest.erase(0, 1);
        if (key == "wall")
            out.wall = std::strtod(rest.c_str(), nullptr);
        else if (key == "row")
            out.summaries.push_back(rest);
        else if (key == "tally") {
            char name[16] = {};
            std::size_t from_cache = 0, limited = 0;
            if (std::sscanf(rest.c_str(), "%15s %zu %zu", name, &from_cache, &limited) == 3) {
                out.tallies[name].from_cache = from_cache;
                out.tallies[name].rate_limited = limited;
            }
        } else if (key == "error" || (key == "warning" && !rest.empty())) {
            out.note += "; " + key + ": " + rest;
        }
    }
    // The other user kept nothing of its own: no cache file under its home.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(home)) {
        if (entry.path().filename().string().find("registry.sqlite") != std::string::npos) {
            out.note += "; a local cache appeared at " + entry.path().string();
        }
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) out.note += "; it failed";
    return out;
}

bool daily_team(const World& w, bool reuse, const std::string& self) {
    static const std::string PASSWORD = "bench-" + std::to_string(::getpid()) + "-team";
    PostgresServer server(PASSWORD);
    std::string why;
    if (!server.start(why)) {
        std::printf("\n%s, team PostgreSQL cache: no server (%s)\n",
                    reuse ? "with --reuse-networks" : "without reuse", why.c_str());
        return false;
    }
    const std::filesystem::path folder = temp_folder("tarvelin-team-bench");
    ::chmod(folder.c_str(), 0755);
    const DayTwoRun elsewhere = [&](const RegistryOptions& registry, const BulkOptions& options,
                                    const std::vector<std::string>& list) {
        return day_two_elsewhere(self, server.url_without_password(), PASSWORD,
                                 folder / "day2-home", registry, options, list);
    };
    // Day 1 as this user, its home another folder (its cache is the team's alone).
    const bool ok = daily(w, reuse, server.url(), "team PostgreSQL cache", elsewhere);
    std::filesystem::remove_all(folder);
    return ok;
}

// N addresses spread over /24 networks of the five registries, each with its answer stored.
void fill_cache(RegistryCache& cache, const std::vector<std::string>& ips) {
    std::vector<AnswerToStore> group;
    for (const std::string& ip : ips) {
        const IpAddress address = *parse_ip_address(ip);
        IpAddress start = address, end = address;
        start.bytes[3] = 0;
        end.bytes[3] = 255;
        const std::string net = network_of(ip);
        AnswerToStore a;
        a.address = ip;
        a.origin = "{\"asn_registry\":\"" + registry_of(ip) +
                   "\",\"asn\":\"64500\",\"asn_cidr\":\"" + net +
                   ".0/24\",\"asn_country_code\":\"ZZ\",\"asn_date\":null,"
                   "\"asn_description\":\"NET, ZZ\",\"asn_source\":\"whois\"}";
        a.answer.registry = registry_of(ip);
        a.answer.range_start = start;
        a.answer.range_end = end;
        a.answer.body =
            "{\"objectClassName\":\"ip network\",\"handle\":\"NET-" + net +
            "\",\"startAddress\":\"" + net + ".0\",\"endAddress\":\"" + net +
            ".255\",\"ipVersion\":\"v4\",\"name\":\"NET-" + net +
            "\",\"country\":\"ZZ\",\"cidr0_cidrs\":[{\"v4prefix\":\"" + net +
            ".0\",\"length\":24}],\"events\":[{\"eventAction\":\"registration\","
            "\"eventDate\":\"2001-01-01T00:00:00Z\"}],\"entities\":[{\"objectClassName\":"
            "\"entity\",\"handle\":\"ORG-1\",\"roles\":[\"registrant\"],\"vcardArray\":"
            "[\"vcard\",[[\"version\",{},\"text\",\"4.0\"],[\"fn\",{},\"text\",\"Example "
            "Org\"],[\"kind\",{},\"text\",\"org\"]]]}]}";
        a.answer.request_url = "https://rdap.example/ip/" + ip;
        a.answer.final_url = a.answer.request_url;
        a.answer.http_status = 200;
        a.answer.fetched_at = cache_now();
        group.push_back(std::move(a));
        if (group.size() == 1000) {
            cache.store(group, {});
            group.clear();
        }
    }
    cache.store(group, {});
}

// One batch run into an accumulator that keeps its IP CSV text alone.
double batch_seconds(const std::vector<std::string>& ips, GeoIPEngine& geo,
                     const GeoDecodedView* view, const AnalysisEngine& analysis,
                     const WhoisEngine* engine, std::size_t& incomplete, std::string* csv,
                     unsigned jobs = 1) {
    BatchAccumulator acc(analysis, BatchAccumulator::Rows::Drop, BatchAccumulator::Summary::Skip);
    BatchRegistryRun registry;
    const auto t = std::chrono::steady_clock::now();
    incomplete =
        run_batch_lookups(ips, BatchSources{geo, engine, analysis, view, jobs}, acc, {}, registry);
    const double seconds = seconds_since(t);
    if (csv != nullptr) *csv = acc.take_ip_csv();
    return seconds;
}

// The measured run from the cache, a function of its own so that an instruction count can be
// taken of it alone: valgrind --tool=callgrind --toggle-collect='*measured_cached_batch*'.
[[gnu::noinline]] double measured_cached_batch(const std::vector<std::string>& ips,
                                               GeoIPEngine& geo, const GeoDecodedView* view,
                                               const AnalysisEngine& analysis,
                                               const WhoisEngine& engine, std::size_t& incomplete,
                                               std::string& csv, unsigned jobs) {
    return batch_seconds(ips, geo, view, analysis, &engine, incomplete, &csv, jobs);
}

// The same with the registry step off.
[[gnu::noinline]] double measured_offline_batch(const std::vector<std::string>& ips,
                                                GeoIPEngine& geo, const GeoDecodedView* view,
                                                const AnalysisEngine& analysis,
                                                std::size_t& incomplete, unsigned jobs) {
    return batch_seconds(ips, geo, view, analysis, nullptr, incomplete, nullptr, jobs);
}

bool from_cache_batch(std::size_t count) {
    std::vector<std::string> ips;
    ips.reserve(count);
    for (std::size_t i = 0; ips.size() < count; ++i) {
        const Plan& p = PLANS[i % std::size(PLANS)];
        ips.push_back(std::string(p.first_octet) + "." + std::to_string(1 + (i / 5) % 250) + "." +
                      std::to_string((i / 1250) % 256) + "." + std::to_string(1 + i % 250));
    }
    std::sort(ips.begin(), ips.end());
    ips.erase(std::unique(ips.begin(), ips.end()), ips.end());
    const std::filesystem::path folder = temp_folder("tarvelin-cache-batch");
    OpenedCache opened = open_registry_cache((folder / "registry.sqlite").string());
    if (!opened.store) return false;
    auto started = std::chrono::steady_clock::now();
    fill_cache(*opened.store, ips);
    const double fill = seconds_since(started);

    GeoIPEngine geo;
    if (const char* city = std::getenv("TARVELIN_BENCH_CITY")) geo.set_paths(city, "", "");
    const AnalysisEngine analysis(folder);
    // The registry endpoints lead nowhere: every answer must come from the cache.
    RegistryOptions nowhere;
    for (auto& [name, base] : nowhere.rdap_base_urls) base = "http://127.0.0.1:9/";
    nowhere.cymru_whois_host = "127.0.0.1";
    nowhere.cymru_whois_port = 9;
    nowhere.dns_server = "127.0.0.1:9";
    const WhoisEngine who(nowhere, CacheUse{opened.store, std::chrono::hours(24), false});

    // As tarvelin-cli runs a list this long: through the decoded view of the databases (kept
    // in TARVELIN_BENCH_VIEW_CACHE, else the user's cache folder; built on the first run);
    // then the same through the tree walk.
    GeoViewOptions view_options;
    if (const char* views = std::getenv("TARVELIN_BENCH_VIEW_CACHE"))
        view_options.cache_dir = views;
    const std::shared_ptr<const GeoDecodedView> view = GeoDecodedView::open(geo, view_options);

    // The cache is filled as the previous version of the program left it: bodies without the
    // stored form of their rows. The first run decodes every body and writes the forms back;
    // the runs after it read the forms.
    std::size_t offline_incomplete = 0, decoded_incomplete = 0, cached_incomplete = 0;
    std::string decoded_csv, cached_csv;
    const double decoded =
        batch_seconds(ips, geo, view.get(), analysis, &who, decoded_incomplete, &decoded_csv);
    bool ok = decoded_incomplete == 0;
    std::vector<const GeoDecodedView*> ways{nullptr};
    if (view) ways.insert(ways.begin(), view.get());
    constexpr int RUNS = 3;
    for (const GeoDecodedView* through : ways) {
        for (const unsigned jobs : {1u, 2u}) {
            double offline = 1e9, cached = 1e9;
            bool same_rows = true;
            std::size_t cached_incomplete_max = 0;
            for (int run = 0; run < RUNS; ++run) {
                offline = std::min(offline, measured_offline_batch(ips, geo, through, analysis,
                                                                   offline_incomplete, jobs));
                cached =
                    std::min(cached, measured_cached_batch(ips, geo, through, analysis, who,
                                                           cached_incomplete, cached_csv, jobs));
                same_rows = same_rows && cached_csv == decoded_csv;
                cached_incomplete_max = std::max(cached_incomplete_max, cached_incomplete);
            }
            const bool met = cached_incomplete_max == 0 && same_rows && cached <= 3.0 * offline;
            ok = ok && met;
            std::printf(
                "\n%zu addresses answered from the cache, GeoIP through %s, %u job%s (filled in "
                "%.2f s): first run, decoding every body and writing its form back, %.2f s; "
                "batch %.3f s; the same batch with --no-rdap %.3f s; ratio %.2fx; rows without "
                "registry data %zu; IP CSV as from the decoded bodies: %s\n"
                "  goal (every row from the cache, at most 3x --no-rdap): %s\n",
                ips.size(), through != nullptr ? "the decoded view" : "the tree walk", jobs,
                jobs == 1 ? "" : "s", fill, decoded, cached, offline, cached / offline,
                cached_incomplete_max, same_rows ? "yes" : "NO", met ? "met" : "NOT met");
        }
    }
    std::filesystem::remove_all(folder);
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    // The other user's day 2 of the team benchmark.
    if (argc == 4 && std::string(argv[1]) == "day2") return day_two_process(argv[2], argv[3]);
    const std::size_t count = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 100000;
    // A second argument "batch": the batch from the cache alone.
    const std::string part = argc > 2 ? argv[2] : "";
    if (part != "batch") {
        const World w = make_world();
        std::printf("daily re-run: %zu lines, %zu of them new on day 2; 30 ms round trip\n", ROWS,
                    ROWS * 3 / 100);
        daily_sqlite(w, false);
        daily_sqlite(w, true);
        const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
        daily_team(w, false, self);
        daily_team(w, true, self);
    }
    if (part != "daily") from_cache_batch(count == 0 ? 100000 : count);
    return 0;  // the figures are the result; scripts/bench.sh goes on either way
}
