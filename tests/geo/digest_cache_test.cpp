// The databases' digests kept between runs: a digest comes back only for a stamp that is the
// same in every part, only from a cache file that reads back exactly as written, and a database
// opened again after its file was replaced or rewritten is read again for its true digest.
#include "geo/digest_cache.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>

#include "common/sha256.h"
#include "geo/decoded_view.h"
#include "geo/geo_test_support.h"
#include "geo/geoip_engine.h"

namespace tarvelin::geo_detail {
namespace {

using geo_test::TempDir;

const std::string DIGEST(64, 'a');
const std::string OTHER_DIGEST = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

FileStamp some_stamp() {
    return FileStamp{41, 4242, 1000, 1'700'000'000'123'456'789, 1'700'000'000'987'654'321};
}

TEST(DigestCache, GivesBackTheDigestOfTheSameStampOnly) {
    TempDir dir;
    const FileStamp stamp = some_stamp();
    EXPECT_EQ(lookup_digest(dir.path(), stamp), std::nullopt);
    ASSERT_TRUE(store_digest(dir.path(), stamp, DIGEST));
    EXPECT_EQ(lookup_digest(dir.path(), stamp), DIGEST);

    // Any one part of the stamp that differs is a miss, also where the file name is the same.
    const std::function<void(FileStamp&)> changes[] = {
        [](FileStamp& s) { ++s.device; },   [](FileStamp& s) { ++s.inode; },
        [](FileStamp& s) { ++s.size; },     [](FileStamp& s) { ++s.mtime_ns; },
        [](FileStamp& s) { ++s.ctime_ns; },
    };
    for (const auto& change : changes) {
        FileStamp other = stamp;
        change(other);
        EXPECT_EQ(lookup_digest(dir.path(), other), std::nullopt);
    }
    // The latest digest stored for a stamp wins; nothing but the cache file is left behind.
    ASSERT_TRUE(store_digest(dir.path(), stamp, OTHER_DIGEST));
    EXPECT_EQ(lookup_digest(dir.path(), stamp), OTHER_DIGEST);
    int files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
        EXPECT_EQ(entry.path().string(), digest_cache_path(dir.path(), stamp));
        ++files;
    }
    EXPECT_EQ(files, 1);
}

// The kernel's file times move in ticks: a digest taken within a second of the file's last
// change could miss a second change in the same tick, so it is not trusted.
TEST(DigestCache, ADigestTakenRightAfterTheFilesLastChangeIsNotTrusted) {
    TempDir dir;
    FileStamp stamp = some_stamp();
    const std::int64_t changed = std::max(stamp.mtime_ns, stamp.ctime_ns);
    ASSERT_TRUE(store_digest(dir.path(), stamp, DIGEST, changed + RACY_STAMP_NS - 1));
    EXPECT_EQ(lookup_digest(dir.path(), stamp), std::nullopt);
    ASSERT_TRUE(store_digest(dir.path(), stamp, DIGEST, changed + RACY_STAMP_NS));
    EXPECT_EQ(lookup_digest(dir.path(), stamp), DIGEST);
    // The later of the two times counts: a modification time set ahead of the change time.
    stamp.mtime_ns = stamp.ctime_ns + 10 * RACY_STAMP_NS;
    ASSERT_TRUE(store_digest(dir.path(), stamp, DIGEST, stamp.ctime_ns + 2 * RACY_STAMP_NS));
    EXPECT_EQ(lookup_digest(dir.path(), stamp), std::nullopt);
}

TEST(DigestCache, NoFolderAndNoDigestAreNeitherStoredNorFound) {
    TempDir dir;
    const FileStamp stamp = some_stamp();
    EXPECT_FALSE(store_digest("", stamp, DIGEST));
    EXPECT_EQ(lookup_digest("", stamp), std::nullopt);
    for (const std::string& bad : {std::string(), std::string(63, 'a'), std::string(64, 'A'),
                                   std::string(63, 'a') + "g", DIGEST + "a"}) {
        EXPECT_FALSE(store_digest(dir.path(), stamp, bad)) << bad;
    }
    EXPECT_EQ(lookup_digest(dir.path(), stamp), std::nullopt);
}

struct Damage {
    const char* name;
    std::function<std::string(const std::string& good)> apply;
};

class DigestCacheDamagedFile : public ::testing::TestWithParam<Damage> {};

TEST_P(DigestCacheDamagedFile, IsAMiss) {
    TempDir dir;
    const FileStamp stamp = some_stamp();
    ASSERT_TRUE(store_digest(dir.path(), stamp, DIGEST));
    const std::string path = digest_cache_path(dir.path(), stamp);
    const std::string good = geo_test::read_bytes(path);
    geo_test::write_bytes(path, GetParam().apply(good));
    EXPECT_EQ(lookup_digest(dir.path(), stamp), std::nullopt);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DigestCacheDamagedFile,
    ::testing::Values(
        Damage{"Empty", [](const std::string&) { return std::string(); }},
        Damage{"Truncated", [](const std::string& g) { return g.substr(0, g.size() - 2) + "\n"; }},
        Damage{"NoLineEnd", [](const std::string& g) { return g.substr(0, g.size() - 1); }},
        Damage{"ExtraByte", [](const std::string& g) { return g + "a"; }},
        Damage{"UpperCaseDigest",
               [](const std::string& g) {
                   std::string d = g;
                   d[d.size() - 2] = 'A';
                   return d;
               }},
        Damage{"NotHex",
               [](const std::string& g) {
                   std::string d = g;
                   d[d.size() - 10] = 'z';
                   return d;
               }},
        Damage{"OtherStampInside",
               [](const std::string& g) {
                   std::string d = g;
                   const std::size_t at = d.find(" 1000 ");  // the size
                   d.replace(at, 6, " 1001 ");
                   return d;
               }},
        Damage{"OtherFormatVersion",
               [](const std::string& g) {
                   std::string d = g;
                   d.replace(d.find(" 2 "), 3, " 3 ");
                   return d;
               }},
        Damage{"TakenTimeNotDigits",
               [](const std::string& g) {
                   std::string d = g;
                   d[d.size() - 66] = 'x';  // the last digit of the time taken
                   return d;
               }},
        Damage{"TakenTimeMissing",
               [](const std::string& g) {
                   std::string d = g;
                   const std::size_t digest = d.size() - 65;
                   const std::size_t taken = d.rfind(' ', digest - 2) + 1;
                   d.erase(taken, digest - taken);
                   return d;
               }}),
    [](const ::testing::TestParamInfo<Damage>& info) { return info.param.name; });

TEST(DigestCache, ALinkInPlaceOfTheCacheFileIsNotFollowed) {
    TempDir dir;
    const FileStamp stamp = some_stamp();
    TempDir elsewhere;
    ASSERT_TRUE(store_digest(elsewhere.path(), stamp, DIGEST));
    const std::string path = digest_cache_path(dir.path(), stamp);
    ASSERT_EQ(::symlink(digest_cache_path(elsewhere.path(), stamp).c_str(), path.c_str()), 0);
    EXPECT_EQ(lookup_digest(dir.path(), stamp), std::nullopt);
    // Storing replaces the link with a file of its own; the file linked to stays as it was.
    ASSERT_TRUE(store_digest(dir.path(), stamp, OTHER_DIGEST));
    struct stat st {};
    ASSERT_EQ(::lstat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(lookup_digest(elsewhere.path(), stamp), DIGEST);
}

// Sets the file's modification time to `mtime` (its change time moves on regardless).
void set_mtime(const std::string& path, const struct timespec& mtime) {
    const struct timespec times[2] = {mtime, mtime};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

TEST(DigestCache, TheStampOfARealFileChangesWithItsContentEvenAtTheSameSizeAndTime) {
    TempDir dir;
    const std::string file = dir.file("db");
    geo_test::write_bytes(file, "first content");
    const std::optional<FileStamp> first = stamp_of(file);
    ASSERT_TRUE(first);
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(stamp_of(file), first);

    // Rewritten in place at the same size, its modification time put back.
    ::usleep(20'000);
    geo_test::write_bytes(file, "other content");
    set_mtime(file, st.st_mtim);
    const std::optional<FileStamp> rewritten = stamp_of(file);
    ASSERT_TRUE(rewritten);
    EXPECT_EQ(rewritten->size, first->size);
    EXPECT_EQ(rewritten->mtime_ns, first->mtime_ns);
    EXPECT_NE(rewritten, first);

    // Replaced by another file of the same size and times: another inode.
    const std::string replacement = dir.file("db.new");
    geo_test::write_bytes(replacement, "first content");
    set_mtime(replacement, st.st_mtim);
    ASSERT_EQ(::rename(replacement.c_str(), file.c_str()), 0);
    const std::optional<FileStamp> replaced = stamp_of(file);
    ASSERT_TRUE(replaced);
    EXPECT_EQ(replaced->size, first->size);
    EXPECT_EQ(replaced->mtime_ns, first->mtime_ns);
    EXPECT_NE(replaced->inode, first->inode);
    EXPECT_EQ(stamp_of(dir.file("missing")), std::nullopt);
}

// A copy of the City test database of its own (a file no other test opened in this process),
// with the digest cache folder beside it.
struct OwnCity {
    TempDir dir;
    std::string db = dir.file("city.mmdb");
    std::string cache = dir.file("cache");

    OwnCity() {
        geo_test::write_bytes(db, geo_test::read_bytes(geo_test::mmdb("GeoIP2-City-Test.mmdb")));
        ::mkdir(cache.c_str(), 0700);
    }

    std::string source_digest() {
        GeoIPEngine engine;
        EXPECT_EQ(engine.set_paths(db, "", ""), std::nullopt);
        const std::vector<DatabaseSource> sources = engine.database_sources(true, cache);
        return sources.empty() ? std::string() : sources[0].sha256;
    }
};

TEST(DigestCache, TheSourcesRecordTakesAKeptDigestOnlyForTheUnchangedFile) {
    // Four copies alive together, so that no two share an inode.
    OwnCity fresh, kept, damaged, rewritten;

    // A digest taken a while after the file's last change, as a later run finds it.
    const auto taken_later = [](const FileStamp& stamp) {
        return std::max(stamp.mtime_ns, stamp.ctime_ns) + 2 * RACY_STAMP_NS;
    };
    // The digest held by a cache file, whether or not it is trusted yet.
    const auto kept_text = [](const std::string& cache, const FileStamp& stamp) {
        const std::string text = geo_test::read_bytes(digest_cache_path(cache, stamp));
        return text.size() > 65 ? text.substr(text.size() - 65, 64) : std::string();
    };

    // Taken from the file, then kept for it (not trusted yet: the file was written just now).
    const std::string truth = *sha256_file_hex(fresh.db);
    EXPECT_EQ(fresh.source_digest(), truth);
    const std::optional<FileStamp> fresh_stamp = stamp_of(fresh.db);
    ASSERT_TRUE(fresh_stamp);
    EXPECT_EQ(kept_text(fresh.cache, *fresh_stamp), truth);
    EXPECT_EQ(lookup_digest(fresh.cache, *fresh_stamp), std::nullopt);

    // A digest kept for the very file is used as it is.
    const std::optional<FileStamp> kept_stamp = stamp_of(kept.db);
    ASSERT_TRUE(kept_stamp);
    ASSERT_TRUE(store_digest(kept.cache, *kept_stamp, OTHER_DIGEST, taken_later(*kept_stamp)));
    EXPECT_EQ(kept.source_digest(), OTHER_DIGEST);

    // A damaged one is not: the file's true digest replaces it.
    const std::optional<FileStamp> damaged_stamp = stamp_of(damaged.db);
    ASSERT_TRUE(damaged_stamp);
    ASSERT_TRUE(
        store_digest(damaged.cache, *damaged_stamp, OTHER_DIGEST, taken_later(*damaged_stamp)));
    const std::string path = digest_cache_path(damaged.cache, *damaged_stamp);
    geo_test::write_bytes(path, geo_test::read_bytes(path).substr(0, 40));
    EXPECT_EQ(damaged.source_digest(), truth);
    EXPECT_EQ(kept_text(damaged.cache, *damaged_stamp), truth);

    // The file rewritten after its digest was kept: read again.
    const std::optional<FileStamp> old_stamp = stamp_of(rewritten.db);
    ASSERT_TRUE(old_stamp);
    ASSERT_TRUE(store_digest(rewritten.cache, *old_stamp, OTHER_DIGEST, taken_later(*old_stamp)));
    std::string bytes = geo_test::read_bytes(rewritten.db);
    bytes[bytes.size() / 2] = static_cast<char>(bytes[bytes.size() / 2] ^ 1);
    ::usleep(20'000);
    geo_test::write_bytes(rewritten.db, bytes);
    const std::string new_truth = *sha256_file_hex(rewritten.db);
    EXPECT_NE(new_truth, truth);
    EXPECT_EQ(rewritten.source_digest(), new_truth);
}

}  // namespace
}  // namespace tarvelin::geo_detail
