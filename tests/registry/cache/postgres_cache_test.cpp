// The PostgreSQL registry cache against a real server started on loopback for these tests:
// initdb and pg_ctl from Debian's postgresql package in a temporary folder, run as an
// unprivileged user (the server refuses to run as root), on a free port, with password
// authentication. The same answers as the SQLite store, two clients at once, a password in
// the URL that no text of the store shows, and a database of the second schema (written with
// libpq itself).
#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

#include "registry/cache/registry_cache.h"
#include "support/dnsmasq.h"
#include "support/postgres_server.h"

namespace tarvelin::testing {
namespace {

namespace fs = std::filesystem;

// Tests search warnings and the store's location for this exact text, so it has to be a string
// that would not turn up there by chance.
constexpr const char* PASSWORD = "pw-0f3c9e1d";

// One server serves the whole suite. Null means that it is not running, which SetUp checks before
// each test body.
PostgresServer* server = nullptr;

// Starting a database server is slow, so it happens once per suite and the tests share one
// database. What a test leaves behind is still there for the next, which is why those that count
// or look up answers clear the store first or rebuild the tables.
class PostgresCache : public ::testing::Test {
  protected:
    // A failed start is only recorded here; SetUp then decides for each test whether it means a
    // skip or a failure.
    static void SetUpTestSuite() {
        server = new PostgresServer(PASSWORD);
        std::string why;
        if (!server->start(why)) {
            start_failure = why;
            // The pointer goes back to null after the delete, so SetUp sees that there is no
            // server and TearDownTestSuite deletes nothing twice.
            delete server;
            server = nullptr;
        }
    }
    static void TearDownTestSuite() {
        delete server;
        server = nullptr;
    }
    void SetUp() override {
        if (server != nullptr) return;
        // CI runs as root with the package installed: there the server must start. A
        // developer's machine without the binaries may skip.
        if (::geteuid() != 0 && find_pg_bin().empty()) GTEST_SKIP() << start_failure;
        // Reached as root, or when the binaries are there but the server did not start. A fatal
        // failure in SetUp keeps the test body from running, so no test uses the null server.
        FAIL() << "no PostgreSQL server for the test: " << start_failure;
    }
    // Static because the suite's set-up runs before any fixture object exists.
    static std::string start_failure;
};
std::string PostgresCache::start_failure;

// The text must be a valid address, since the parsed optional is dereferenced without a check; it
// is meant for literals and addresses built in the tests.
IpAddress ip(const char* text) {
    return *parse_ip_address(text);
}

// Builds an answer fetched just now for one address and its network. The stored form is not set
// here; a test that needs one fills in fields and fields_version itself.
AnswerToStore answer(const std::string& address, const char* start, const char* end) {
    AnswerToStore a;
    a.address = address;
    a.origin = R"({"asn":"64502"})";
    a.answer.registry = "ripencc";
    a.answer.range_start = ip(start);
    a.answer.range_end = ip(end);
    a.answer.body = std::string("{\"objectClassName\":\"ip network\",\"bytes\":\"\xff\x00\"}", 42);
    a.answer.request_url = "https://rdap.example/ip/" + address;
    a.answer.final_url = a.answer.request_url;
    a.answer.http_status = 200;
    a.answer.fetched_at = cache_now();
    return a;
}

TEST_F(PostgresCache, KeepsAnswersAsTheSqliteStoreDoes) {
    OpenedCache opened = open_registry_cache(server->url());
    ASSERT_TRUE(opened.store) << opened.warning;
    RegistryCache& cache = *opened.store;
    ASSERT_TRUE(cache.clear());
    const AnswerToStore outer = answer("31.10.0.5", "31.10.0.0", "31.10.255.255");
    // The second network lies inside the first, so a lookup has to choose between them. The
    // prefix's origin names AS 1 and the answers name AS 64502, which shows which of the two a
    // lookup returned.
    ASSERT_TRUE(
        cache.store({outer, answer("31.10.1.7", "31.10.1.0", "31.10.1.255")},
                    {{ip("31.10.0.0"), ip("31.10.255.255"), R"({"asn":"1"})", cache_now()}}));
    const auto hit = cache.find_address("31.10.0.5");
    ASSERT_TRUE(hit);
    EXPECT_EQ(hit->answer.body, outer.answer.body);  // byte for byte, a NUL included
    EXPECT_EQ(hit->answer.range_end.canonical(), "31.10.255.255");
    EXPECT_EQ(hit->origin, outer.origin);
    EXPECT_EQ(cache.find_network(ip("31.10.1.9"), 0)->range_start.canonical(), "31.10.1.0");
    EXPECT_EQ(cache.find_network(ip("31.10.9.9"), 0)->range_start.canonical(), "31.10.0.0");
    EXPECT_FALSE(cache.find_network(ip("31.11.0.1"), 0));
    // This address was never stored itself; its origin comes from the kept prefix that covers it.
    EXPECT_EQ(cache.find_origin(ip("31.10.3.3"), 0).value_or(""), R"({"asn":"1"})");
    const auto info = cache.info();
    ASSERT_TRUE(info);
    EXPECT_EQ(info->answers_by_registry.at("ripencc"), 2u);
    EXPECT_EQ(info->location.find(PASSWORD), std::string::npos);
    // The limit lies ten seconds ahead, so both answers just fetched are older than it and go. A
    // prune that fails gives no value, reads as 0 and fails the comparison.
    EXPECT_EQ(cache.prune(cache_now() + 10).value_or(0), 2u);
    EXPECT_FALSE(cache.find_address("31.10.0.5"));
    EXPECT_TRUE(cache.warning().empty()) << cache.warning();
}

// The addresses of a run in one statement, bodies read only where no current form stands for
// them, and a form written back only for the answer it was decoded from.
TEST_F(PostgresCache, FindsAListOfAddressesInOneReadAndWritesFormsBack) {
    OpenedCache opened = open_registry_cache(server->url());
    ASSERT_TRUE(opened.store) << opened.warning;
    RegistryCache& cache = *opened.store;
    ASSERT_TRUE(cache.clear());
    AnswerToStore current = answer("31.10.0.5", "31.10.0.0", "31.10.0.255");
    // The form is the AS number, a semicolon, then four texts, each as its length, a colon and its
    // bytes. The first text here is the three bytes ff, 00 and x. The length is passed because a
    // plain C string would end at the NUL: 6 for the number, 2 + 3 for the first text and 6 for
    // three empty ones make 17.
    current.fields = std::string(
        "64502;3:\xff\x00"
        "x0:0:0:",
        17);
    current.fields_version = 3;
    const AnswerToStore none = answer("31.10.1.5", "31.10.1.0", "31.10.1.255");
    ASSERT_TRUE(cache.store({current, none}, {}));
    // Asked in another order than stored, with one unknown address and one holding a quote and a
    // backslash. Hits must line up with the list by position, and the odd characters must not
    // upset how the list reaches the server.
    const std::vector<std::string> asked = {"31.10.1.5", "9.9.9.9", "31.10.0.5",
                                            "quote\"back\\slash"};
    for (const bool with_bodies : {false, true}) {
        SCOPED_TRACE(with_bodies);
        // The last argument is the form version that counts as current. The first answer has no
        // such form, so its body comes even when bodies are not asked for; the third has one, so
        // its body and origin are then left out.
        const auto hits = cache.find_addresses(asked, with_bodies, 3);
        ASSERT_EQ(hits.size(), asked.size());
        EXPECT_FALSE(hits[1]);
        EXPECT_FALSE(hits[3]);
        ASSERT_TRUE(hits[0]);
        ASSERT_TRUE(hits[2]);
        EXPECT_EQ(hits[0]->answer.body, none.answer.body);
        EXPECT_FALSE(hits[0]->answer.body_left_out);
        EXPECT_EQ(hits[2]->answer.body_left_out, !with_bodies);
        EXPECT_EQ(hits[2]->answer.body, with_bodies ? current.answer.body : "");
        EXPECT_EQ(hits[2]->fields, current.fields);  // byte for byte
        EXPECT_EQ(hits[2]->fields_version, 3);
        EXPECT_EQ(hits[2]->origin, with_bodies ? current.origin : "");
        EXPECT_EQ(hits[0]->origin, none.origin);
        EXPECT_EQ(hits[2]->answer.request_url, current.answer.request_url);
    }
    const std::int64_t id = cache.find_address("31.10.1.5")->answer.id;
    // The literal is split because a hex escape takes every hex digit after it, so the 0 that
    // follows would be read as part of fe.
    const std::string form(
        "1;2:\x01\xfe"
        "0:0:0:",
        12);
    // The second entry pairs an address with the id of another address's answer. The call still
    // succeeds, but that row must stay as it was.
    ASSERT_TRUE(cache.store_fields({{"31.10.1.5", id, form, 3}, {"31.10.0.5", id, "2;", 3}}));
    EXPECT_EQ(cache.find_address("31.10.1.5")->fields, form);
    EXPECT_EQ(cache.find_address("31.10.0.5")->fields, current.fields)
        << "a form is written back only for the answer it was decoded from";
    // The same answer twice in one list, as when two rows of a run share it, must not raise a
    // warning.
    cache.touch({UsedAnswer{id, 0}, UsedAnswer{id, 0}});
    EXPECT_TRUE(cache.warning().empty()) << cache.warning();
}

TEST_F(PostgresCache, TwoClientsWritingAtOnceLoseNothing) {
    // Opened and cleared before the writers start, so the tables exist and the count at the end
    // begins from zero.
    OpenedCache first = open_registry_cache(server->url());
    ASSERT_TRUE(first.store) << first.warning;
    ASSERT_TRUE(first.store->clear());
    constexpr int GROUPS = 20;
    constexpr int PER_GROUP = 20;
    // Each writer opens a store of its own, so two connections compete in the database. It stops
    // at the first group that fails to store.
    const auto write_all = [](int writer, bool& ok) {
        OpenedCache opened = open_registry_cache(server->url());
        ok = opened.store != nullptr;
        for (int g = 0; ok && g < GROUPS; ++g) {
            std::vector<AnswerToStore> group;
            for (int i = 0; i < PER_GROUP; ++i) {
                // The writer's number sets the first octet, 41 or 42, so the two never write the
                // same address and the total must be 2 x 20 x 20 = 800.
                const std::string net = std::to_string(40 + writer) + "." + std::to_string(g) +
                                        "." + std::to_string(i) + ".";
                group.push_back(answer(net + "1", (net + "0").c_str(), (net + "255").c_str()));
            }
            ok = opened.store->store(group, {});
        }
    };
    bool ok_a = false, ok_b = false;
    // Thread arguments are copied unless wrapped in std::ref. The flags are read only after both
    // joins, when the writers have finished with them.
    std::thread a(write_all, 1, std::ref(ok_a));
    std::thread b(write_all, 2, std::ref(ok_b));
    a.join();
    b.join();
    EXPECT_TRUE(ok_a);
    EXPECT_TRUE(ok_b);
    EXPECT_EQ(first.store->info()->addresses, 2u * GROUPS * PER_GROUP);
}

TEST_F(PostgresCache, PasswordInTheUrlNeverShowsAndAServerDownIsOneWarning) {
    const std::string wrong = "wrong-9a8b7c6d";
    // The server is up but the password is wrong: the warning must carry the server's reason and
    // the URL's user and host, without the password.
    OpenedCache refused = open_registry_cache(server->url(wrong));
    EXPECT_FALSE(refused.store);
    EXPECT_NE(refused.warning.find("password authentication failed"), std::string::npos)
        << refused.warning;
    EXPECT_EQ(refused.warning.find(wrong), std::string::npos) << refused.warning;
    EXPECT_NE(refused.warning.find("postgresql://tarvelin@127.0.0.1:"), std::string::npos)
        << refused.warning;

    // Nothing should be listening on this port, so the connection itself fails, before any
    // password is checked.
    const std::string down = "postgresql://tarvelin:" + std::string(PASSWORD) +
                             "@127.0.0.1:" + std::to_string(unused_loopback_port()) + "/postgres";
    OpenedCache none = open_registry_cache(down);
    EXPECT_FALSE(none.store);
    EXPECT_NE(none.warning.find("going on without it"), std::string::npos) << none.warning;
    EXPECT_EQ(none.warning.find(PASSWORD), std::string::npos) << none.warning;
}

// A database of the second schema keeps its answers and forms; each answer gains its time
// marked (0 until marked), which a store and a marking then write.
TEST_F(PostgresCache, DatabaseOfTheSecondSchemaKeepsItsAnswersAndGainsTheTimesMarked) {
    PGconn* conn = PQconnectdb(server->url().c_str());
    ASSERT_EQ(PQstatus(conn), CONNECTION_OK) << PQerrorMessage(conn);
    // The use order sequence is not among the dropped tables and may remain from an earlier test,
    // hence IF NOT EXISTS. Ranges are 16 bytes with an IPv4 address in the first four: 1f0a00ff is
    // 31.10.0.255. The body 7b7d is {} and the form's bytes spell 1;0:0:0:0:. The row is inserted
    // with id 1 by hand, which does not advance the serial, so setval does it; otherwise the next
    // stored answer would collide with it.
    const char* second_schema =
        "DROP TABLE IF EXISTS tarvelin_addresses, tarvelin_answers, tarvelin_origins,"
        " tarvelin_schema_version CASCADE;"
        " CREATE TABLE tarvelin_schema_version (version INTEGER NOT NULL);"
        " INSERT INTO tarvelin_schema_version VALUES (2);"
        " CREATE SEQUENCE IF NOT EXISTS tarvelin_use_order;"
        " CREATE TABLE tarvelin_answers (id BIGSERIAL PRIMARY KEY, registry TEXT NOT NULL,"
        " family INTEGER NOT NULL, range_start BYTEA NOT NULL, range_end BYTEA NOT NULL,"
        " body BYTEA NOT NULL, entity_bodies BYTEA NOT NULL, request_url TEXT NOT NULL,"
        " final_url TEXT NOT NULL, http_status BIGINT NOT NULL, fetched_at BIGINT NOT NULL,"
        " last_used BIGINT NOT NULL, not_found INTEGER NOT NULL,"
        " UNIQUE (registry, family, range_start, range_end, not_found));"
        " CREATE TABLE tarvelin_addresses (address TEXT PRIMARY KEY, answer_id BIGINT NOT NULL"
        " REFERENCES tarvelin_answers (id) ON DELETE CASCADE, origin TEXT NOT NULL,"
        " fields BYTEA NOT NULL DEFAULT ''::bytea, fields_version INTEGER NOT NULL DEFAULT 0);"
        " CREATE TABLE tarvelin_origins (family INTEGER NOT NULL, prefix_start BYTEA NOT NULL,"
        " prefix_end BYTEA NOT NULL, origin TEXT NOT NULL, fetched_at BIGINT NOT NULL,"
        " PRIMARY KEY (family, prefix_start, prefix_end));"
        " INSERT INTO tarvelin_answers VALUES (1, 'ripencc', 4,"
        " '\\x1f0a0000000000000000000000000000'::bytea,"
        " '\\x1f0a00ff000000000000000000000000'::bytea, '\\x7b7d'::bytea, ''::bytea,"
        " 'https://rdap.example/ip/31.10.0.5', 'https://rdap.example/ip/31.10.0.5', 200,"
        " extract(epoch from now())::bigint, 1, 0);"
        " INSERT INTO tarvelin_addresses VALUES ('31.10.0.5', 1, '{}', "
        "'\\x313b303a303a303a303a'::bytea, 1);"
        " SELECT setval(pg_get_serial_sequence('tarvelin_answers', 'id'), 1)";
    // PQexec runs all the statements and returns only the last result, or the error that stopped
    // them. The last is a SELECT, so success is PGRES_TUPLES_OK and not PGRES_COMMAND_OK.
    PGresult* made = PQexec(conn, second_schema);
    const bool made_ok = PQresultStatus(made) == PGRES_TUPLES_OK;
    // Copied before PQfinish, which frees the connection's message. The assertion waits until
    // after the clean-up, so a failure leaks neither the result nor the connection.
    const std::string why = PQerrorMessage(conn);
    PQclear(made);
    PQfinish(conn);
    ASSERT_TRUE(made_ok) << why;

    // Opening the store on the older tables is what brings them up to date; the checks below read
    // the row written by hand.
    OpenedCache opened = open_registry_cache(server->url());
    ASSERT_TRUE(opened.store) << opened.warning;
    RegistryCache& cache = *opened.store;
    const auto kept = cache.find_addresses({"31.10.0.5"}, true, 1);
    ASSERT_TRUE(kept[0]);
    EXPECT_EQ(kept[0]->answer.body, "{}");
    EXPECT_EQ(kept[0]->answer.range_end.canonical(), "31.10.0.255");
    EXPECT_EQ(kept[0]->fields, "1;0:0:0:0:");
    EXPECT_EQ(kept[0]->answer.marked_at, 0);
    // Taken before the marking and the store, so both marked times must be at or after it.
    const std::int64_t now = cache_now();
    cache.touch({UsedAnswer{kept[0]->answer.id, 0}});
    ASSERT_TRUE(cache.store({answer("31.10.1.7", "31.10.1.0", "31.10.1.255")}, {}));
    const auto marked = cache.find_addresses({"31.10.0.5", "31.10.1.7"}, false, 1);
    ASSERT_TRUE(marked[0] && marked[1]);
    EXPECT_GE(marked[0]->answer.marked_at, now);
    EXPECT_GE(marked[1]->answer.marked_at, now);
    EXPECT_TRUE(cache.warning().empty()) << cache.warning();
}

}  // namespace
}  // namespace tarvelin::testing
