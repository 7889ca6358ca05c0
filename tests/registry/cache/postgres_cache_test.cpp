// The PostgreSQL registry cache against a real server started on loopback for these tests:
// initdb and pg_ctl from Debian's postgresql package in a temporary folder, run as an
// unprivileged user (the server refuses to run as root), on a free port, with password
// authentication. The same answers as the SQLite store, two clients at once, and a password
// in the URL that no text of the store shows.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <pwd.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "registry/cache/registry_cache.h"

namespace tarvelin::testing {
namespace {

namespace fs = std::filesystem;

// Used for the server's password file and, unescaped, in the URL, so it must hold no character
// with a meaning in a URL. The tests also search the store's texts for it.
constexpr const char* PASSWORD = "pw-0f3c9e1d";

// Returns the first version folder that has initdb, or an empty path. The error code keeps a
// missing /usr/lib/postgresql from throwing: the loop then simply has nothing to visit.
fs::path find_pg_bin() {
    std::error_code ec;
    for (const auto& version : fs::directory_iterator("/usr/lib/postgresql", ec)) {
        if (fs::exists(version.path() / "bin" / "initdb")) return version.path() / "bin";
    }
    return {};
}

// Binds to port 0, which makes the kernel pick an unused port, reads the number back and closes
// the socket so that the port can be used. Returns 0 if that fails.
int free_port() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    int port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0) {
        port = ntohs(a.sin_port);
    }
    ::close(fd);
    return port;
}

// Owns one temporary server: its folder, its process and the command that stops it. The destructor
// also clears up after a start that failed halfway.
class PostgresServer {
  public:
    bool start(std::string& why) {
        bin_ = find_pg_bin();
        if (bin_.empty()) {
            why = "no initdb under /usr/lib/postgresql/*/bin (apt install postgresql)";
            return false;
        }
        // Under /tmp itself: a TMPDIR inside root's home would be closed to the server's user.
        std::string templ = "/tmp/tarvelin-pg-XXXXXX";
        // mkdtemp writes the final name over the X's, so it needs the string's own buffer. dir_ is
        // set only after success, and an empty dir_ tells the destructor that there is nothing to
        // remove.
        if (::mkdtemp(templ.data()) == nullptr) {
            why = "mkdtemp failed";
            return false;
        }
        dir_ = templ;
        // As root the server runs as `nobody`: it owns the folder.
        std::string as_user;
        if (::geteuid() == 0) {
            const passwd* nobody = ::getpwnam("nobody");
            if (nobody == nullptr) {
                why = "no user nobody to run the server as";
                return false;
            }
            // mkdtemp makes the folder open to its owner alone, so without this the server's user
            // could not enter it.
            if (::chown(dir_.c_str(), nobody->pw_uid, nobody->pw_gid) != 0) {
                why = "cannot hand the folder to nobody";
                return false;
            }
            as_user = "runuser -u nobody -- ";
        }
        // The unnamed stream closes at the end of the statement, so the password is on disk before
        // initdb reads it.
        std::ofstream(dir_ / "pw") << PASSWORD << "\n";
        if (::geteuid() == 0) {
            const passwd* nobody = ::getpwnam("nobody");
            // The file was made after the folder changed hands and still belongs to root, so it
            // needs its own change of owner.
            if (::chown((dir_ / "pw").c_str(), nobody->pw_uid, nobody->pw_gid) != 0) return false;
        }
        port_ = free_port();
        const std::string data = (dir_ / "data").string();
        // The cd gives the server's user a working folder it can enter. The scram-sha-256 setting
        // makes the server demand the password, on which the wrong-password test depends. Paths go
        // in unquoted and so must hold no spaces.
        const std::string init =
            "cd / && " + as_user + (bin_ / "initdb").string() + " -D " + data +
            " -U tarvelin -A scram-sha-256 --pwfile=" + (dir_ / "pw").string() +
            " -E UTF8 --locale=C --no-sync > " + (dir_ / "initdb.log").string() + " 2>&1";
        if (std::system(init.c_str()) != 0) {
            why = "initdb failed; see " + (dir_ / "initdb.log").string();
            return false;
        }
        // pg_ctl waits up to 60 s until the server takes connections, so the tests can connect at
        // once. The Unix socket goes into the temporary folder, and fsync is off because the data
        // need not outlive the run.
        start_command_ = "cd / && " + as_user + (bin_ / "pg_ctl").string() + " -D " + data +
                         " -l " + (dir_ / "server.log").string() +
                         " -w -t 60 -o \"-c listen_addresses=127.0.0.1 -p " +
                         std::to_string(port_) + " -k " + dir_.string() + " -c fsync=off\"";
        if (std::system((start_command_ + " start > /dev/null").c_str()) != 0) {
            why = "pg_ctl start failed; see " + (dir_ / "server.log").string();
            return false;
        }
        // An immediate stop skips the orderly shutdown; that costs nothing, as the data folder is
        // deleted right after.
        stop_command_ = "cd / && " + as_user + (bin_ / "pg_ctl").string() + " -D " + data +
                        " -m immediate -w stop > /dev/null 2>&1";
        // Set only once the server is up, so the destructor does not try to stop one that never
        // started.
        running_ = true;
        return true;
    }
    // The order matters: the server works in files under dir_ and must be gone before the folder
    // is removed.
    ~PostgresServer() {
        if (running_) (void)std::system(stop_command_.c_str());
        if (!dir_.empty()) fs::remove_all(dir_);
    }
    // The default gives a login that works; a test passes another password to be refused.
    std::string url(const std::string& password = PASSWORD) const {
        return "postgresql://tarvelin:" + password + "@127.0.0.1:" + std::to_string(port_) +
               "/postgres?connect_timeout=10";
    }
    int port() const { return port_; }

  private:
    fs::path bin_;
    fs::path dir_;
    int port_ = 0;
    bool running_ = false;
    std::string start_command_;
    std::string stop_command_;
};

// Shared by the whole suite and by the writer threads. Null means that the start failed.
PostgresServer* server = nullptr;

// Starts one server for the whole suite, because initdb is slow. The tests therefore share one
// database, and those that count rows clear it first.
class PostgresCache : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        server = new PostgresServer;
        std::string why;
        if (!server->start(why)) {
            // The reason is kept for SetUp, which reports it for each test; the deletion removes
            // what the failed start left behind.
            start_failure = why;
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
        // Reached as root, or when the binaries are there but the server did not start. A failure
        // in SetUp keeps the test body from running, so the tests may use server without a check.
        FAIL() << "no PostgreSQL server for the test: " << start_failure;
    }
    static std::string start_failure;
};
std::string PostgresCache::start_failure;

// Dereferences the parsed value unchecked, so the text must be a valid address.
IpAddress ip(const char* text) {
    return *parse_ip_address(text);
}

// Builds an answer for one address whose network runs from start to end, both included. The fetch
// time is the present, which the prune check relies on.
AnswerToStore answer(const std::string& address, const char* start, const char* end) {
    AnswerToStore a;
    a.address = address;
    a.origin = R"({"asn":"64502"})";
    a.answer.registry = "ripencc";
    a.answer.range_start = ip(start);
    a.answer.range_end = ip(end);
    // The body holds the byte 0xff, which is not valid in UTF-8. The database is made with UTF8,
    // so the store has to keep the body as raw bytes and not as text.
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
    // The number is that of the separately stored origin, not the 64502 kept with the answers.
    EXPECT_EQ(cache.find_origin(ip("31.10.3.3"), 0).value_or(""), R"({"asn":"1"})");
    const auto info = cache.info();
    ASSERT_TRUE(info);
    EXPECT_EQ(info->answers_by_registry.at("ripencc"), 2u);
    EXPECT_EQ(info->location.find(PASSWORD), std::string::npos);
    // The cut-off lies after both fetch times, so both answers go and the count returned is 2.
    EXPECT_EQ(cache.prune(cache_now() + 10).value_or(0), 2u);
    EXPECT_FALSE(cache.find_address("31.10.0.5"));
    EXPECT_TRUE(cache.warning().empty()) << cache.warning();
}

TEST_F(PostgresCache, TwoClientsWritingAtOnceLoseNothing) {
    OpenedCache first = open_registry_cache(server->url());
    ASSERT_TRUE(first.store) << first.warning;
    ASSERT_TRUE(first.store->clear());
    constexpr int GROUPS = 20;
    constexpr int PER_GROUP = 20;
    // Each writer opens its own store, so two separate clients meet at the server. It stops at its
    // first failed write and reports that through ok.
    const auto write_all = [](int writer, bool& ok) {
        OpenedCache opened = open_registry_cache(server->url());
        ok = opened.store != nullptr;
        for (int g = 0; ok && g < GROUPS; ++g) {
            std::vector<AnswerToStore> group;
            for (int i = 0; i < PER_GROUP; ++i) {
                const std::string net = std::to_string(40 + writer) + "." + std::to_string(g) +
                                        "." + std::to_string(i) + ".";
                group.push_back(answer(net + "1", (net + "0").c_str(), (net + "255").c_str()));
            }
            ok = opened.store->store(group, {});
        }
    };
    bool ok_a = false, ok_b = false;
    // Threads copy their arguments, so std::ref is needed for the result to reach ok_a. It is read
    // after the join.
    std::thread a(write_all, 1, std::ref(ok_a));
    std::thread b(write_all, 2, std::ref(ok_b));
    a.join();
    b.join();
    EXPECT_TRUE(ok_a);
    EXPECT_TRUE(ok_b);
    // Two writers with 20 groups of 20 make 800 addresses. The clear at the start makes this exact
    // count possible.
    EXPECT_EQ(first.store->info()->addresses, 2u * GROUPS * PER_GROUP);
}

TEST_F(PostgresCache, PasswordInTheUrlNeverShowsAndAServerDownIsOneWarning) {
    const std::string wrong = "wrong-9a8b7c6d";
    OpenedCache refused = open_registry_cache(server->url(wrong));
    EXPECT_FALSE(refused.store);
    // The server's own reason must come through in the warning, while the password is taken out
    // and the user and host stay.
    EXPECT_NE(refused.warning.find("password authentication failed"), std::string::npos)
        << refused.warning;
    EXPECT_EQ(refused.warning.find(wrong), std::string::npos) << refused.warning;
    EXPECT_NE(refused.warning.find("postgresql://tarvelin@127.0.0.1:"), std::string::npos)
        << refused.warning;

    // Right password, but a port where nothing listens: opening must give no store and a warning
    // instead of an exception.
    const std::string down = "postgresql://tarvelin:" + std::string(PASSWORD) +
                             "@127.0.0.1:" + std::to_string(free_port()) + "/postgres";
    OpenedCache none = open_registry_cache(down);
    EXPECT_FALSE(none.store);
    EXPECT_NE(none.warning.find("going on without it"), std::string::npos) << none.warning;
    EXPECT_EQ(none.warning.find(PASSWORD), std::string::npos) << none.warning;
}

}  // namespace
}  // namespace tarvelin::testing
