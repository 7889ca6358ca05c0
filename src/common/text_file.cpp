#include "common/text_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>

#include "common/utf8.h"

namespace tarvelin {
namespace {

std::string os_error(const std::string& path, int err) {
    return path + ": " + std::strerror(err);
}

// The process umask, read without changing it (umask(2) can only be read by setting it).
mode_t current_umask() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("Umask:", 0) == 0) {
            return static_cast<mode_t>(std::strtoul(line.c_str() + 6, nullptr, 8));
        }
    }
    return 022;
}

}  // namespace

ReadResult read_file_bytes(const std::string& path) {
    ReadResult r;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        r.error = os_error(path, errno);
        return r;
    }
    std::string data;
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            r.error = os_error(path, errno);
            ::close(fd);
            return r;
        }
        if (n == 0) break;
        data.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    r.ok = true;
    r.text = std::move(data);
    return r;
}

ReadResult read_text_file(const std::string& path) {
    ReadResult r = read_file_bytes(path);
    if (r.ok && !is_valid_utf8(r.text)) r.text = decode_utf8_lossy(r.text);
    return r;
}

std::optional<std::string> write_file_atomic(const std::string& path, std::string_view data) {
    const auto slash = path.rfind('/');
    const std::string dir =
        slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
    // A short temporary name: the final name may already be as long as a name can be.
    std::string tmp = dir + "/.tarvelin.tmp-XXXXXX";
    const int fd = ::mkostemp(tmp.data(), O_CLOEXEC);
    if (fd < 0) return os_error(path, errno);

    const auto fail = [&](int err) -> std::optional<std::string> {
        ::close(fd);
        ::unlink(tmp.c_str());
        return os_error(path, err);
    };
    std::size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(errno);
        }
        done += static_cast<std::size_t>(n);
    }
    // mkstemp creates the file private; give it the mode an ordinary new file would have.
    if (::fchmod(fd, 0666 & ~current_umask()) != 0) return fail(errno);
    if (::fsync(fd) != 0) return fail(errno);
    if (::close(fd) != 0) {
        const int err = errno;
        ::unlink(tmp.c_str());
        return os_error(path, err);
    }
    if (::rename(tmp.c_str(), path.c_str()) != 0) {
        const int err = errno;
        ::unlink(tmp.c_str());
        return os_error(path, err);
    }
    return std::nullopt;
}

}  // namespace tarvelin
