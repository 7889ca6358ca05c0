#include "support/dnsmasq.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <stdexcept>
#include <thread>

#include "support/temp_dir.h"

extern char** environ;

namespace tarvelin::testing {
namespace {

// A port the kernel hands out for `type` on 127.0.0.1, released again at once.
int free_port(int type) {
    const int fd = ::socket(AF_INET, type, 0);
    if (fd < 0) return 0;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    int port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
        port = ntohs(addr.sin_port);
    }
    ::close(fd);
    return port;
}

// True once a DNS server on the port answers a query (any answer will do). Holding the port
// is not enough: dnsmasq binds before it serves, and a query sent in between can be lost.
bool dns_answers(int port) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    // Header (id 0x7461, recursion desired, one question), then "probe." TXT IN.
    static const unsigned char query[] = {0x74, 0x61, 0x01, 0x00, 0x00, 0x01, 0x00, 0x00,
                                          0x00, 0x00, 0x00, 0x00, 5,    'p',  'r',  'o',
                                          'b',  'e',  0,    0x00, 0x10, 0x00, 0x01};
    bool answered = false;
    if (::sendto(fd, query, sizeof query, 0, reinterpret_cast<sockaddr*>(&addr), sizeof addr) ==
        static_cast<ssize_t>(sizeof query)) {
        pollfd p{fd, POLLIN, 0};
        unsigned char reply[512];
        answered = ::poll(&p, 1, 50) > 0 && ::recv(fd, reply, sizeof reply, 0) >= 2 &&
                   reply[0] == 0x74 && reply[1] == 0x61;
    }
    ::close(fd);
    return answered;
}

// dnsmasq reads a TXT text as comma-separated strings unless it is quoted.
std::string quoted(const std::string& text) {
    std::string out = "\"";
    for (const char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

}  // namespace

bool Dnsmasq::available() {
    return ::access(DNSMASQ_PATH, X_OK) == 0;
}

int unused_loopback_port() {
    return free_port(SOCK_STREAM);
}

Dnsmasq::Dnsmasq(std::vector<TxtRecord> records, std::vector<std::string> local_domains)
    : dir_(make_temp_dir("tarvelin-dns")) {
    if (!available()) throw std::runtime_error(std::string(DNSMASQ_PATH) + " is not installed");
    // Another process may take the free port between our look and dnsmasq's bind: try again.
    for (int attempt = 0; attempt < 5; ++attempt) {
        if (launch(records, local_domains)) return;
    }
    throw std::runtime_error("dnsmasq did not start");
}

bool Dnsmasq::launch(const std::vector<TxtRecord>& records, const std::vector<std::string>& local) {
    port_ = free_port(SOCK_DGRAM);
    if (port_ == 0) return false;
    // The records go through a configuration file: only its reader honours the quotes that
    // keep a comma inside one string.
    const auto conf = dir_ / "dnsmasq.conf";
    {
        std::ofstream out(conf, std::ios::trunc);
        for (const auto& domain : local) out << "local=/" << domain << "/\n";
        for (const auto& r : records)
            out << "txt-record=" << r.name << "," << quoted(r.text) << "\n";
        if (!out) throw std::runtime_error("cannot write the dnsmasq configuration");
    }
    std::vector<std::string> args = {DNSMASQ_PATH,
                                     "--no-daemon",
                                     "--no-resolv",
                                     "--no-hosts",
                                     "--conf-file=" + conf.string(),
                                     "--pid-file=",
                                     "--cache-size=0",
                                     "--port=" + std::to_string(port_),
                                     "--listen-address=127.0.0.1",
                                     "--bind-interfaces"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const int rc = ::posix_spawn(&pid_, DNSMASQ_PATH, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        pid_ = -1;
        throw std::runtime_error("cannot run dnsmasq");
    }
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < until) {
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {  // it gave up (port taken)
            pid_ = -1;
            return false;
        }
        if (dns_answers(port_)) return true;
    }
    stop();
    return false;
}

void Dnsmasq::stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    int status = 0;
    while (::waitpid(pid_, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() >= until) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    pid_ = -1;
}

Dnsmasq::~Dnsmasq() {
    stop();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
}

std::string Dnsmasq::server() const {
    return "127.0.0.1:" + std::to_string(port_);
}

}  // namespace tarvelin::testing
