// The SQLite registry cache as a store: answers by address and by the smallest network that
// holds an address, origins by BGP prefix, the maximum age, the size cap, prune and clear; and
// its faults: a damaged file moved aside, a folder that cannot be written, two processes
// writing at once; the addresses of a run read at once with their stored forms, and a file of
// the first schema.
#include "registry/cache/registry_cache.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>

#include "support/read_only_mount.h"
#include "support/temp_dir.h"

namespace tarvelin::testing {
namespace {

namespace fs = std::filesystem;

IpAddress ip(const char* text) {
    return *parse_ip_address(text);
}

AnswerToStore answer(const char* address, const char* start, const char* end,
                     const char* registry = "ripencc", std::int64_t fetched_at = cache_now()) {
    AnswerToStore a;
    a.address = address;
    a.origin = R"({"asn":"64500","asn_cidr":"31.10.0.0/16"})";
    a.answer.registry = registry;
    a.answer.range_start = ip(start);
    a.answer.range_end = ip(end);
    a.answer.body = std::string("{\"objectClassName\":\"ip network\",\"x\":\"\xff\"}");
    a.answer.request_url = std::string("https://rdap.example/ip/") + address;
    a.answer.final_url = a.answer.request_url;
    a.answer.http_status = 200;
    a.answer.fetched_at = fetched_at;
    return a;
}

class RegistryCacheTest : public ::testing::Test {
  protected:
    fs::path dir = make_temp_dir("tarvelin-cache");
    fs::path path = dir / "folder" / "registry.sqlite";
    void TearDown() override { fs::remove_all(dir); }
    std::shared_ptr<RegistryCache> open() {
        OpenedCache opened = open_registry_cache(path.string());
        EXPECT_TRUE(opened.warning.empty()) << opened.warning;
        return opened.store;
    }
};

TEST_F(RegistryCacheTest, KeepsEachAnswerVerbatimByAddressAndFindsTheSmallestNetwork) {
    auto cache = open();
    ASSERT_TRUE(cache);
    ASSERT_TRUE(cache->store({answer("31.10.0.5", "31.10.0.0", "31.10.255.255"),
                              answer("31.10.1.7", "31.10.1.0", "31.10.1.255")},
                             {}));
    const auto hit = cache->find_address("31.10.0.5");
    ASSERT_TRUE(hit);
    const AnswerToStore want = answer("31.10.0.5", "31.10.0.0", "31.10.255.255");
    EXPECT_EQ(hit->answer.body, want.answer.body);  // byte for byte, invalid UTF-8 included
    EXPECT_EQ(hit->answer.request_url, want.answer.request_url);
    EXPECT_EQ(hit->answer.http_status, 200);
    EXPECT_EQ(hit->answer.registry, "ripencc");
    EXPECT_EQ(hit->answer.range_end.canonical(), "31.10.255.255");
    EXPECT_EQ(hit->origin, want.origin);
    EXPECT_FALSE(cache->find_address("31.10.0.6"));

    const std::int64_t any_age = 0;
    const auto inner = cache->find_network(ip("31.10.1.200"), any_age);
    ASSERT_TRUE(inner);
    EXPECT_EQ(inner->range_start.canonical(), "31.10.1.0");  // the smaller of the two
    const auto outer = cache->find_network(ip("31.10.2.1"), any_age);
    ASSERT_TRUE(outer);
    EXPECT_EQ(outer->range_start.canonical(), "31.10.0.0");
    EXPECT_FALSE(cache->find_network(ip("31.11.0.1"), any_age));
    EXPECT_FALSE(cache->find_network(ip("31.10.1.200"), cache_now() + 10));  // too old
    EXPECT_FALSE(cache->find_network(ip("2001:db8::1"), any_age));

    const auto info = cache->info();
    ASSERT_TRUE(info);
    EXPECT_EQ(info->answers_by_registry.at("ripencc"), 2u);
    EXPECT_EQ(info->addresses, 2u);
    EXPECT_GT(info->bytes, 0u);

    // Folder 0700, file 0600.
    struct stat st {};
    ASSERT_EQ(::stat(path.parent_path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(RegistryCacheTest, NoSuchNetworkIsNoNetworkAndOriginsGoByPrefix) {
    auto cache = open();
    ASSERT_TRUE(cache);
    AnswerToStore missing = answer("41.10.0.3", "41.10.0.3", "41.10.0.3", "afrinic");
    missing.answer.not_found = true;
    missing.answer.body.clear();
    missing.answer.http_status = 404;
    OriginToStore origin{ip("41.10.0.0"), ip("41.10.0.255"), R"({"asn":"64505"})", cache_now()};
    ASSERT_TRUE(cache->store({missing}, {origin}));
    const auto hit = cache->find_address("41.10.0.3");
    ASSERT_TRUE(hit);
    EXPECT_TRUE(hit->answer.not_found);
    EXPECT_FALSE(cache->find_network(ip("41.10.0.3"), 0));
    EXPECT_EQ(cache->find_origin(ip("41.10.0.200"), 0).value_or(""), R"({"asn":"64505"})");
    EXPECT_FALSE(cache->find_origin(ip("41.10.1.1"), 0));
}

// The addresses of a run in one read: in their order, a miss as nullopt, and a body left unread
// only where the address's stored form is of the version asked for.
TEST_F(RegistryCacheTest, FindsAListOfAddressesInOneReadAndReadsBodiesOnlyWhereNoFormStands) {
    auto cache = open();
    ASSERT_TRUE(cache);
    AnswerToStore current = answer("31.10.0.5", "31.10.0.0", "31.10.0.255");
    current.fields = "64500;0:0:0:0:";
    current.fields_version = 3;
    AnswerToStore stale = answer("31.10.1.5", "31.10.1.0", "31.10.1.255");
    stale.fields = "64500;0:0:0:0:";
    stale.fields_version = 2;
    const AnswerToStore none = answer("31.10.2.5", "31.10.2.0", "31.10.2.255");
    ASSERT_TRUE(cache->store({current, stale, none}, {}));
    const std::vector<std::string> asked = {"31.10.2.5", "9.9.9.9", "31.10.0.5", "31.10.1.5",
                                            "31.10.0.5"};
    struct Case {
        bool with_bodies;
        std::vector<bool> left_out;  // by entry of `asked`; misses are false
    } cases[] = {{false, {false, false, true, false, true}},
                 {true, {false, false, false, false, false}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.with_bodies);
        const auto hits = cache->find_addresses(asked, c.with_bodies, 3);
        ASSERT_EQ(hits.size(), asked.size());
        EXPECT_FALSE(hits[1]) << "an address never asked is a miss";
        for (std::size_t i = 0; i < asked.size(); ++i) {
            SCOPED_TRACE(asked[i]);
            if (i == 1) continue;
            ASSERT_TRUE(hits[i]);
            const auto one = cache->find_address(asked[i]);
            EXPECT_EQ(hits[i]->answer.id, one->answer.id);
            EXPECT_EQ(hits[i]->answer.range_start.canonical(), one->answer.range_start.canonical());
            EXPECT_EQ(hits[i]->answer.request_url, one->answer.request_url);
            EXPECT_EQ(hits[i]->origin, c.left_out[i] ? "" : one->origin);
            EXPECT_EQ(hits[i]->fields, one->fields);
            EXPECT_EQ(hits[i]->fields_version, one->fields_version);
            EXPECT_EQ(hits[i]->answer.body_left_out, c.left_out[i]);
            EXPECT_EQ(hits[i]->answer.body, c.left_out[i] ? "" : one->answer.body);
        }
    }
    EXPECT_EQ(cache->find_address("31.10.1.5")->fields_version, 2);
    EXPECT_EQ(cache->find_address("31.10.2.5")->fields_version, 0);
    EXPECT_TRUE(cache->find_addresses({}, false, 3).empty());
}

// The list read walks the kept addresses in the order of their key: asked ones far apart (past
// the few it steps over before it seeks again) or side by side, repeated, out of order, mixed
// with addresses not kept before, between and past every kept one, IPv4 and IPv6.
TEST_F(RegistryCacheTest, ListReadFindsEachKeptAddressWhereverItLiesInTheKeyOrder) {
    auto cache = open();
    ASSERT_TRUE(cache);
    std::vector<AnswerToStore> kept;
    for (int i = 10; i < 40; ++i) {
        const std::string address = "31.10.0." + std::to_string(i);
        kept.push_back(answer(address.c_str(), "31.10.0.0", "31.10.0.255"));
    }
    for (const char* v6 : {"2001:db8::1", "2001:db8::2", "2001:db8::a"}) {
        kept.push_back(answer(v6, "2001:db8::", "2001:db8::ffff"));
    }
    ASSERT_TRUE(cache->store(kept, {}));
    const std::vector<std::vector<std::string>> lists = {
        {"31.10.0.10", "31.10.0.39"},
        {"31.10.0.39", "31.10.0.10", "31.10.0.25"},
        {"31.10.0.11", "31.10.0.12", "31.10.0.13", "31.10.0.14"},
        {"31.10.0.2", "31.10.0.20", "31.10.0.200", "31.10.0.20", "2001:db8::2", "31.10.0.9"},
        {"2001:db8::a", "2001:db8::3", "2001:db8::1", "31.10.0.38", "::1", "zzz", ""},
        {"9.9.9.9", "1.1.1.1"},
        {"31.10.0.15", "31.10.0.15", "31.10.0.15"},
    };
    for (const auto& asked : lists) {
        const auto hits = cache->find_addresses(asked, false, 3);
        ASSERT_EQ(hits.size(), asked.size());
        for (std::size_t i = 0; i < asked.size(); ++i) {
            SCOPED_TRACE(asked[i]);
            const auto one = cache->find_address(asked[i]);
            ASSERT_EQ(hits[i].has_value(), one.has_value());
            if (!one) continue;
            EXPECT_EQ(hits[i]->answer.id, one->answer.id);
            EXPECT_EQ(hits[i]->answer.request_url, one->answer.request_url);
            EXPECT_EQ(hits[i]->answer.range_start.canonical(), one->answer.range_start.canonical());
            EXPECT_EQ(hits[i]->answer.body_left_out, false) << "no form: the body is read";
            EXPECT_EQ(hits[i]->origin, one->origin);
            EXPECT_GT(hits[i]->answer.last_used, 0);
        }
    }
}

// Marking use leaves an answer read with a recent use number as it is, and moves one that has
// sunk into the least recently used quarter to the top, in the order of the list.
TEST_F(RegistryCacheTest, MarkingUseWritesOnlyTheAnswersThatHaveSunkLow) {
    auto cache = open();
    ASSERT_TRUE(cache);
    std::vector<AnswerToStore> kept;
    for (int i = 0; i < 8; ++i) {
        const std::string address = "31.10." + std::to_string(i) + ".1";
        const std::string start = "31.10." + std::to_string(i) + ".0";
        const std::string end = "31.10." + std::to_string(i) + ".255";
        kept.push_back(answer(address.c_str(), start.c_str(), end.c_str()));
    }
    ASSERT_TRUE(cache->store(kept, {}));
    const std::vector<std::string> asked = {"31.10.7.1", "31.10.0.1", "31.10.1.1"};
    const auto read = cache->find_addresses(asked, false, 0);
    std::vector<UsedAnswer> used;
    for (const auto& hit : read) {
        ASSERT_TRUE(hit);
        used.push_back({hit->answer.id, hit->answer.last_used});
    }
    const std::int64_t top = read[0]->answer.last_used;  // the last stored is the highest
    cache->touch(used);
    const auto after = cache->find_addresses(asked, false, 0);
    EXPECT_EQ(after[0]->answer.last_used, top) << "used recently: left unwritten";
    EXPECT_GT(after[1]->answer.last_used, top);
    EXPECT_GT(after[2]->answer.last_used, after[1]->answer.last_used);
    // A number not read (0) is left to the store: the lowest answer is still moved up.
    cache->touch({UsedAnswer{cache->find_address("31.10.2.1")->answer.id, 0}});
    EXPECT_GT(cache->find_addresses({"31.10.2.1"}, false, 0)[0]->answer.last_used,
              after[2]->answer.last_used);
}

// A form written back replaces the address's form only while the address still refers to the
// answer it was decoded from.
TEST_F(RegistryCacheTest, WritesBackAFormOnlyForTheAnswerItWasDecodedFrom) {
    auto cache = open();
    ASSERT_TRUE(cache);
    ASSERT_TRUE(cache->store({answer("31.10.0.5", "31.10.0.0", "31.10.0.255"),
                              answer("31.10.1.5", "31.10.1.0", "31.10.1.255")},
                             {}));
    const std::int64_t first = cache->find_address("31.10.0.5")->answer.id;
    const std::int64_t second = cache->find_address("31.10.1.5")->answer.id;
    ASSERT_TRUE(cache->store_fields(
        {{"31.10.0.5", first, "1;0:0:0:0:", 7}, {"31.10.1.5", first, "2;0:0:0:0:", 7}}));
    EXPECT_EQ(cache->find_address("31.10.0.5")->fields, "1;0:0:0:0:");
    EXPECT_EQ(cache->find_address("31.10.0.5")->fields_version, 7);
    EXPECT_EQ(cache->find_address("31.10.1.5")->fields, "");
    EXPECT_EQ(cache->find_address("31.10.1.5")->answer.id, second);
    // A new answer for the address brings its own form, or none.
    ASSERT_TRUE(cache->store({answer("31.10.0.5", "31.10.0.0", "31.10.0.255")}, {}));
    EXPECT_EQ(cache->find_address("31.10.0.5")->fields_version, 0);
}

// A file of the first schema (no stored forms) keeps its answers; each is a miss of its form.
TEST_F(RegistryCacheTest, FileOfTheFirstSchemaKeepsItsAnswersAndGainsTheForms) {
    fs::create_directories(path.parent_path());
    const std::string old_schema =
        "CREATE TABLE schema_version (version INTEGER NOT NULL);"
        " INSERT INTO schema_version VALUES (1);"
        " CREATE TABLE answers (id INTEGER PRIMARY KEY, registry TEXT NOT NULL,"
        " family INTEGER NOT NULL, range_start BLOB NOT NULL, range_end BLOB NOT NULL,"
        " body BLOB NOT NULL, entity_bodies BLOB NOT NULL, request_url TEXT NOT NULL,"
        " final_url TEXT NOT NULL, http_status INTEGER NOT NULL, fetched_at INTEGER NOT NULL,"
        " last_used INTEGER NOT NULL, not_found INTEGER NOT NULL,"
        " UNIQUE (registry, family, range_start, range_end, not_found));"
        " CREATE TABLE addresses (address TEXT PRIMARY KEY, answer_id INTEGER NOT NULL"
        " REFERENCES answers (id) ON DELETE CASCADE, origin TEXT NOT NULL);"
        " INSERT INTO answers VALUES (1, 'ripencc', 4, x'1f0a0000', x'1f0a00ff', '{}', '',"
        " 'https://rdap.example/ip/31.10.0.5', 'https://rdap.example/ip/31.10.0.5', 200,"
        " strftime('%s', 'now'), 1, 0);"
        " INSERT INTO addresses VALUES ('31.10.0.5', 1, '{}');";
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    const int written = sqlite3_exec(db, old_schema.c_str(), nullptr, nullptr, nullptr);
    sqlite3_close(db);
    ASSERT_EQ(written, SQLITE_OK);
    auto cache = open();
    ASSERT_TRUE(cache);
    const auto hit = cache->find_address("31.10.0.5");
    ASSERT_TRUE(hit);
    EXPECT_EQ(hit->answer.final_url, "https://rdap.example/ip/31.10.0.5");
    EXPECT_EQ(hit->fields_version, 0);
    ASSERT_TRUE(cache->store_fields({{"31.10.0.5", hit->answer.id, "1;0:0:0:0:", 1}}));
    EXPECT_EQ(cache->find_address("31.10.0.5")->fields_version, 1);
}

TEST(RegistryCacheAge, AnswerYoungerThanTheMaximumAgeAndNoSuchNetworkForAnHour) {
    using std::chrono::hours;
    using std::chrono::minutes;
    struct Case {
        bool not_found;
        std::int64_t age_seconds;
        std::chrono::seconds max_age;
        bool fresh;
    } cases[] = {
        {false, 3600, hours(24), true},    {false, 25 * 3600, hours(24), false},
        {false, 7200, minutes(30), false}, {true, 1800, hours(24), true},
        {true, 3700, hours(24), false},    {false, -3600, hours(24), false},  // from the future
    };
    const std::int64_t now = 1'800'000'000;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.age_seconds);
        CachedAnswer a;
        a.not_found = c.not_found;
        a.fetched_at = now - c.age_seconds;
        EXPECT_EQ(cache_fresh(a, c.max_age, now), c.fresh);
    }
}

TEST(RegistryCacheAge, TimesFetchedReadInUtc) {
    const std::pair<std::int64_t, const char*> cases[] = {
        {0, "1970-01-01T00:00:00Z"},
        {-1, "1969-12-31T23:59:59Z"},
        {951782400, "2000-02-29T00:00:00Z"},
        {1709251199, "2024-02-29T23:59:59Z"},
        {1797242520, "2026-12-14T10:02:00Z"},
        {253402300799, "9999-12-31T23:59:59Z"},
        {-62167219200, "0000-01-01T00:00:00Z"},
    };
    for (const auto& [seconds, text] : cases) EXPECT_EQ(utc_text(seconds), text) << seconds;
    EXPECT_EQ(utc_text(253402300800).substr(0, 6), "10000-");
}

TEST(RegistryCacheAge, ReadsAgesWithTheirUnit) {
    const std::pair<const char*, long long> good[] = {
        {"90s", 90}, {"30m", 1800}, {"12h", 43200}, {"7d", 604800}};
    for (const auto& [text, seconds] : good) {
        EXPECT_EQ(parse_cache_age(text).value_or(std::chrono::seconds(-1)).count(), seconds)
            << text;
    }
    for (const char* bad : {"", "7", "d", "0h", "-1h", "1.5h", "12 h", "1w", "9999999999d"}) {
        EXPECT_FALSE(parse_cache_age(bad)) << bad;
    }
}

TEST(RegistryCacheLocation, APasswordInTheUrlIsNeverShown) {
    struct Case {
        const char* url;
        const char* shown;
    } cases[] = {
        {"postgresql://analyst:s3cr%40t@db.example:5432/tarvelin",
         "postgresql://analyst@db.example:5432/tarvelin"},
        {"postgres://analyst@db.example/tarvelin?password=s3cr%40t&sslmode=verify-full",
         "postgres://analyst@db.example/tarvelin?sslmode=verify-full"},
        {"postgresql://db.example/tarvelin?sslmode=require&password=s3cr%40t",
         "postgresql://db.example/tarvelin?sslmode=require"},
        {"/home/a/.cache/tarvelin/registry.sqlite", "/home/a/.cache/tarvelin/registry.sqlite"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(displayed_location(c.url), c.shown);
        const std::string message = without_password(
            std::string("password authentication failed near 's3cr%40t' for ") + c.url, c.url);
        EXPECT_EQ(message.find("s3cr%40t") == std::string::npos,
                  std::string(c.url).find("s3cr") != std::string::npos)
            << message;
    }
}

TEST_F(RegistryCacheTest, SizeCapDropsTheLeastRecentlyUsedAnswers) {
    OpenedCache opened = open_registry_cache(path.string(), 256 * 1024);
    ASSERT_TRUE(opened.store);
    RegistryCache& cache = *opened.store;
    ASSERT_TRUE(cache.store({answer("31.10.0.1", "31.10.0.0", "31.10.0.255")}, {}));
    const std::int64_t first = cache.find_address("31.10.0.1")->answer.id;
    // Answers of 8 KiB each, well past the cap in all; the first is used all along.
    for (int i = 0; i < 64; ++i) {
        const std::string start = "32." + std::to_string(i) + ".0.0";
        const std::string end = "32." + std::to_string(i) + ".0.255";
        const std::string address = "32." + std::to_string(i) + ".0.1";
        AnswerToStore big = answer(address.c_str(), start.c_str(), end.c_str());
        big.answer.body.assign(8192, 'x');
        cache.touch({UsedAnswer{first, 0}});
        ASSERT_TRUE(cache.store({big}, {}));
    }
    const auto info = cache.info();
    ASSERT_TRUE(info);
    EXPECT_LT(info->answers_by_registry.at("ripencc"), 65u);
    EXPECT_TRUE(cache.find_address("31.10.0.1")) << "the answer used most recently was dropped";
    EXPECT_FALSE(cache.find_address("32.0.0.1")) << "the oldest unused answer was kept";
    EXPECT_TRUE(cache.find_address("32.63.0.1"));
}

TEST_F(RegistryCacheTest, PruneDropsTheOldAnswersAndClearDropsAll) {
    auto cache = open();
    ASSERT_TRUE(cache);
    const std::int64_t now = cache_now();
    ASSERT_TRUE(
        cache->store({answer("31.10.0.1", "31.10.0.0", "31.10.0.255", "ripencc", now - 8 * 86400),
                      answer("23.10.0.1", "23.10.0.0", "23.10.0.255", "arin", now)},
                     {}));
    EXPECT_EQ(cache->prune(now - 7 * 86400).value_or(99), 1u);
    EXPECT_FALSE(cache->find_address("31.10.0.1"));
    EXPECT_TRUE(cache->find_address("23.10.0.1"));
    EXPECT_TRUE(cache->clear());
    EXPECT_FALSE(cache->find_address("23.10.0.1"));
    EXPECT_TRUE(cache->info()->answers_by_registry.empty());
}

// Fault: a damaged file is moved aside with the time in its name, never deleted, and a fresh
// cache is started in its place.
TEST_F(RegistryCacheTest, DamagedFileIsMovedAsideAndAFreshCacheStarted) {
    fs::create_directories(path.parent_path());
    const std::string garbage(4096, '\x5a');
    std::ofstream(path, std::ios::binary) << garbage;
    OpenedCache opened = open_registry_cache(path.string());
    ASSERT_TRUE(opened.store);
    EXPECT_NE(opened.warning.find(path.string()), std::string::npos) << opened.warning;
    EXPECT_NE(opened.warning.find("moved aside"), std::string::npos) << opened.warning;
    std::vector<fs::path> aside;
    for (const auto& entry : fs::directory_iterator(path.parent_path())) {
        if (entry.path().filename().string().rfind("registry.sqlite.corrupt-", 0) == 0) {
            aside.push_back(entry.path());
        }
    }
    ASSERT_EQ(aside.size(), 1u);
    std::ifstream kept(aside[0], std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), garbage);
    EXPECT_TRUE(opened.store->store({answer("31.10.0.1", "31.10.0.0", "31.10.0.255")}, {}));
    EXPECT_TRUE(opened.store->find_address("31.10.0.1"));
}

// Fault: a folder that cannot be written gives one warning that names it; there is no cache.
TEST_F(RegistryCacheTest, FolderThatCannotBeWrittenGivesOneWarningNamingIt) {
    ReadOnlyMount mount(dir / "ro");
    if (mount.not_permitted() && ::geteuid() != 0) {
        GTEST_SKIP() << "this process may not mount a read-only folder";
    }
    ASSERT_TRUE(mount.mounted()) << "mount failed: errno " << mount.error();
    const fs::path inside = dir / "ro" / "tarvelin" / "registry.sqlite";
    OpenedCache opened = open_registry_cache(inside.string());
    EXPECT_FALSE(opened.store);
    EXPECT_NE(opened.warning.find((dir / "ro").string()), std::string::npos) << opened.warning;
    EXPECT_NE(opened.warning.find("going on without it"), std::string::npos) << opened.warning;
}

// Fault: two processes storing answers into one file at once lose none of them.
TEST_F(RegistryCacheTest, TwoProcessesWritingAtOnceLoseNothing) {
    ASSERT_TRUE(open());  // the schema exists before both start
    constexpr int GROUPS = 40;
    constexpr int PER_GROUP = 25;
    const auto write_all = [&](int writer) {
        OpenedCache opened = open_registry_cache(path.string());
        if (!opened.store) return false;
        for (int g = 0; g < GROUPS; ++g) {
            std::vector<AnswerToStore> group;
            for (int i = 0; i < PER_GROUP; ++i) {
                const std::string a = std::to_string(40 + writer) + "." + std::to_string(g) + "." +
                                      std::to_string(i) + ".1";
                const std::string s = std::to_string(40 + writer) + "." + std::to_string(g) + "." +
                                      std::to_string(i) + ".0";
                const std::string e = std::to_string(40 + writer) + "." + std::to_string(g) + "." +
                                      std::to_string(i) + ".255";
                group.push_back(answer(a.c_str(), s.c_str(), e.c_str()));
            }
            if (!opened.store->store(group, {})) return false;
        }
        return opened.store->warning().empty();
    };
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) ::_exit(write_all(1) ? 0 : 1);
    const bool parent_ok = write_all(0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(parent_ok);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    const auto info = open()->info();
    ASSERT_TRUE(info);
    EXPECT_EQ(info->addresses, 2u * GROUPS * PER_GROUP);
}

namespace {

// Runs `sql` on the file at `path` with SQLite itself; its error text, or empty.
std::string run_sql(const fs::path& path, const std::string& sql) {
    sqlite3* db = nullptr;
    if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) return "cannot open";
    char* error = nullptr;
    const int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error);
    std::string text = rc == SQLITE_OK ? "" : (error != nullptr ? error : "failed");
    sqlite3_free(error);
    sqlite3_close(db);
    return text;
}

// `a` with a stored form of version 1.
AnswerToStore with_form(AnswerToStore a, const char* form = "64500;0:0:0:0:") {
    a.fields = form;
    a.fields_version = 1;
    return a;
}

// One number read from the file at `path`.
std::int64_t read_number(const fs::path& path, const char* sql) {
    sqlite3* db = nullptr;
    sqlite3_open(path.c_str(), &db);
    sqlite3_stmt* s = nullptr;
    std::int64_t out = -1;
    if (sqlite3_prepare_v2(db, sql, -1, &s, nullptr) == SQLITE_OK && sqlite3_step(s) == SQLITE_ROW)
        out = sqlite3_column_int64(s, 0);
    sqlite3_finalize(s);
    sqlite3_close(db);
    return out;
}

}  // namespace

// A file of the second schema keeps every answer, body and stored form; its list read gives
// each answer as its columns were written, the stored forms standing for the bodies.
TEST_F(RegistryCacheTest, FileOfTheSecondSchemaKeepsEveryAnswerBodyAndForm) {
    fs::create_directories(path.parent_path());
    const std::string second_schema =
        "CREATE TABLE schema_version (version INTEGER NOT NULL);"
        " INSERT INTO schema_version VALUES (2);"
        " CREATE TABLE answers (id INTEGER PRIMARY KEY, registry TEXT NOT NULL,"
        " family INTEGER NOT NULL, range_start BLOB NOT NULL, range_end BLOB NOT NULL,"
        " request_url TEXT NOT NULL, final_url TEXT NOT NULL, http_status INTEGER NOT NULL,"
        " fetched_at INTEGER NOT NULL, last_used INTEGER NOT NULL, not_found INTEGER NOT NULL,"
        " UNIQUE (registry, family, range_start, range_end, not_found));"
        " CREATE INDEX answers_by_range ON answers (family, range_start);"
        " CREATE INDEX answers_by_use ON answers (last_used);"
        " CREATE TABLE bodies (answer_id INTEGER PRIMARY KEY REFERENCES answers (id)"
        " ON DELETE CASCADE, body BLOB NOT NULL, entity_bodies BLOB NOT NULL);"
        " CREATE TABLE addresses (address TEXT PRIMARY KEY, answer_id INTEGER NOT NULL"
        " REFERENCES answers (id) ON DELETE CASCADE, origin TEXT NOT NULL,"
        " fields BLOB NOT NULL DEFAULT x'', fields_version INTEGER NOT NULL DEFAULT 0);"
        " CREATE INDEX addresses_by_answer ON addresses (answer_id);"
        " CREATE TABLE origins (family INTEGER NOT NULL, prefix_start BLOB NOT NULL,"
        " prefix_end BLOB NOT NULL, origin TEXT NOT NULL, fetched_at INTEGER NOT NULL,"
        " PRIMARY KEY (family, prefix_start, prefix_end));"
        " INSERT INTO answers VALUES (1, 'ripencc', 4, x'1f0a0000000000000000000000000000',"
        " x'1f0a00ff000000000000000000000000', 'https://rdap.example/ip/31.10.0.5',"
        " 'https://rdap.example/ip/31.10.0.0', 200, strftime('%s', 'now') - 60, 5, 0);"
        " INSERT INTO answers VALUES (2, 'apnic', 6, x'20010db8000000000000000000000000',"
        " x'20010db800000000000000000000ffff', 'https://rdap.example/ip/2001:db8::1',"
        " 'https://rdap.example/ip/2001:db8::1', 200, strftime('%s', 'now') - 30, 9, 0);"
        " INSERT INTO answers VALUES (3, 'afrinic', 4, x'290a0003000000000000000000000000',"
        " x'290a0003000000000000000000000000', 'https://rdap.example/ip/41.10.0.3',"
        " 'https://rdap.example/ip/41.10.0.3', 404, strftime('%s', 'now'), 7, 1);"
        " INSERT INTO bodies VALUES (1, '{\"v\":4}', ''), (2, '{\"v\":6}', '{}'), (3, '', '');"
        " INSERT INTO addresses VALUES ('31.10.0.5', 1, '{\"asn\":\"1\"}', '1;0:0:0:0:', 1),"
        " ('31.10.0.6', 1, '{\"asn\":\"1\"}', '', 0),"
        " ('2001:db8::1', 2, '{\"asn\":\"2\"}', '2;0:0:0:0:', 1),"
        " ('41.10.0.3', 3, '{\"asn\":\"3\"}', '', 0);"
        " INSERT INTO origins VALUES (4, x'290a0000000000000000000000000000',"
        " x'290a00ff000000000000000000000000', '{\"asn\":\"3\"}', strftime('%s', 'now'))";
    ASSERT_EQ(run_sql(path, second_schema), "");
    // What each answer is, read before the new program opens the file.
    std::map<std::string, CachedAddress> before;
    {
        auto cache = open();
        ASSERT_TRUE(cache);
        for (const char* a : {"31.10.0.5", "31.10.0.6", "2001:db8::1", "41.10.0.3"}) {
            const auto hit = cache->find_address(a);
            ASSERT_TRUE(hit) << a;
            before[a] = *hit;
        }
        EXPECT_EQ(before["31.10.0.5"].answer.body, "{\"v\":4}");
        EXPECT_EQ(before["2001:db8::1"].answer.entity_bodies, "{}");
        EXPECT_EQ(before["31.10.0.5"].answer.range_end.canonical(), "31.10.0.255");
        EXPECT_EQ(before["2001:db8::1"].answer.range_end.canonical(), "2001:db8::ffff");
        EXPECT_EQ(cache->find_origin(ip("41.10.0.9"), 0).value_or(""), "{\"asn\":\"3\"}");
    }
    EXPECT_EQ(read_number(path, "SELECT max(version) FROM schema_version"), 3);
    EXPECT_EQ(read_number(path,
                          "SELECT count(*) FROM sqlite_schema WHERE name = 'addresses'"
                          " AND sql LIKE '%WITHOUT ROWID%'"),
              1);
    EXPECT_EQ(read_number(path, "SELECT count(*) FROM addresses WHERE length(head) = 0"), 0)
        << "every address gained its answer's head";

    auto cache = open();
    ASSERT_TRUE(cache);
    const std::vector<std::string> asked = {"41.10.0.3", "2001:db8::1", "9.9.9.9",
                                            "31.10.0.6", "31.10.0.5",   "2001:db8::1"};
    const auto hits = cache->find_addresses(asked, false, 1);
    EXPECT_FALSE(hits[2]);
    for (std::size_t i = 0; i < asked.size(); ++i) {
        if (i == 2) continue;
        SCOPED_TRACE(asked[i]);
        ASSERT_TRUE(hits[i]);
        const CachedAddress& was = before[asked[i]];
        const CachedAnswer& a = hits[i]->answer;
        EXPECT_EQ(a.id, was.answer.id);
        EXPECT_EQ(a.registry, was.answer.registry);
        EXPECT_EQ(a.range_start.canonical(), was.answer.range_start.canonical());
        EXPECT_EQ(a.range_end.canonical(), was.answer.range_end.canonical());
        EXPECT_EQ(a.request_url, was.answer.request_url);
        EXPECT_EQ(a.final_url, was.answer.final_url);
        EXPECT_EQ(a.http_status, was.answer.http_status);
        EXPECT_EQ(a.fetched_at, was.answer.fetched_at);
        EXPECT_EQ(a.not_found, was.answer.not_found);
        EXPECT_EQ(hits[i]->fields, was.fields);
        EXPECT_EQ(hits[i]->fields_version, was.fields_version);
        EXPECT_EQ(a.marked_at, 0) << "not marked since the file gained the time";
        // A form of the version asked stands for the body; the rest are read in full.
        const bool stands = was.fields_version == 1;
        EXPECT_EQ(a.body_left_out, stands);
        EXPECT_EQ(a.body, stands ? "" : was.answer.body);
        EXPECT_EQ(hits[i]->origin, stands ? "" : was.origin);
    }
    EXPECT_EQ(hits[0]->answer.last_used, 7);
    // The file goes on as any other: a new answer, and one answer marked used.
    ASSERT_TRUE(cache->store({answer("31.10.1.1", "31.10.1.0", "31.10.1.255")}, {}));
    EXPECT_TRUE(cache->find_address("31.10.1.1"));
    const std::int64_t now = cache_now();
    cache->touch({UsedAnswer{1, hits[4]->answer.last_used}});
    const auto marked = cache->find_addresses({"31.10.0.5"}, false, 1);
    ASSERT_TRUE(marked[0]);
    EXPECT_GT(marked[0]->answer.last_used, 9);
    EXPECT_GE(marked[0]->answer.marked_at, now);
    EXPECT_TRUE(cache->warning().empty()) << cache->warning();
}

// Fault: a head that does not read is never trusted: the list read gives the answer as its
// columns hold it, with its body.
TEST_F(RegistryCacheTest, DamagedHeadIsNeverTrustedTheAnswerIsReadInFull) {
    const AnswerToStore a = with_form(answer("31.10.0.5", "31.10.0.0", "31.10.0.255"));
    auto cache = open();
    ASSERT_TRUE(cache && cache->store({a}, {}));
    const auto whole = cache->find_address("31.10.0.5");
    ASSERT_TRUE(whole);
    const std::pair<const char*, const char*> damage[] = {
        {"no head", "x''"},
        {"cut short", "substr(head, 1, length(head) - 1)"},
        {"one byte too many", "head || x'00'"},
        {"another version", "x'09' || substr(head, 2)"},
    };
    for (const auto& [what, sql] : damage) {
        SCOPED_TRACE(what);
        ASSERT_TRUE(cache->store({a}, {}));  // a sound head first
        ASSERT_EQ(run_sql(path, std::string("UPDATE addresses SET head = ") + sql), "");
        const auto hits = cache->find_addresses({"31.10.0.5"}, false, 1);
        ASSERT_TRUE(hits[0]);
        EXPECT_FALSE(hits[0]->answer.body_left_out);
        EXPECT_EQ(hits[0]->answer.body, whole->answer.body);
        EXPECT_EQ(hits[0]->answer.request_url, whole->answer.request_url);
        EXPECT_EQ(hits[0]->answer.range_end.canonical(), "31.10.0.255");
        EXPECT_EQ(hits[0]->fields, a.fields);
        EXPECT_TRUE(cache->warning().empty()) << cache->warning();
    }
}

// Another process replacing an answer between two runs, through another address of its
// network: the next list read gives the new answer to both addresses (each with its own form),
// and a new IPv6 address of its own.
TEST_F(RegistryCacheTest, AnswerReplacedByAnotherProcessBetweenTwoReadsIsReadAsReplaced) {
    const AnswerToStore a = with_form(answer("31.10.0.5", "31.10.0.0", "31.10.0.255"));
    auto cache = open();
    ASSERT_TRUE(cache && cache->store({a}, {}));
    const std::vector<std::string> asked = {"31.10.0.5", "2001:db8::5", "31.10.0.9"};
    const auto first = cache->find_addresses(asked, false, 1);
    ASSERT_TRUE(first[0]);
    EXPECT_FALSE(first[1]);
    EXPECT_FALSE(first[2]);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        OpenedCache other = open_registry_cache(path.string());
        AnswerToStore again =
            with_form(answer("31.10.0.9", "31.10.0.0", "31.10.0.255"), "64999;0:0:0:0:");
        again.answer.final_url = "https://rdap.other.example/ip/31.10.0.0";
        again.answer.http_status = 203;
        again.answer.fetched_at = a.answer.fetched_at + 5;
        const AnswerToStore v6 =
            with_form(answer("2001:db8::5", "2001:db8::", "2001:db8::ffff", "apnic"), "7;0:0:0:0:");
        ::_exit(other.store && other.store->store({again, v6}, {}) ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);
    const auto second = cache->find_addresses(asked, false, 1);
    for (std::size_t i : {0u, 2u}) {
        SCOPED_TRACE(asked[i]);
        ASSERT_TRUE(second[i]);
        const auto whole = cache->find_address(asked[i]);
        EXPECT_EQ(second[i]->answer.id, first[0]->answer.id) << "the same range: the same answer";
        EXPECT_EQ(second[i]->answer.request_url, "https://rdap.example/ip/31.10.0.9");
        EXPECT_EQ(second[i]->answer.request_url, whole->answer.request_url);
        EXPECT_EQ(second[i]->answer.final_url, "https://rdap.other.example/ip/31.10.0.0");
        EXPECT_EQ(second[i]->answer.http_status, 203);
        EXPECT_EQ(second[i]->answer.fetched_at, a.answer.fetched_at + 5);
        EXPECT_TRUE(second[i]->answer.body_left_out);
    }
    EXPECT_EQ(second[0]->fields, a.fields);
    EXPECT_EQ(second[2]->fields, "64999;0:0:0:0:");
    ASSERT_TRUE(second[1]);
    EXPECT_EQ(second[1]->answer.registry, "apnic");
    EXPECT_EQ(second[1]->answer.range_end.canonical(), "2001:db8::ffff");
    EXPECT_EQ(second[1]->fields, "7;0:0:0:0:");
}

// An answer counts as marked when it is stored and when touch writes it; a run leaves one
// marked within the last hour unmarked, and never trusts a time marked after its own now.
TEST_F(RegistryCacheTest, AnswerIsMarkedWhenStoredAndWhenWrittenAndRecentlyForAnHour) {
    auto cache = open();
    ASSERT_TRUE(cache);
    const std::int64_t before = cache_now();
    ASSERT_TRUE(cache->store({answer("31.10.0.5", "31.10.0.0", "31.10.0.255"),
                              answer("31.10.1.5", "31.10.1.0", "31.10.1.255")},
                             {}));
    const auto hits = cache->find_addresses({"31.10.0.5", "31.10.1.5"}, true, 0);
    ASSERT_TRUE(hits[0] && hits[1]);
    EXPECT_GE(hits[0]->answer.marked_at, before);
    EXPECT_LE(hits[0]->answer.marked_at, cache_now());
    EXPECT_TRUE(marked_recently(hits[0]->answer, cache_now()));

    const std::int64_t now = 1'800'000'000;
    const std::pair<std::int64_t, bool> cases[] = {
        {0, false},          {now, true},          {now - 60, true}, {now - 3599, true},
        {now - 3600, false}, {now - 86400, false}, {now + 1, false},
    };
    for (const auto& [marked_at, recently] : cases) {
        CachedAnswer a;
        a.marked_at = marked_at;
        EXPECT_EQ(marked_recently(a, now), recently) << marked_at;
    }
}

}  // namespace
}  // namespace tarvelin::testing
