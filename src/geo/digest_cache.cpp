/*
 * Keeps the SHA-256 of a file in a one-line text file and gives it back while the source file's
 * stamp is unchanged. A caller takes the stamp with stamp_of, asks lookup_digest, and after a miss
 * hands the digest it computed to store_digest. Both sides build the start of the line with
 * stamp_line, so a difference in any stamp field shows up as a plain text mismatch. The line also
 * records when the digest was taken, which lookup_digest weighs against the file's last change.
 */
#include "geo/digest_cache.h"

#include <sys/stat.h>

#include <algorithm>
#include <ctime>
#include <string_view>
#include <utility>

#include "geo/cache_file.h"

namespace tarvelin::geo_detail {

namespace {

// The line a cache file holds for `stamp`, up to the digest.
std::string stamp_line(const FileStamp& stamp) {
    return "tarvelin-digest 2 " + std::to_string(static_cast<std::uint64_t>(stamp.device)) + " " +
           std::to_string(static_cast<std::uint64_t>(stamp.inode)) + " " +
           std::to_string(static_cast<std::int64_t>(stamp.size)) + " " +
           std::to_string(stamp.mtime_ns) + " " + std::to_string(stamp.ctime_ns) + " sha256 ";
}

// Upper-case digits are refused too, so a digest has just one accepted spelling.
bool lower_hex_digest(std::string_view text) {
    if (text.size() != 64) return false;
    for (const char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

}  // namespace

std::optional<FileStamp> stamp_of(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    // The seconds are widened to 64 bits before the multiplication: 5 s and 7 ns give 5000000007.
    return FileStamp{st.st_dev, st.st_ino, st.st_size,
                     std::int64_t{st.st_mtim.tv_sec} * 1'000'000'000 + st.st_mtim.tv_nsec,
                     std::int64_t{st.st_ctim.tv_sec} * 1'000'000'000 + st.st_ctim.tv_nsec};
}

// Only device and inode form the name, so a file changed in place reuses its entry; size and times
// are compared inside the line.
std::string digest_cache_path(const std::string& dir, const FileStamp& stamp) {
    return dir + "/" + std::to_string(static_cast<std::uint64_t>(stamp.device)) + "-" +
           std::to_string(static_cast<std::uint64_t>(stamp.inode)) + ".sha256";
}

std::optional<std::string> lookup_digest(const std::string& dir, const FileStamp& stamp) {
    if (dir.empty()) return std::nullopt;
    const std::string expected = stamp_line(stamp);
    // The stamp line, the time taken (digits), a blank, the digest and a line feed.
    const std::optional<std::string> content =
        read_cache_file(digest_cache_path(dir, stamp), expected.size() + 20 + 1 + 65);
    // At least 66 bytes must follow the stamp: a blank, 64 digits and the line feed. This also
    // keeps the substr below in range.
    if (!content || content->size() <= expected.size() + 65 ||
        content->compare(0, expected.size(), expected) != 0 || content->back() != '\n') {
        return std::nullopt;
    }
    const std::string_view rest =
        std::string_view(*content).substr(expected.size(), content->size() - expected.size() - 1);
    const std::size_t blank = rest.find(' ');
    if (blank == std::string_view::npos || blank == 0 || blank > 19) return std::nullopt;
    std::int64_t taken = 0;
    for (const char c : rest.substr(0, blank)) {
        if (c < '0' || c > '9') return std::nullopt;
        taken = taken * 10 + (c - '0');
    }
    const std::string_view digest = rest.substr(blank + 1);
    if (!lower_hex_digest(digest)) return std::nullopt;
    // The later of the two change times counts. For a change at 10.0 s, a digest taken at 10.4 s
    // is a miss and one taken at 11.0 s is used; a time before the change is a miss too.
    if (taken - std::max(stamp.mtime_ns, stamp.ctime_ns) < RACY_STAMP_NS) return std::nullopt;
    return std::optional<std::string>(std::in_place, digest);
}

// Does not check how recent the last change is: such a digest is written all the same, and
// lookup_digest turns it down.
bool store_digest(const std::string& dir, const FileStamp& stamp, const std::string& sha256,
                  std::int64_t taken_ns) {
    if (dir.empty() || !lower_hex_digest(sha256)) return false;
    if (taken_ns <= 0) {
        struct timespec now {};
        ::clock_gettime(CLOCK_REALTIME, &now);
        taken_ns = std::int64_t{now.tv_sec} * 1'000'000'000 + now.tv_nsec;
    }
    const std::string line = stamp_line(stamp) + std::to_string(taken_ns) + " " + sha256 + "\n";
    std::string why;
    return write_cache_file(digest_cache_path(dir, stamp), line.data(), line.size(), why);
}

}  // namespace tarvelin::geo_detail
