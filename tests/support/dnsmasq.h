// A real DNS server for tests: Debian's dnsmasq, run unprivileged in the foreground on a free
// loopback port with nothing but the given TXT records. Names under the local domains that it
// does not hold get NXDOMAIN; every other name is refused. Stopped in the destructor.
// Throws std::runtime_error when it cannot be started (see available()).
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace tarvelin::testing {

inline constexpr const char* DNSMASQ_PATH = "/usr/sbin/dnsmasq";

struct TxtRecord {
    std::string name;
    std::string text;  // one TXT record of one string; several records may share a name
};

class Dnsmasq {
  public:
    explicit Dnsmasq(std::vector<TxtRecord> records,
                     std::vector<std::string> local_domains = {"cymru.com"});
    ~Dnsmasq();
    Dnsmasq(const Dnsmasq&) = delete;
    Dnsmasq& operator=(const Dnsmasq&) = delete;

    // "127.0.0.1:<port>", the form RegistryOptions::dns_server takes.
    std::string server() const;
    int port() const { return port_; }

    static bool available();

  private:
    bool launch(const std::vector<TxtRecord>& records, const std::vector<std::string>& local);
    void stop();

    std::filesystem::path dir_;  // its configuration file
    pid_t pid_ = -1;
    int port_ = 0;
};

// A loopback port (UDP and TCP) that nothing listens on right now: a DNS server or a whois
// server that refuses.
int unused_loopback_port();

}  // namespace tarvelin::testing
