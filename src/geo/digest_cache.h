// The SHA-256 of a database file kept between runs: one small file per database in the cache
// folder, keyed by the file's device, inode, size, modification and change times. A digest is
// given back only when every one of them is the same as when it was taken, and only from a
// cache file that reads back exactly as it was written; anything else is a miss, and the caller
// reads the database again for its digest.
// Failure: lookup gives nullopt, store gives false (a cache that cannot be written only costs
// the next run a digest). Thread-safe; touches only the cache folder's digest files.
#pragma once

#include <sys/types.h>

#include <compare>
#include <cstdint>
#include <optional>
#include <string>

namespace tarvelin::geo_detail {

struct FileStamp {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    std::int64_t mtime_ns = 0;
    std::int64_t ctime_ns = 0;
    auto operator<=>(const FileStamp&) const = default;
};

// The stamp of the file at `path` (links followed), or nullopt when it cannot be read.
std::optional<FileStamp> stamp_of(const std::string& path);

// The cache file of the database with this stamp, in `dir`.
std::string digest_cache_path(const std::string& dir, const FileStamp& stamp);

// A digest taken less than this after the file's last change is not trusted: the kernel's
// clock moves in ticks, so a second change within the same tick could leave the stamp as it was.
inline constexpr std::int64_t RACY_STAMP_NS = 1'000'000'000;

// The kept digest of the file with this stamp; nullopt on a miss, and for a digest taken within
// RACY_STAMP_NS of the file's last change (the caller reads the file again and stores anew).
std::optional<std::string> lookup_digest(const std::string& dir, const FileStamp& stamp);

// `sha256`: 64 lower-case hex digits; `taken_ns`: when the digest was taken (nanoseconds since
// the epoch; 0: now).
bool store_digest(const std::string& dir, const FileStamp& stamp, const std::string& sha256,
                  std::int64_t taken_ns = 0);

}  // namespace tarvelin::geo_detail
