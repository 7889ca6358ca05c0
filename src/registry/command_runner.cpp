#include "registry/command_runner.h"

#include <fcntl.h>
#include <iconv.h>
#include <langinfo.h>
#include <locale.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <optional>
#include <string_view>
#include <system_error>
#include <thread>

#include "common/utf8.h"

extern char** environ;

namespace tarvelin {
namespace {

using Clock = std::chrono::steady_clock;

std::string errno_text(int err) {
    return std::generic_category().message(err);
}

RunResult failure(const std::string& text) {
    return {1, "", "[error] " + text};
}

// Owns one file descriptor.
class Fd {
  public:
    Fd() = default;
    explicit Fd(int fd) : _fd(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { reset(); }
    int get() const { return _fd; }
    void reset(int fd = -1) {
        if (_fd >= 0) ::close(_fd);
        _fd = fd;
    }

  private:
    int _fd = -1;
};

struct Pipe {
    Fd read;
    Fd write;
};

// Both ends close on exec, so that a process started by another thread at the same moment
// never inherits them and keeps our end-of-file away.
std::optional<int> open_pipe(Pipe& p) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return errno;
    p.read.reset(fds[0]);
    p.write.reset(fds[1]);
    return std::nullopt;
}

bool is_executable_file(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    return ::faccessat(AT_FDCWD, path.c_str(), X_OK, AT_EACCESS) == 0;
}

// The folders of PATH in their order. Empty and relative entries would name the current
// folder, from which a command should never be picked up unnoticed, so they are skipped.
// Without PATH the system's default search path applies, as for any program started by name.
std::vector<std::string> search_folders() {
    std::string path;
    if (const char* env = std::getenv("PATH")) {
        path = env;
    } else {
        const std::size_t n = ::confstr(_CS_PATH, nullptr, 0);
        if (n > 0) {
            std::string buf(n, '\0');
            ::confstr(_CS_PATH, buf.data(), n);
            path = buf.c_str();
        }
    }
    std::vector<std::string> folders;
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = path.find(':', start);
        if (end == std::string::npos) end = path.size();
        std::string folder = path.substr(start, end - start);
        if (!folder.empty() && folder.front() == '/') folders.push_back(std::move(folder));
        start = end + 1;
    }
    return folders;
}

struct Located {
    std::string path;  // empty when not found
    int err = ENOENT;  // why not, when not found
};

// The first executable regular file of that name in the PATH folders. A name with a '/' is
// taken as a path and not searched. When a file of that name exists but may not be run, the
// failure says so rather than "not found".
Located locate(const std::string& cmd) {
    if (cmd.empty()) return {"", ENOENT};
    if (cmd.find('/') != std::string::npos) {
        if (is_executable_file(cmd)) return {cmd, 0};
        return {"", ::access(cmd.c_str(), F_OK) == 0 ? EACCES : ENOENT};
    }
    int err = ENOENT;
    for (const std::string& folder : search_folders()) {
        std::string candidate = folder;
        if (candidate.back() != '/') candidate += '/';
        candidate += cmd;
        if (is_executable_file(candidate)) return {candidate, 0};
        if (::access(candidate.c_str(), F_OK) == 0) err = EACCES;
    }
    return {"", err};
}

// --- text decoding -------------------------------------------------------------------------

struct Codeset {
    std::string name;
    bool utf8 = true;
};

// The codeset of the user's LC_CTYPE, read without touching the process-wide locale. The C
// locale's ASCII counts as UTF-8; an unknown or broken locale setting falls back to it.
Codeset locale_codeset() {
    locale_t loc = ::newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(nullptr));
    if (loc == static_cast<locale_t>(nullptr)) return {"UTF-8", true};
    const char* raw = ::nl_langinfo_l(CODESET, loc);
    std::string name = raw != nullptr ? raw : "";
    ::freelocale(loc);
    std::string key;
    for (char c : name) {
        if (c != '-' && c != '_')
            key += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    const bool utf8 =
        key.empty() || key == "UTF8" || key == "ANSIX3.41968" || key == "ASCII" || key == "USASCII";
    return {name.empty() ? "UTF-8" : name, utf8};
}

struct Decoded {
    std::string text;
    std::string error;  // empty on success
};

std::string describe_bad_input(std::string_view what, const std::string& codeset, int err,
                               std::string_view bytes, std::size_t offset) {
    std::string reason;
    if (err == EINVAL || offset >= bytes.size()) {
        reason = "incomplete sequence at byte offset " + std::to_string(offset);
    } else {
        char hex[8];
        std::snprintf(hex, sizeof hex, "0x%02x", static_cast<unsigned char>(bytes[offset]));
        reason = std::string("invalid byte ") + hex + " at byte offset " + std::to_string(offset);
    }
    return std::string(what) + " is not valid " + codeset + " (" + reason + ")";
}

// Strict conversion from `codeset` to UTF-8: the first byte that does not belong to the
// codeset ends it with a description that names the codeset and the byte offset.
Decoded iconv_to_utf8(std::string_view what, std::string_view bytes, const std::string& codeset) {
    iconv_t cd = ::iconv_open("UTF-8", codeset.c_str());
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        return {"", "cannot decode " + std::string(what) + " from " + codeset + ": " +
                        errno_text(errno)};
    }
    Decoded result;
    char* in = const_cast<char*>(bytes.data());
    std::size_t in_left = bytes.size();
    std::array<char, 1 << 16> buf;
    bool flushing = false;
    for (;;) {
        char* out = buf.data();
        std::size_t out_left = buf.size();
        // The final call with no input writes what a stateful codeset still holds.
        const std::size_t r = flushing ? ::iconv(cd, nullptr, nullptr, &out, &out_left)
                                       : ::iconv(cd, &in, &in_left, &out, &out_left);
        const int err = errno;
        result.text.append(buf.data(), static_cast<std::size_t>(out - buf.data()));
        if (r == static_cast<std::size_t>(-1)) {
            if (err == E2BIG) continue;
            const auto offset = static_cast<std::size_t>(in - bytes.data());
            if (err == EILSEQ || err == EINVAL) {
                result.error = describe_bad_input(what, codeset, err, bytes, offset);
            } else {
                result.error = "cannot decode " + std::string(what) + " from " + codeset + ": " +
                               errno_text(err);
            }
            result.text.clear();
            break;
        }
        if (flushing) break;
        flushing = true;
    }
    ::iconv_close(cd);
    return result;
}

// Line ends to LF; a text without CR, the usual case, is kept as it is rather than copied.
std::string with_lf_line_ends(std::string text) {
    if (text.find('\r') == std::string::npos) return text;
    return normalize_newlines(text);
}

// Bytes to text in the locale's codeset, strictly, with every line end turned into LF.
Decoded decode(std::string_view what, std::string bytes, const Codeset& codeset) {
    if (codeset.utf8) {
        if (is_valid_utf8(bytes)) return {with_lf_line_ends(std::move(bytes)), ""};
        // Only the message comes from the converter: it finds the offset of the first bad byte.
        Decoded located = iconv_to_utf8(what, bytes, "UTF-8");
        if (located.error.empty()) located.error = std::string(what) + " is not valid UTF-8";
        return {"", located.error};
    }
    Decoded converted = iconv_to_utf8(what, bytes, codeset.name);
    if (!converted.error.empty()) return converted;
    return {with_lf_line_ends(std::move(converted.text)), ""};
}

// --- the child process ---------------------------------------------------------------------

class SpawnAttr {
  public:
    SpawnAttr() { _ok = ::posix_spawnattr_init(&_attr) == 0; }
    SpawnAttr(const SpawnAttr&) = delete;
    SpawnAttr& operator=(const SpawnAttr&) = delete;
    ~SpawnAttr() {
        if (_ok) ::posix_spawnattr_destroy(&_attr);
    }
    bool ok() const { return _ok; }
    posix_spawnattr_t* get() { return &_attr; }

  private:
    posix_spawnattr_t _attr{};
    bool _ok = false;
};

class FileActions {
  public:
    FileActions() { _ok = ::posix_spawn_file_actions_init(&_fa) == 0; }
    FileActions(const FileActions&) = delete;
    FileActions& operator=(const FileActions&) = delete;
    ~FileActions() {
        if (_ok) ::posix_spawn_file_actions_destroy(&_fa);
    }
    bool ok() const { return _ok; }
    posix_spawn_file_actions_t* get() { return &_fa; }

  private:
    posix_spawn_file_actions_t _fa{};
    bool _ok = false;
};

// The child runs in its own process group with standard input on /dev/null (so that a
// command waiting for input ends at once instead of taking the terminal), standard output and
// error on our pipes, no other descriptor of ours, an empty signal mask, and SIGPIPE and
// SIGXFSZ at their defaults whatever this process does with them.
int spawn_child(const std::string& program, const std::vector<std::string>& cmd, int out_fd,
                int err_fd, pid_t& pid) {
    FileActions fa;
    SpawnAttr attr;
    if (!fa.ok() || !attr.ok()) return ENOMEM;
    int rc = ::posix_spawn_file_actions_addopen(fa.get(), STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    if (rc == 0) rc = ::posix_spawn_file_actions_adddup2(fa.get(), out_fd, STDOUT_FILENO);
    if (rc == 0) rc = ::posix_spawn_file_actions_adddup2(fa.get(), err_fd, STDERR_FILENO);
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
    if (rc == 0) rc = ::posix_spawn_file_actions_addclosefrom_np(fa.get(), STDERR_FILENO + 1);
#endif
    sigset_t mask;
    sigset_t defaults;
    sigemptyset(&mask);
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGXFSZ);
    if (rc == 0) {
        rc = ::posix_spawnattr_setflags(
            attr.get(), POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    }
    if (rc == 0) rc = ::posix_spawnattr_setpgroup(attr.get(), 0);
    if (rc == 0) rc = ::posix_spawnattr_setsigmask(attr.get(), &mask);
    if (rc == 0) rc = ::posix_spawnattr_setsigdefault(attr.get(), &defaults);
    if (rc != 0) return rc;

    std::vector<char*> argv;
    argv.reserve(cmd.size() + 1);
    argv.push_back(const_cast<char*>(program.c_str()));
    for (std::size_t i = 1; i < cmd.size(); ++i) argv.push_back(const_cast<char*>(cmd[i].c_str()));
    argv.push_back(nullptr);
    // posix_spawn, not posix_spawnp: the program is already resolved, and a file that is not a
    // valid executable is refused instead of being handed to a shell.
    return ::posix_spawn(&pid, program.c_str(), fa.get(), attr.get(), argv.data(), environ);
}

// Ends the whole process group (the command and whatever it started that stayed in the
// group), then reaps the command. The group is signalled before the reaping, while the
// command's id is still reserved, so the signal cannot reach an unrelated process.
void kill_and_reap(pid_t pid) {
    ::kill(-pid, SIGKILL);
    ::kill(pid, SIGKILL);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
}

int exit_code_of(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return 1;
}

int poll_timeout_ms(Clock::time_point deadline) {
    const auto left = deadline - Clock::now();
    if (left <= Clock::duration::zero()) return 0;
    // Rounded up, so that a wake-up never comes just before the deadline.
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
    return static_cast<int>(std::min<long long>(ms, INT_MAX));
}

enum class Outcome { finished, timed_out, failed };

struct Capture {
    std::string out;
    std::string err;
    int status = 0;
    std::string error;    // set with Outcome::failed
    bool reaped = false;  // the command is gone already and must not be signalled
};

// Reads both pipes until both reach their end, then waits for the command, all within the
// deadline. Pipes that a leftover grandchild keeps open count against the same deadline.
Outcome collect(pid_t pid, Fd& out_fd, Fd& err_fd, Clock::time_point deadline, Capture& cap) {
    std::array<std::string*, 2> sinks{&cap.out, &cap.err};
    std::array<Fd*, 2> fds{&out_fd, &err_fd};
    for (Fd* fd : fds) ::fcntl(fd->get(), F_SETFL, ::fcntl(fd->get(), F_GETFL) | O_NONBLOCK);
    std::vector<char> buf(1 << 16);

    while (out_fd.get() >= 0 || err_fd.get() >= 0) {
        std::array<pollfd, 2> pfds{};
        std::array<int, 2> which{};
        nfds_t n = 0;
        for (int i = 0; i < 2; ++i) {
            if (fds[i]->get() < 0) continue;
            pfds[n] = pollfd{fds[i]->get(), POLLIN, 0};
            which[n++] = i;
        }
        const int timeout_ms = poll_timeout_ms(deadline);
        if (timeout_ms == 0) return Outcome::timed_out;
        const int ready = ::poll(pfds.data(), n, timeout_ms);
        if (ready < 0) {
            if (errno == EINTR) continue;
            cap.error = "cannot read the command's output: " + errno_text(errno);
            return Outcome::failed;
        }
        for (nfds_t k = 0; k < n; ++k) {
            if (pfds[k].revents == 0) continue;
            const int i = which[k];
            // Drain what is there now; the pipe is non-blocking.
            for (;;) {
                const ssize_t got = ::read(fds[i]->get(), buf.data(), buf.size());
                if (got > 0) {
                    sinks[i]->append(buf.data(), static_cast<std::size_t>(got));
                    if (static_cast<std::size_t>(got) < buf.size()) break;
                    continue;
                }
                if (got < 0 && errno == EINTR) continue;
                if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
                if (got < 0) {
                    cap.error = "cannot read the command's output: " + errno_text(errno);
                    return Outcome::failed;
                }
                fds[i]->reset();  // end of stream
                break;
            }
        }
    }

    // Both streams are at their end; the command may still be running without them. There is
    // no portable wait with a time limit, so ask at growing intervals up to the deadline.
    auto pause = std::chrono::milliseconds(1);
    for (;;) {
        const pid_t r = ::waitpid(pid, &cap.status, WNOHANG);
        if (r == pid) return Outcome::finished;
        if (r < 0) {
            if (errno == EINTR) continue;
            // Someone else reaped it (SIGCHLD ignored, say): its id may be in use again.
            cap.reaped = errno == ECHILD;
            cap.error = "cannot wait for the command: " + errno_text(errno);
            return Outcome::failed;
        }
        const auto left = deadline - Clock::now();
        if (left <= Clock::duration::zero()) return Outcome::timed_out;
        std::this_thread::sleep_for(std::min<Clock::duration>(pause, left));
        pause = std::min(pause * 2, std::chrono::milliseconds(50));
    }
}

RunResult run(const std::vector<std::string>& cmd, int timeout) {
    const auto deadline = Clock::now() + std::chrono::seconds(std::max(timeout, 0));
    if (cmd.empty() || cmd.front().empty()) return failure("no command given");
    for (const std::string& arg : cmd) {
        // An argument is passed whole or not at all: the system would cut it at a NUL byte.
        if (arg.find('\0') != std::string::npos) return failure("argument holds a NUL byte");
    }
    const Located found = locate(cmd.front());
    if (found.path.empty()) return failure(errno_text(found.err) + ": '" + cmd.front() + "'");

    const Codeset codeset = locale_codeset();
    Pipe out_pipe;
    Pipe err_pipe;
    if (auto e = open_pipe(out_pipe)) return failure("cannot create a pipe: " + errno_text(*e));
    if (auto e = open_pipe(err_pipe)) return failure("cannot create a pipe: " + errno_text(*e));

    pid_t pid = -1;
    const int rc = spawn_child(found.path, cmd, out_pipe.write.get(), err_pipe.write.get(), pid);
    out_pipe.write.reset();
    err_pipe.write.reset();
    if (rc != 0) return failure(errno_text(rc) + ": '" + found.path + "'");

    Capture cap;
    const Outcome outcome = collect(pid, out_pipe.read, err_pipe.read, deadline, cap);
    if (outcome != Outcome::finished) {
        // Partial output is dropped; our read ends close before the group is ended, so a
        // process that escaped the group gets a broken pipe instead of holding us up.
        out_pipe.read.reset();
        err_pipe.read.reset();
        if (!cap.reaped) kill_and_reap(pid);
        if (outcome == Outcome::failed) return failure(cap.error);
        return {124, "", "[timeout] command exceeded " + std::to_string(timeout) + "s"};
    }

    const int code = exit_code_of(cap.status);
    Decoded out = decode("standard output", std::move(cap.out), codeset);
    if (!out.error.empty()) return failure(out.error);
    Decoded err = decode("standard error", std::move(cap.err), codeset);
    if (!err.error.empty()) return failure(err.error);
    return {code, std::move(out.text), std::move(err.text)};
}

}  // namespace

bool is_cmd_available(const std::string& cmd) {
    try {
        return !locate(cmd).path.empty();
    } catch (const std::exception&) {
        return false;
    }
}

RunResult run_cmd(const std::vector<std::string>& cmd, int timeout) {
    try {
        return run(cmd, timeout);
    } catch (const std::exception& e) {
        return failure(e.what());
    } catch (...) {
        return failure("unknown failure");
    }
}

}  // namespace tarvelin
