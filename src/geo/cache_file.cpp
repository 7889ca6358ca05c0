/*
 * Writes and reads back cache files in single calls, with errno values turned into text for the
 * messages. A write fills a freshly created file beside the target, which takes the final name by
 * rename only after all bytes were written and the close succeeded. A read counts only when as
 * many bytes arrive as fstat reported.
 */
#include "geo/cache_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <random>
#include <system_error>

namespace tarvelin::geo_detail {

std::string errno_text(int error) {
    return std::error_code(error, std::generic_category()).message();
}

bool write_cache_file(const std::string& path, const void* bytes, std::size_t size,
                      std::string& why) {
    const std::size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash);
    std::random_device random;
    std::string temp;
    int fd = -1;
    // Only a name already taken (EEXIST) is worth another random number; other errors end the
    // attempts at once.
    for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
        temp = path + ".tmp-" + std::to_string(getpid()) + "-" + std::to_string(random());
        // O_EXCL with O_CREAT never follows a link, and never reuses an existing file.
        fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) {
        why = "cannot create a file in " + folder + ": " + errno_text(errno);
        return false;
    }
    const auto* at = static_cast<const char*>(bytes);
    std::size_t written = 0;
    int error = 0;
    // write may take fewer bytes than asked, so each round goes on from `written`. A return of 0
    // sets no errno and is reported as EIO instead of looping on.
    while (written < size) {
        const ssize_t n = ::write(fd, at + written, size - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            error = n < 0 ? errno : EIO;
            break;
        }
        written += static_cast<std::size_t>(n);
    }
    if (::close(fd) != 0 && error == 0) error = errno;
    if (error == 0 && ::rename(temp.c_str(), path.c_str()) != 0) error = errno;
    if (error != 0) {
        ::unlink(temp.c_str());
        why = "cannot write " + path + ": " + errno_text(error);
        return false;
    }
    return true;
}

std::optional<std::string> read_cache_file(const std::string& path, std::size_t limit) {
    // A link is never followed: the file must be the cache's own.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return std::nullopt;
    struct stat st {};
    // The limit is tested before the buffer is allocated, so an oversized file costs no memory.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0 ||
        static_cast<std::size_t>(st.st_size) > limit) {
        ::close(fd);
        return std::nullopt;
    }
    std::string content(static_cast<std::size_t>(st.st_size), '\0');
    std::size_t got = 0;
    while (got < content.size()) {
        const ssize_t n = ::read(fd, content.data() + got, content.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    ::close(fd);
    // A file that shrank after fstat ends the loop early and is refused; an empty file gives an
    // empty string, not nullopt.
    if (got != content.size()) return std::nullopt;
    return content;
}

}  // namespace tarvelin::geo_detail
