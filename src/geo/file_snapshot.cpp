#include "geo/file_snapshot.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>

namespace tarvelin::geo_detail {
namespace {

// Closes a descriptor at the end of a scope unless released.
class Descriptor {
  public:
    explicit Descriptor(int fd) : _fd(fd) {}
    ~Descriptor() {
        if (_fd >= 0) ::close(_fd);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return _fd; }
    int release() {
        const int fd = _fd;
        _fd = -1;
        return fd;
    }

  private:
    int _fd;
};

bool write_all(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// Copies everything `from` holds into `to`; 0 or the errno of the read that failed. A write
// that fails (no memory) gives ENOMEM.
int copy_all(int from, int to) {
    // The kernel copies from the page cache into the memory file without passing through here.
    for (;;) {
        const ssize_t n = ::sendfile(to, from, nullptr, 1 << 30);
        if (n > 0) continue;
        if (n == 0) return 0;
        if (errno == EINTR) continue;
        if (errno == EINVAL || errno == ENOSYS) break;  // not offered: copy by hand
        return errno;
    }
    std::array<char, 1 << 16> buffer;
    for (;;) {
        const ssize_t n = ::read(from, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno;
        if (n == 0) return 0;
        if (!write_all(to, buffer.data(), static_cast<std::size_t>(n))) return ENOMEM;
    }
}

}  // namespace

FileSnapshot::FileSnapshot(const std::string& path) : _open_path(path) {
    // O_NONBLOCK: a named pipe put in the file's place is not waited for.
    Descriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (file.get() < 0) {
        _error = errno;
        _failed_to_open = true;
        return;
    }
    struct stat st {};
    if (::fstat(file.get(), &st) != 0) {
        _error = errno;
        return;
    }
    if (!S_ISREG(st.st_mode)) return;  // the reader names what it is

    Descriptor copy(::memfd_create("tarvelin-mmdb", MFD_CLOEXEC | MFD_ALLOW_SEALING));
    if (copy.get() < 0) return;  // no memory files here: the original is mapped
    if (const int error = copy_all(file.get(), copy.get()); error != 0) {
        _error = error;
        return;
    }
    const std::string proc_path = "/proc/self/fd/" + std::to_string(copy.get());
    if (::fcntl(copy.get(), F_ADD_SEALS,
                F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) != 0 ||
        ::access(proc_path.c_str(), R_OK) != 0) {
        return;
    }
    _fd = copy.release();
    _open_path = proc_path;
}

FileSnapshot::~FileSnapshot() {
    if (_fd >= 0) ::close(_fd);
}

}  // namespace tarvelin::geo_detail
