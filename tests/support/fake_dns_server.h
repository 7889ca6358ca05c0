// A DNS server on a free loopback port, UDP and TCP on the same port number, that answers
// every query with whatever messages its responder gives: well-formed answers built with the
// helpers below, or garbage (random bytes, a wrong ID, a record that runs past the end, a
// truncated answer, an answer for another name), or several of them one after the other.
// Unlike a real server it never checks what it sends. Queries are recorded. Thread-safe;
// stops and joins in the destructor.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace tarvelin::testing {

struct DnsQuery {
    std::string bytes;  // the message as it came (without the TCP length prefix)
    std::uint16_t id = 0;
    std::string name;  // the question's name, dotted; empty when it cannot be read
    std::uint16_t type = 0;
    std::string question;  // the question section's bytes, for echoing in an answer
    bool tcp = false;
};

// The messages sent back, in order: each one datagram over UDP, each one behind its length over
// TCP. None: no answer (over TCP, the connection is closed).
using DnsResponder = std::function<std::vector<std::string>(const DnsQuery&)>;

class FakeDnsServer {
  public:
    explicit FakeDnsServer(DnsResponder responder);
    ~FakeDnsServer();
    FakeDnsServer(const FakeDnsServer&) = delete;
    FakeDnsServer& operator=(const FakeDnsServer&) = delete;

    // "127.0.0.1:<port>", the form RegistryOptions::dns_server takes.
    std::string server() const;
    std::vector<DnsQuery> queries() const;

  private:
    void serve();
    std::vector<std::string> answer(std::string message, bool tcp);

    DnsResponder responder_;
    int udp_fd_ = -1;
    int tcp_fd_ = -1;
    int wake_pipe_[2] = {-1, -1};
    int port_ = 0;
    std::thread thread_;
    mutable std::mutex mutex_;
    std::vector<DnsQuery> queries_;
};

// The 12-byte header of an answer: QR and RA set, RD as in the query, one question and
// `answers` answer records.
std::string dns_answer_header(const DnsQuery& query, std::uint16_t answers, bool truncated = false,
                              std::uint8_t rcode = 0);

// One TXT record for the question's name (a pointer to it) with `rdata` as its data and an
// RDLENGTH of `rdlength` (by default the data's true length).
std::string dns_txt_record(const std::string& rdata, std::optional<std::uint16_t> rdlength = {});

// TXT data: each text as character-strings of at most 255 bytes.
std::string dns_txt_rdata(const std::string& text);

// A well-formed answer to `query` with one TXT record per text.
std::string dns_txt_answer(const DnsQuery& query, const std::vector<std::string>& texts,
                           bool truncated = false);

}  // namespace tarvelin::testing
