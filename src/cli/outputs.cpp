#include "cli/outputs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>

#include "cli/diagnostics.h"
#include "common/output_check.h"
#include "common/text_file.h"

namespace tarvelin::cli {

// The name - stands for a stream, so it is never compared as a file.
bool same_file(const std::string& output, const std::string& input) {
    if (output == STDOUT_NAME || input == STDOUT_NAME) return false;
    return tarvelin::same_file(output, input);
}

bool write_output(const std::string& path, const std::string& text) {
    if (path == STDOUT_NAME) {
        std::cout << text << std::flush;
        return true;
    }
    if (const auto failure = write_file_atomic(path, text)) {
        report_error("cannot write " + *failure);
        return false;
    }
    return true;
}

std::optional<std::string> output_refusal(const std::string& path) {
    if (path == STDOUT_NAME) return std::nullopt;
    return tarvelin::output_refusal(path);
}

namespace {

// The descriptor that a name of one of this process's own streams names (/dev/stdout,
// /dev/stderr, /dev/fd/N, /proc/self/fd/N), else -1.
int own_descriptor(const std::string& name) {
    if (name == "/dev/stdout") return STDOUT_FILENO;
    if (name == "/dev/stderr") return STDERR_FILENO;
    for (const std::string_view prefix : {"/dev/fd/", "/proc/self/fd/"}) {
        // At most six digits are accepted, which keeps the number at 999999 or less, well inside
        // an int.
        if (name.rfind(prefix, 0) != 0 || name.size() == prefix.size() ||
            name.size() > prefix.size() + 6) {
            continue;
        }
        int fd = 0;
        for (std::size_t i = prefix.size(); i < name.size(); ++i) {
            if (name[i] < '0' || name[i] > '9') return -1;
            // For /dev/fd/12 the value goes 0, 1, 12.
            fd = fd * 10 + (name[i] - '0');
        }
        return fd;
    }
    return -1;
}

// The name after every symbolic link (a link's target may not exist yet); `own` receives the
// descriptor of one of this process's streams met on the way, else -1.
std::filesystem::path follow_links(std::filesystem::path path, int& own) {
    own = -1;
    // The bound ends the walk when links form a circle.
    for (int hops = 0; hops < 40; ++hops) {
        // Tested before each link is followed, because /dev/stdout is itself a link on Linux and
        // following it would lose the open descriptor.
        own = own_descriptor(path.string());
        if (own >= 0) return path;
        std::error_code ec;
        if (!std::filesystem::is_symlink(path, ec)) return path;
        const std::filesystem::path target = std::filesystem::read_symlink(path, ec);
        if (ec) return path;
        // A relative target counts from the link's own directory: /a/link pointing to b/c gives
        // /a/b/c.
        path = target.is_absolute() ? target : path.parent_path() / target;
    }
    return path;
}

}  // namespace

StreamOutput::StreamOutput(std::string path) : _path(std::move(path)) {
    if (_path == STDOUT_NAME) {
        _fd = STDOUT_FILENO;
        return;
    }
    int own = -1;
    const std::filesystem::path target = follow_links(_path, own);
    // A duplicate numbered 3 or higher can be closed later without closing the original stream.
    if (own >= 0) {
        // Written through the descriptor, at its position and with its flags.
        _fd = ::fcntl(own, F_DUPFD_CLOEXEC, 3);
        if (_fd < 0) fail(std::strerror(errno));
        return;
    }
    struct stat st {};
    const bool exists = ::stat(target.c_str(), &st) == 0;
    // These cannot be replaced by a rename, so they are opened and written directly.
    if (exists && (S_ISCHR(st.st_mode) || S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode))) {
        _fd = ::open(target.c_str(), O_WRONLY | O_CLOEXEC);
        if (_fd < 0) fail(std::strerror(errno));
        return;
    }
    // A file the user may not write is refused, as the shell refuses it.
    if (exists && ::access(target.c_str(), W_OK) != 0) {
        fail(std::strerror(errno));
        return;
    }
    // The temporary shares the target's directory because rename does not work across file
    // systems.
    _temporary = (target.parent_path().empty() ? std::filesystem::path(".") : target.parent_path())
                     .string() +
                 "/." + target.filename().string() + ".XXXXXX";
    _fd = ::mkostemp(_temporary.data(), O_CLOEXEC);
    if (_fd < 0) {
        _temporary.clear();
        fail(std::strerror(errno));
        return;
    }
    // The mask can be read only by setting it, so it is set to 0 and put back at once.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    // mkostemp creates the file as 0600. An existing target's mode is carried over; a new file
    // gets the usual one, such as 0644 under mask 022.
    const mode_t mode = exists ? (st.st_mode & 07777) : (0666 & ~mask);
    if (::fchmod(_fd, mode) != 0) fail(std::strerror(errno));
    // The rename must replace the file the links lead to, not the link.
    _path = target.string();
}

// Without a call to close the output counts as abandoned: the temporary is removed and the target
// stays untouched.
StreamOutput::~StreamOutput() {
    if (_closed) return;
    if (_fd >= 0 && _fd != STDOUT_FILENO) ::close(_fd);
    if (!_temporary.empty()) ::unlink(_temporary.c_str());
}

// The first failure is reported; later ones stay silent, and _ok remains false.
void StreamOutput::fail(const std::string& why) {
    if (_ok) report_error("cannot write " + _path + ": " + why);
    _ok = false;
}

void StreamOutput::write(std::string_view text) {
    if (!_ok) return;
    if (_buffer.size() + text.size() < BUFFER_SIZE) {
        _buffer += text;
        return;
    }
    // A piece that fills the buffer goes out with what is held, without being copied into it.
    write_all(text);
}

void StreamOutput::flush() {
    write_all({});
}

void StreamOutput::write_all(std::string_view text) {
    std::string_view held = _buffer;
    while (_ok && (!held.empty() || !text.empty())) {
        const iovec pieces[2] = {{const_cast<char*>(held.data()), held.size()},
                                 {const_cast<char*>(text.data()), text.size()}};
        const ssize_t n = ::writev(_fd, pieces, 2);
        if (n < 0) {
            if (errno == EINTR) continue;
            fail(std::strerror(errno));
            break;
        }
        const auto written = static_cast<std::size_t>(n);
        const std::size_t from_held = std::min(written, held.size());
        held.remove_prefix(from_held);
        text.remove_prefix(written - from_held);
        _written += written;
    }
    _buffer.clear();
    if (_written - _written_back >= WRITE_BACK_BYTES) start_write_back();
}

// Only a hint to the system: the pages written so far start on their way to the disk while the
// run goes on. Whatever it meets, the sync in close() reports.
void StreamOutput::start_write_back() {
    if (_temporary.empty()) return;
    ::sync_file_range(_fd, static_cast<off_t>(_written_back),
                      static_cast<off_t>(_written - _written_back), SYNC_FILE_RANGE_WRITE);
    _written_back = _written;
}

bool StreamOutput::close() {
    if (_closed) return _ok;
    flush();
    _closed = true;
    if (_fd == STDOUT_FILENO && _temporary.empty()) return _ok;
    if (_fd >= 0) {
        // The data is synced before the rename, so the final name does not point to contents not
        // yet on disk.
        if (_ok && !_temporary.empty() && ::fsync(_fd) != 0) fail(std::strerror(errno));
        if (::close(_fd) != 0) fail(std::strerror(errno));
    }
    if (_temporary.empty()) return _ok;
    if (_ok && ::rename(_temporary.c_str(), _path.c_str()) != 0) fail(std::strerror(errno));
    // After any failure the temporary is removed and the old target is kept.
    if (!_ok) ::unlink(_temporary.c_str());
    return _ok;
}

}  // namespace tarvelin::cli
