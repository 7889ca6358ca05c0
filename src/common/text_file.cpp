#include "common/text_file.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>

#include "common/huge_pages.h"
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
    // A regular file is read straight into a text of its size (one byte more, to see it end),
    // so that a long list is neither copied nor grown; whatever else it is, or whatever it
    // grew to meanwhile, is read in pieces after that.
    std::string data;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
        data.reserve(static_cast<std::size_t>(st.st_size) + 1);
        advise_huge_pages_for(data);
        data.resize(static_cast<std::size_t>(st.st_size) + 1);
    }
    std::size_t used = 0;
    for (;;) {
        if (used == data.size()) data.resize(used + 65536);
        const ssize_t n = ::read(fd, data.data() + used, data.size() - used);
        if (n < 0) {
            if (errno == EINTR) continue;
            r.error = os_error(path, errno);
            ::close(fd);
            return r;
        }
        if (n == 0) break;
        used += static_cast<std::size_t>(n);
    }
    ::close(fd);
    data.resize(used);
    r.ok = true;
    r.text = std::move(data);
    return r;
}

ReadResult read_text_file(const std::string& path) {
    ReadResult r = read_file_bytes(path);
    if (r.ok && !is_valid_utf8(r.text)) r.text = decode_utf8_lossy(r.text);
    return r;
}

namespace {

// Where an output name leads once its symbolic links are followed: the final name and, when
// something is there, what it is. A link's relative target is read from the link's folder.
struct OutputTarget {
    std::string path;
    bool exists = false;
    struct stat st {};
};

std::string folder_of(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
}

// The kernel's own limit on links followed in one path.
constexpr int MAX_LINKS = 40;

std::optional<int> resolve_output(const std::string& path, OutputTarget& out) {
    std::string current = path;
    for (int hop = 0; hop <= MAX_LINKS; ++hop) {
        struct stat st {};
        if (::lstat(current.c_str(), &st) != 0) {
            if (errno != ENOENT) return errno;
            out.path = current;
            out.exists = false;
            return std::nullopt;
        }
        if (!S_ISLNK(st.st_mode)) {
            out.path = current;
            out.exists = true;
            out.st = st;
            return std::nullopt;
        }
        std::string target(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 255) + 1, '\0');
        const ssize_t n = ::readlink(current.c_str(), target.data(), target.size());
        if (n < 0) return errno;
        if (static_cast<std::size_t>(n) >= target.size()) return ENAMETOOLONG;  // grew meanwhile
        target.resize(static_cast<std::size_t>(n));
        current = target.front() == '/' ? target : folder_of(current) + "/" + target;
    }
    return ELOOP;
}

// Flushes the folder's entry list, so that a rename survives a crash.
int sync_folder(const std::string& folder) {
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return errno;
    const int err = ::fsync(dir) != 0 && errno != EINVAL ? errno : 0;
    ::close(dir);
    return err;
}

// Writes all of data to a regular file in place (truncated first): for a file whose name is
// not ours alone to replace (other hard links, an owner we cannot give a new file).
std::optional<std::string> write_in_place(const std::string& shown, const std::string& path,
                                          std::string_view data) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return os_error(shown, errno);
    std::size_t done = 0;
    int err = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            err = errno;
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    if (err == 0 && ::fsync(fd) != 0) err = errno;
    if (::close(fd) != 0 && err == 0) err = errno;
    if (err != 0) return os_error(shown, err);
    return std::nullopt;
}

std::optional<std::string> replace_atomically(const std::string& shown, const std::string& path,
                                              std::string_view data, const struct stat* existing) {
    // A short temporary name: the final name may already be as long as a name can be.
    std::string tmp = folder_of(path) + "/.tarvelin.tmp-XXXXXX";
    const int fd = ::mkostemp(tmp.data(), O_CLOEXEC);
    if (fd < 0) return os_error(shown, errno);

    const auto fail = [&](int err) -> std::optional<std::string> {
        ::close(fd);
        ::unlink(tmp.c_str());
        return os_error(shown, err);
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
    // mkstemp creates the file private: a file replaced keeps its mode and owner, a new one
    // gets the mode an ordinary new file would have.
    if (existing != nullptr) {
        if ((existing->st_uid != ::geteuid() || existing->st_gid != ::getegid()) &&
            ::fchown(fd, existing->st_uid, existing->st_gid) != 0) {
            // Not ours to give that owner: the file is written where it is instead.
            ::close(fd);
            ::unlink(tmp.c_str());
            return write_in_place(shown, path, data);
        }
        if (::fchmod(fd, existing->st_mode & 07777) != 0) return fail(errno);
    } else if (::fchmod(fd, 0666 & ~current_umask()) != 0) {
        return fail(errno);
    }
    if (::fsync(fd) != 0) return fail(errno);
    if (::close(fd) != 0) {
        const int err = errno;
        ::unlink(tmp.c_str());
        return os_error(shown, err);
    }
    if (::rename(tmp.c_str(), path.c_str()) != 0) {
        const int err = errno;
        ::unlink(tmp.c_str());
        return os_error(shown, err);
    }
    if (const int err = sync_folder(folder_of(path)); err != 0) return os_error(shown, err);
    return std::nullopt;
}

// The descriptor of this process that a name stands for (/dev/stdout, /dev/fd/N,
// /proc/self/fd/N and links to them), found hop by hop; nullopt for any other name.
std::optional<int> own_descriptor(const std::string& path) {
    const std::string own = "/proc/" + std::to_string(::getpid());
    std::string current = path;
    for (int hop = 0; hop <= MAX_LINKS; ++hop) {
        struct stat st {};
        if (::lstat(current.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return std::nullopt;
        char folder[PATH_MAX];
        if (::realpath(folder_of(current).c_str(), folder) != nullptr) {
            const std::string f = folder;
            const bool fd_folder =
                f == own + "/fd" || (f.rfind(own + "/task/", 0) == 0 && f.size() > 3 &&
                                     f.compare(f.size() - 3, 3, "/fd") == 0);
            const std::string name = current.substr(current.rfind('/') + 1);
            if (fd_folder && !name.empty() &&
                name.find_first_not_of("0123456789") == std::string::npos && name.size() < 10) {
                return std::stoi(name);
            }
        }
        std::string target(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 255) + 1, '\0');
        const ssize_t n = ::readlink(current.c_str(), target.data(), target.size());
        if (n < 0 || static_cast<std::size_t>(n) >= target.size()) return std::nullopt;
        target.resize(static_cast<std::size_t>(n));
        if (target.empty()) return std::nullopt;
        current = target.front() == '/' ? target : folder_of(current) + "/" + target;
    }
    return std::nullopt;
}

// Writes all of data to an open descriptor of a device, FIFO or socket. A reader that goes
// away raises SIGPIPE; it is held back for this thread and taken off again, so the failure
// comes back as EPIPE instead of ending the program (the window included).
int write_all_direct(int fd, std::string_view data) {
    sigset_t pipe_only, old_mask;
    sigemptyset(&pipe_only);
    sigaddset(&pipe_only, SIGPIPE);
    ::pthread_sigmask(SIG_BLOCK, &pipe_only, &old_mask);
    int err = 0;
    std::size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            err = errno;
            break;
        }
        if (n == 0) {
            err = EIO;
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    if (err == EPIPE) {
        // Only a SIGPIPE this write raised is pending unless one was pending already and blocked
        // before: either way the program did not ask for it to be delivered now.
        const timespec no_wait{0, 0};
        while (::sigtimedwait(&pipe_only, nullptr, &no_wait) == SIGPIPE) {
        }
    }
    ::pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
    return err;
}

// `kind` is what stat() found under the name; the name is opened as given, so that a link the
// kernel resolves itself (/dev/stdout, /proc/self/fd/1) reaches the open stream it stands for.
std::optional<std::string> write_directly(const std::string& path, mode_t kind,
                                          std::string_view data) {
    const std::string& shown = path;
    int fd = -1;
    if (S_ISSOCK(kind)) {
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        if (path.size() >= sizeof addr.sun_path) return os_error(shown, ENAMETOOLONG);
        std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
        fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return os_error(shown, errno);
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
            const int err = errno;
            ::close(fd);
            return os_error(shown, err);
        }
    } else {
        // No O_CREAT and no O_TRUNC: the node is written as it is, never made anew.
        fd = ::open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
        if (fd < 0) return os_error(shown, errno);
        struct stat now {};
        if (::fstat(fd, &now) != 0 || (now.st_mode & S_IFMT) != (kind & S_IFMT)) {
            ::close(fd);
            return shown + ": changed while it was being opened; nothing written";
        }
    }
    const int err = write_all_direct(fd, data);
    if (::close(fd) != 0 && err == 0) return os_error(shown, errno);
    if (err != 0) return os_error(shown, err);
    return std::nullopt;
}

}  // namespace

std::optional<std::string> write_file_atomic(const std::string& path, std::string_view data) {
    // A name for one of our open descriptors (standard output appended to a file, say) is
    // written through that descriptor, at its position and with its flags; never replaced.
    if (const auto fd = own_descriptor(path)) {
        if (::fcntl(*fd, F_GETFL) < 0) return os_error(path, EBADF);
        const int err = write_all_direct(*fd, data);
        if (err != 0) return os_error(path, err);
        return std::nullopt;
    }
    // What the name leads to, every link followed by the kernel.
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) {
        const mode_t kind = st.st_mode;
        if (S_ISDIR(kind)) return os_error(path, EISDIR);
        if (S_ISCHR(kind) || S_ISFIFO(kind) || S_ISSOCK(kind)) {
            return write_directly(path, kind, data);
        }
        if (S_ISBLK(kind)) return path + ": is a block device; an output is never written to one";
        if (!S_ISREG(kind)) return path + ": is not a file an output can be written to";
    } else if (errno != ENOENT) {
        return os_error(path, errno);
    }
    // A regular file, or nothing yet (a dangling link names where the file is to be): the
    // final name found by following the links one by one, and replaced in its own folder.
    OutputTarget target;
    if (const auto err = resolve_output(path, target)) return os_error(path, *err);
    if (target.exists && !S_ISREG(target.st.st_mode)) {
        return path + ": changed while it was being opened; nothing written";
    }
    if (target.exists) {
        // A file the user may not write is refused, as the shell's `>` refuses it.
        if (::faccessat(AT_FDCWD, target.path.c_str(), W_OK, AT_EACCESS) != 0) {
            return os_error(path, errno);
        }
        // A file with other names keeps being one file: written in place.
        if (target.st.st_nlink > 1) return write_in_place(path, target.path, data);
        return replace_atomically(path, target.path, data, &target.st);
    }
    return replace_atomically(path, target.path, data, nullptr);
}

}  // namespace tarvelin
