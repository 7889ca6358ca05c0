// A read-only tmpfs mounted over a folder while the object lives, so that writing into the
// folder fails with EROFS even for root, who ignores permission bits. mount(2) needs
// CAP_SYS_ADMIN: error() holds errno when the mount failed (EPERM or ENOSYS where the test
// may not mount at all). The folder is created when missing and left in place, empty, after
// the unmount.
#pragma once

#include <sys/mount.h>

#include <cerrno>
#include <filesystem>
#include <string>

namespace tarvelin::testing {

class ReadOnlyMount {
  public:
    explicit ReadOnlyMount(std::filesystem::path folder) : folder_(std::move(folder)) {
        std::error_code ec;
        std::filesystem::create_directories(folder_, ec);
        if (::mount("tarvelin-ro", folder_.c_str(), "tmpfs", MS_RDONLY | MS_NOSUID | MS_NODEV,
                    "size=64k") != 0) {
            error_ = errno;
        }
    }
    ~ReadOnlyMount() { unmount(); }
    ReadOnlyMount(const ReadOnlyMount&) = delete;
    ReadOnlyMount& operator=(const ReadOnlyMount&) = delete;

    bool mounted() const { return error_ == 0 && !unmounted_; }
    int error() const { return error_; }
    // True when the failure means that this process may not mount, not that the test is wrong.
    bool not_permitted() const { return error_ == EPERM || error_ == ENOSYS; }
    const std::filesystem::path& folder() const { return folder_; }

    // Lazily, so that a file still open in it cannot keep the mount alive.
    void unmount() {
        if (error_ != 0 || unmounted_) return;
        ::umount2(folder_.c_str(), MNT_DETACH);
        unmounted_ = true;
    }

  private:
    std::filesystem::path folder_;
    int error_ = 0;
    bool unmounted_ = false;
};

}  // namespace tarvelin::testing
