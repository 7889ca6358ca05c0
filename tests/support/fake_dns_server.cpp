/*
 * Serves scripted DNS answers on loopback: one thread polls a UDP socket, a TCP socket and a wake
 * pipe, parses each query, records it and sends back what the responder returns. UDP replies go
 * out as plain datagrams, TCP replies behind a two-byte length. The query log is shared with
 * callers under a mutex, while sockets and port are set before the thread starts. The free
 * functions at the end build answer bytes that a responder can return.
 */
#include "support/fake_dns_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace tarvelin::testing {
namespace {

constexpr std::size_t HEADER_SIZE = 12;
constexpr int IO_WAIT_MS = 2000;

// Big-endian read; the caller makes sure that at + 1 is in range. Without the unsigned char casts
// a byte of 0x80 or more could sign-extend and spoil the other half.
std::uint16_t read16(const std::string& bytes, std::size_t at) {
    return static_cast<std::uint16_t>((static_cast<unsigned char>(bytes[at]) << 8) |
                                      static_cast<unsigned char>(bytes[at + 1]));
}

void put16(std::string& out, std::uint16_t value) {
    out += static_cast<char>(value >> 8);
    out += static_cast<char>(value & 0xFF);
}

// The query's ID, question name, type and question bytes, as far as they can be read.
DnsQuery parse_query(std::string message, bool tcp) {
    DnsQuery q;
    q.bytes = std::move(message);
    q.tcp = tcp;
    const std::string& b = q.bytes;
    if (b.size() < HEADER_SIZE) return q;
    q.id = read16(b, 0);
    std::size_t at = HEADER_SIZE;
    std::string name;
    while (at < b.size()) {
        const auto length = static_cast<unsigned char>(b[at]);
        // Labels hold 1 to 63 bytes. Zero ends the name, and a larger value, such as a compression
        // pointer, stops the loop on a non-zero byte, which the check below rejects.
        if (length == 0 || length > 63 || at + 1 + length > b.size()) break;
        if (!name.empty()) name += '.';
        name.append(b, at + 1, length);
        at += 1 + length;
    }
    // Five bytes must remain: the closing zero, type and class. The size test comes first so that
    // b[at] is never read past the end. On failure the ID is kept but name and question stay
    // empty.
    if (at + 5 > b.size() || b[at] != 0) return q;
    q.name = std::move(name);
    q.type = read16(b, at + 1);
    // For the name "probe" the zero is at 18, so the question is 18 + 5 - 12 = 11 bytes.
    q.question = b.substr(HEADER_SIZE, at + 5 - HEADER_SIZE);
    return q;
}

// Port 0 lets the kernel choose. Returns a descriptor the caller must close, or -1.
int bind_loopback(int type, int port) {
    const int fd = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    const int on = 1;
    if (type == SOCK_STREAM) ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        (type == SOCK_STREAM && ::listen(fd, 8) != 0)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

int bound_port(int fd) {
    sockaddr_in addr{};
    socklen_t len = sizeof addr;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) return 0;
    return ntohs(addr.sin_port);
}

// Exactly `n` bytes, each wait bounded; false when the peer ends or stays silent.
bool read_exactly(int fd, std::string& out, std::size_t n) {
    out.clear();
    char buffer[4096];
    while (out.size() < n) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, IO_WAIT_MS) <= 0) return false;
        // Never asks for more than is missing, so the bytes of a following message stay in the
        // socket for the next call.
        const std::size_t want = std::min(sizeof buffer, n - out.size());
        const ssize_t got = ::read(fd, buffer, want);
        if (got <= 0) return false;
        out.append(buffer, static_cast<std::size_t>(got));
    }
    return true;
}

void send_all(int fd, const std::string& bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        // MSG_NOSIGNAL turns a write to a closed connection into an error return; otherwise
        // SIGPIPE could end the whole test process.
        const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) return;
        sent += static_cast<std::size_t>(n);
    }
}

}  // namespace

FakeDnsServer::FakeDnsServer(DnsResponder responder) : responder_(std::move(responder)) {
    if (::pipe(wake_pipe_) != 0) throw std::runtime_error("fake DNS server set-up");
    // A UDP port whose number is free for TCP too; another test may hold it, so try a few.
    for (int attempt = 0; attempt < 20 && tcp_fd_ < 0; ++attempt) {
        // Drops the UDP socket of the previous round, whose number could not be bound for TCP.
        if (udp_fd_ >= 0) ::close(udp_fd_);
        udp_fd_ = bind_loopback(SOCK_DGRAM, 0);
        if (udp_fd_ < 0) break;
        port_ = bound_port(udp_fd_);
        tcp_fd_ = bind_loopback(SOCK_STREAM, port_);
    }
    if (udp_fd_ < 0 || tcp_fd_ < 0 || port_ == 0) {
        throw std::runtime_error("fake DNS server could not bind");
    }
    // Started last, because serve() reads the descriptors without a lock.
    thread_ = std::thread([this] { serve(); });
}

FakeDnsServer::~FakeDnsServer() {
    const char stop = 'x';
    (void)!::write(wake_pipe_[1], &stop, 1);
    // The join must come before the closes, since the thread still uses these descriptors until it
    // sees the wake byte.
    if (thread_.joinable()) thread_.join();
    ::close(udp_fd_);
    ::close(tcp_fd_);
    ::close(wake_pipe_[0]);
    ::close(wake_pipe_[1]);
}

std::string FakeDnsServer::server() const {
    return "127.0.0.1:" + std::to_string(port_);
}

std::vector<DnsQuery> FakeDnsServer::queries() const {
    std::lock_guard lock(mutex_);
    return queries_;
}

std::vector<std::string> FakeDnsServer::answer(std::string message, bool tcp) {
    DnsQuery query = parse_query(std::move(message), tcp);
    {
        // The lock covers only the recording, so a responder may itself call queries(). Recording
        // first means a client that has its answer will also find its query in the log.
        std::lock_guard lock(mutex_);
        queries_.push_back(query);
    }
    return responder_(query);
}

void FakeDnsServer::serve() {
    for (;;) {
        pollfd fds[3] = {{udp_fd_, POLLIN, 0}, {tcp_fd_, POLLIN, 0}, {wake_pipe_[0], POLLIN, 0}};
        if (::poll(fds, 3, -1) < 0) continue;
        // Checked before the sockets, so a stop wins over waiting queries.
        if (fds[2].revents != 0) return;
        if ((fds[0].revents & POLLIN) != 0) {
            char buffer[65536];
            sockaddr_in from{};
            socklen_t from_len = sizeof from;
            const ssize_t n = ::recvfrom(udp_fd_, buffer, sizeof buffer, 0,
                                         reinterpret_cast<sockaddr*>(&from), &from_len);
            if (n > 0) {
                for (const std::string& reply :
                     answer(std::string(buffer, static_cast<std::size_t>(n)), false)) {
                    ::sendto(udp_fd_, reply.data(), reply.size(), 0,
                             reinterpret_cast<sockaddr*>(&from), from_len);
                }
            }
        }
        if ((fds[1].revents & POLLIN) != 0) {
            const int fd = ::accept4(tcp_fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) continue;
            // Queries on one connection, each behind its two-byte length, until the client
            // closes it or the responder gives nothing.
            std::string length;
            std::string message;
            // The length must be read first, as it sizes the second read. A length of zero
            // succeeds at once and passes an empty message on.
            while (read_exactly(fd, length, 2) && read_exactly(fd, message, read16(length, 0))) {
                const std::vector<std::string> replies = answer(message, true);
                if (replies.empty()) break;
                for (const std::string& reply : replies) {
                    std::string framed;
                    put16(framed, static_cast<std::uint16_t>(reply.size()));
                    send_all(fd, framed + reply);
                }
            }
            ::close(fd);
        }
    }
}

std::string dns_answer_header(const DnsQuery& query, std::uint16_t answers, bool truncated,
                              std::uint8_t rcode) {
    std::string h;
    put16(h, query.id);
    // The size check matters because a query shorter than a header still reaches the responder.
    const bool rd = query.bytes.size() > 2 && (static_cast<unsigned char>(query.bytes[2]) & 1);
    h += static_cast<char>(0x80 | (truncated ? 0x02 : 0) | (rd ? 0x01 : 0));  // QR, TC, RD
    h += static_cast<char>(0x80 | (rcode & 0x0F));                            // RA, RCODE
    put16(h, 1);
    put16(h, answers);
    put16(h, 0);
    put16(h, 0);
    return h;
}

std::string dns_txt_record(const std::string& rdata, std::optional<std::uint16_t> rdlength) {
    std::string r;
    // The top two bits mark a pointer, the rest is offset 12, just past the header. It holds only
    // if the question directly follows the header.
    put16(r, 0xC00C);  // the question's name
    put16(r, 16);      // TXT
    put16(r, 1);       // IN
    // Upper half of the 32-bit TTL; the next line adds the lower half.
    put16(r, 0);
    put16(r, 60);  // TTL
    put16(r, rdlength.value_or(static_cast<std::uint16_t>(rdata.size())));
    return r + rdata;
}

std::string dns_txt_rdata(const std::string& text) {
    std::string out;
    std::size_t at = 0;
    // Runs at least once, so an empty text still yields one zero-length string. A text of 600
    // bytes becomes pieces of 255, 255 and 90, 603 bytes with their length bytes.
    do {
        const std::size_t n = std::min<std::size_t>(255, text.size() - at);
        out += static_cast<char>(n);
        out.append(text, at, n);
        at += n;
    } while (at < text.size());
    return out;
}

std::string dns_txt_answer(const DnsQuery& query, const std::vector<std::string>& texts,
                           bool truncated) {
    std::string out =
        dns_answer_header(query, static_cast<std::uint16_t>(texts.size()), truncated) +
        query.question;
    for (const std::string& text : texts) out += dns_txt_record(dns_txt_rdata(text));
    return out;
}

}  // namespace tarvelin::testing
