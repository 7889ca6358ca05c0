/*
 * Tests paths with stat and access and turns the errno of a failing call into a message, without
 * opening or creating a file. output_refusal looks at the entry itself when it exists and at its
 * folder when it does not. The answer holds for the moment of the call, so a later write can still
 * fail.
 */
#include "common/output_check.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace tarvelin {

bool same_file(const std::string& output, const std::string& input) {
    struct stat out {};
    struct stat in {};
    if (::stat(output.c_str(), &out) != 0 || ::stat(input.c_str(), &in) != 0) return false;
    // An inode number is unique only within its device, so both must match.
    return out.st_dev == in.st_dev && out.st_ino == in.st_ino;
}

std::optional<std::string> output_refusal(const std::string& path) {
    // An empty name would otherwise pass, with the current folder tested instead.
    if (path.empty()) return std::string("(empty name): no file named");
    const auto why = [&path](int error) { return path + ": " + std::strerror(error); };
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) return why(EISDIR);
        if (::access(path.c_str(), W_OK) != 0) return why(errno);
        return std::nullopt;
    }
    if (errno != ENOENT) return why(errno);
    // A new name (or a dangling link): its folder must exist and take a new file.
    std::error_code ec;
    std::filesystem::path target = std::filesystem::path(path);
    if (std::filesystem::is_symlink(std::filesystem::symlink_status(target, ec))) {
        const std::filesystem::path link = std::filesystem::read_symlink(target, ec);
        // A relative link counts from the folder that holds it: out/a pointing to ../b gives
        // out/../b.
        target = link.is_absolute() ? link : target.parent_path() / link;
    }
    std::filesystem::path folder = target.parent_path();
    if (folder.empty()) folder = ".";
    if (::access(folder.c_str(), W_OK | X_OK) != 0) {
        const int error = errno;
        if (error == ENOENT) {
            return path + ": the folder " + folder.string() + " does not exist (" +
                   std::strerror(error) + ")";
        }
        return why(error);
    }
    return std::nullopt;
}

std::string output_is_input_text(const std::string& shown_path) {
    return shown_path + " is the input list; nothing was written";
}

}  // namespace tarvelin
