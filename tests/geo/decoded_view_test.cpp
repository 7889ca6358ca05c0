// The decoded view against the tree walk: for every network of every test database, in every
// slot, the first and the last address (as IPv4, IPv4-mapped and IPv6 text) give the same
// details record, byte for byte. Then the cache: a view is written once, mapped on the next
// open, and a damaged, truncated, foreign or linked file is rebuilt rather than trusted.
#include "geo/decoded_view.h"

#include <gtest/gtest.h>
#include <maxminddb.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "common/address.h"
#include "common/sha256.h"
#include "geo/geo_test_support.h"
#include "geo/geoip_engine.h"
#include "geo/network_walk.h"

namespace tarvelin {
namespace {

using geo_test::network_addresses;
using geo_test::TempDir;
using geo_test::test_databases;

// The parameter of the suite below: which of the engine's three paths receives the database. Each
// database is tried in all three, also where its kind does not belong to the slot.
enum class SlotIndex { City, Country, Asn };

// Opens the database in one slot and leaves the other two empty. The result is that of set_paths:
// no value means success, so a caller that tests it as a condition takes the branch on failure.
std::optional<std::string> open_in(GeoIPEngine& engine, SlotIndex slot, const std::string& path) {
    return slot == SlotIndex::City      ? engine.set_paths(path, "", "")
           : slot == SlotIndex::Country ? engine.set_paths("", path, "")
                                        : engine.set_paths("", "", path);
}

class DecodedViewSameAnswers : public ::testing::TestWithParam<SlotIndex> {};

TEST_P(DecodedViewSameAnswers, EveryNetworkOfEveryTestDatabase) {
    const std::vector<std::string> databases = test_databases();
    // Without this, a missing or emptied test data folder would let the loop pass with nothing
    // compared.
    ASSERT_GT(databases.size(), 20u);
    // One folder serves all the databases of a run; the view files are named by digest and slot,
    // so different databases do not overwrite each other.
    TempDir cache;
    std::size_t compared = 0;
    std::size_t viewed = 0;
    for (const std::string& path : databases) {
        GeoIPEngine engine;
        if (open_in(engine, GetParam(), path)) continue;  // a file that cannot be opened
        GeoViewOptions options;
        options.cache_dir = cache.path();
        const auto view = GeoDecodedView::open(engine, options);
        if (!view) {
            // Only a tree whose records lead back to its own nodes cannot be laid out as
            // networks; the batch keeps the tree walk for it.
            EXPECT_NE(path.find("broken-search-tree"), std::string::npos) << "no view of " << path;
            continue;
        }
        ++viewed;
        for (const std::string& ip : network_addresses(path, 20000)) {
            const GeoIPResult walked = engine.lookup(ip);
            const GeoIPResult decoded = view->lookup(ip);
            // Comparing the dumped text also catches differences in the form of a value. The
            // assertion ends the run at the first mismatch, with the path and address that gave
            // it.
            ASSERT_EQ(decoded.details.dump(), walked.details.dump()) << path << " " << ip;
            ASSERT_EQ(decoded.ok, walked.ok);
            ASSERT_EQ(decoded.error, walked.error);
            ++compared;
        }
    }
    // The loop skips files that do not open or give no view, so these two counts prove that enough
    // was really compared.
    EXPECT_GT(viewed, 20u);
    EXPECT_GT(compared, 10000u);
}

INSTANTIATE_TEST_SUITE_P(EverySlot, DecodedViewSameAnswers,
                         ::testing::Values(SlotIndex::City, SlotIndex::Country, SlotIndex::Asn));

TEST(DecodedView, AllThreeSlotsTogetherAndInvalidText) {
    GeoIPEngine engine;
    ASSERT_EQ(engine.set_paths(geo_test::mmdb("GeoIP2-City-Test.mmdb"),
                               geo_test::mmdb("GeoLite2-Country-Test.mmdb"),
                               geo_test::mmdb("GeoLite2-ASN-Test.mmdb")),
              std::nullopt);
    GeoViewOptions options;
    options.use_cache = false;
    const auto view = GeoDecodedView::open(engine, options);
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->sources().size(), 3u);
    // Besides plain addresses, the list has the mapped form, brackets, a port, a zone, and
    // ordinary and no-break spaces around the text. The view must clean up its input just as the
    // engine does, or the two records differ.
    for (const char* ip :
         {"81.2.69.160", "2001:218::1", "1.128.0.1", "::ffff:81.2.69.160", "[2001:218::1]",
          "10.0.0.1", "2a02:cf80::1", " 81.2.69.160:80 ", "fe80::1%eth0 ", "\u00a02001:218::1"}) {
        EXPECT_EQ(view->lookup(ip).details.dump(), engine.lookup(ip).details.dump()) << ip;
    }
    // Bad text throws; it does not come back as a result with ok unset.
    EXPECT_THROW(view->lookup("not an address"), InvalidIpError);

    const auto address = parse_ip_address("81.2.69.160");
    // The steps below lookup: find takes a parsed address and gives one hit per slot, and
    // city_text reads a single field from a hit.
    const GeoViewHits hits = view->find(*address);
    EXPECT_EQ(hits.city.kind, GeoViewHit::Kind::Record);
    EXPECT_EQ(hits.country.kind, GeoViewHit::Kind::Closed);  // City answered
    EXPECT_EQ(view->city_text(hits.city, GeoDecodedView::Field::CountryIso), "GB");
}

TEST(DecodedView, NothingOpenGivesNoView) {
    GeoIPEngine engine;
    // An engine without databases gives a null pointer, not an empty view, so callers must test
    // the result before using it.
    EXPECT_EQ(GeoDecodedView::open(engine), nullptr);
}

// The cached file of the City test database, after one open that wrote it.
struct CachedCity {
    TempDir cache;
    GeoIPEngine engine;
    std::string file;

    // Uses EXPECT and not ASSERT, because the ASSERT macros return from the function and cannot be
    // used in a constructor. The local view is released at the end, before a test changes the
    // file.
    CachedCity() {
        const std::string db = geo_test::mmdb("GeoIP2-City-Test.mmdb");
        EXPECT_EQ(engine.set_paths(db, "", ""), std::nullopt);
        const auto view = open();
        EXPECT_TRUE(view && view->sources().at(0).written);
        // Rebuilds the name the cache gives its file: the database's digest, then the slot. If
        // that naming changes, this line must follow, or the damage tests will touch the wrong
        // path.
        file = cache.path() + "/" + *sha256_file_hex(db) + "-city.view";
    }

    // Every call uses the same engine and folder, so a different outcome between two opens comes
    // from the state of the cached file.
    std::shared_ptr<const GeoDecodedView> open(unsigned threads = 0) {
        GeoViewOptions options;
        options.cache_dir = cache.path();
        options.threads = threads;
        return GeoDecodedView::open(engine, options);
    }
};

TEST(DecodedViewCache, WrittenOnceIntoAPrivateFolderThenMapped) {
    TempDir home;
    // Two levels below the temporary folder, so the open has to create the parent as well as the
    // folder itself.
    const std::string dir = home.path() + "/cache/tarvelin";
    GeoIPEngine engine;
    ASSERT_EQ(engine.set_paths(geo_test::mmdb("GeoIP2-City-Test.mmdb"), "", ""), std::nullopt);
    GeoViewOptions options;
    options.cache_dir = dir;
    const auto first = GeoDecodedView::open(engine, options);
    ASSERT_NE(first, nullptr);
    EXPECT_FALSE(first->sources()[0].from_cache);
    EXPECT_TRUE(first->sources()[0].written);
    struct stat st {};
    ASSERT_EQ(stat(dir.c_str(), &st), 0);
    // The mask drops the file type bits and leaves the permissions: full access for the owner,
    // none for others.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // Nothing but the view (and the database's digest, when this process took it) is left in
    // the folder.
    std::vector<std::string> names;
    // A temporary file left behind by the write would show up as a second name. Digest files are
    // skipped because their presence depends on what ran earlier in the process.
    for (const auto& e : std::filesystem::directory_iterator(dir)) {
        if (e.path().extension() != ".sha256") names.push_back(e.path().filename().string());
    }
    ASSERT_EQ(names.size(), 1u);
    EXPECT_EQ(names[0], first->sources()[0].sha256 + "-city.view");

    // The first view is still alive here, so the file is opened again while another view of it is
    // in use.
    const auto second = GeoDecodedView::open(engine, options);
    ASSERT_NE(second, nullptr);
    EXPECT_TRUE(second->sources()[0].from_cache);
    EXPECT_FALSE(second->sources()[0].written);
    EXPECT_EQ(second->lookup("81.2.69.160").details.dump(),
              engine.lookup("81.2.69.160").details.dump());
}

TEST(DecodedViewCache, ViewCacheDirFollowsXdgCacheHomeElseHome) {
    const char* old_xdg = std::getenv("XDG_CACHE_HOME");
    // Copied before the first setenv, which may invalidate the pointer from getenv. Afterwards
    // old_xdg is only tested for null, to tell an unset variable from an empty one.
    const std::string saved = old_xdg ? old_xdg : "";
    setenv("XDG_CACHE_HOME", "/x/cache", 1);
    EXPECT_EQ(view_cache_dir(), "/x/cache/tarvelin");
    // A relative path is ignored, as the XDG base directory rules ask, and the folder under HOME
    // is used.
    setenv("XDG_CACHE_HOME", "relative", 1);
    const char* home = std::getenv("HOME");
    if (home != nullptr && home[0] == '/') {
        EXPECT_EQ(view_cache_dir(), std::string(home) + "/.cache/tarvelin");
    }
    // The environment belongs to the whole process, so the old state is put back for the tests
    // that follow, including the state of not being set.
    if (old_xdg) {
        setenv("XDG_CACHE_HOME", saved.c_str(), 1);
    } else {
        unsetenv("XDG_CACHE_HOME");
    }
}

struct Damage {
    // Becomes part of the test's name, where GoogleTest accepts only letters, digits and
    // underscores.
    const char* name;
    void (*apply)(const std::string& file);
    const char* note;  // why the file is not used
};

void flip_last_byte(const std::string& file) {
    std::string bytes = geo_test::read_bytes(file);
    // XOR with a nonzero mask changes the byte whatever it was. The size stays the same, so only
    // the checksum can reveal the damage.
    bytes[bytes.size() - 1] = static_cast<char>(bytes[bytes.size() - 1] ^ 0x5A);
    geo_test::write_bytes(file, bytes);
}

void flip_middle_byte(const std::string& file) {
    std::string bytes = geo_test::read_bytes(file);
    bytes[bytes.size() / 2] = static_cast<char>(bytes[bytes.size() / 2] ^ 0x01);
    geo_test::write_bytes(file, bytes);
}

// Keeps the start of the file intact, so the refusal comes from the sizes and not from an unknown
// header.
void truncate_half(const std::string& file) {
    std::string bytes = geo_test::read_bytes(file);
    geo_test::write_bytes(file, bytes.substr(0, bytes.size() / 2));
}

void truncate_to_nothing(const std::string& file) {
    geo_test::write_bytes(file, "");
}

void other_version(const std::string& file) {
    std::string bytes = geo_test::read_bytes(file);
    // The expected note names the version and not the checksum, so the version must be reported
    // first.
    bytes[8] = static_cast<char>(bytes[8] + 1);  // the layout version follows the magic
    geo_test::write_bytes(file, bytes);
}

void other_source(const std::string& file) {
    std::string bytes = geo_test::read_bytes(file);
    // Eight bytes of magic and eight of version put the hash at 16. Choosing between two letters
    // makes sure that the character really changes and is still a hex digit.
    bytes[16] = bytes[16] == 'a' ? 'b' : 'a';  // the source's hash follows the version
    geo_test::write_bytes(file, bytes);
}

class DecodedViewDamagedCache : public ::testing::TestWithParam<Damage> {};

TEST_P(DecodedViewDamagedCache, IsRebuiltNeverTrusted) {
    // Checked on one thread, or with the checksum taken on a second one beside the rest.
    for (const unsigned threads : {1u, 2u}) {
        SCOPED_TRACE(threads);
        CachedCity city;
        GetParam().apply(city.file);
        const auto view = city.open(threads);
        ASSERT_NE(view, nullptr);
        EXPECT_FALSE(view->sources()[0].from_cache);
        // The reason must match exactly, which shows that the intended check refused the file and
        // not another one that happened to fail first.
        EXPECT_EQ(view->sources()[0].note, GetParam().note);
        EXPECT_TRUE(view->sources()[0].written);
        // The answers must come from the database again, so they are compared with the engine's
        // own lookup.
        for (const char* ip : {"81.2.69.160", "2001:218::1", "89.160.20.112"}) {
            EXPECT_EQ(view->lookup(ip).details.dump(), city.engine.lookup(ip).details.dump());
        }
        // The rebuilt file is good again.
        const auto again = city.open(threads);
        ASSERT_NE(again, nullptr);
        EXPECT_TRUE(again->sources()[0].from_cache);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DecodedViewDamagedCache,
    ::testing::Values(Damage{"LastByte", flip_last_byte, "checksum mismatch"},
                      Damage{"MiddleByte", flip_middle_byte, "checksum mismatch"},
                      Damage{"Truncated", truncate_half, "truncated or sizes do not match"},
                      Damage{"Empty", truncate_to_nothing, "not a view file"},
                      Damage{"OtherVersion", other_version, "another layout version"},
                      Damage{"OtherSource", other_source,
                             "made from another database or for another slot"}),
    [](const ::testing::TestParamInfo<Damage>& info) { return info.param.name; });

TEST(DecodedViewCache, ALinkInPlaceOfTheFileIsNeitherFollowedNorWrittenThrough) {
    CachedCity city;
    const std::string target = city.cache.file("elsewhere");
    // The link leads to a complete, valid view. Only the link itself can be the reason for
    // refusing it; following it would set from_cache.
    geo_test::write_bytes(target, geo_test::read_bytes(city.file));
    ASSERT_EQ(std::remove(city.file.c_str()), 0);
    ASSERT_EQ(symlink(target.c_str(), city.file.c_str()), 0);
    const std::string before = geo_test::read_bytes(target);

    const auto view = city.open();
    ASSERT_NE(view, nullptr);
    EXPECT_FALSE(view->sources()[0].from_cache);
    EXPECT_TRUE(view->sources()[0].written);
    struct stat st {};
    // lstat looks at the path itself. stat would follow a link and report a regular file even if
    // the link were still there.
    ASSERT_EQ(lstat(city.file.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));  // the link was replaced, not written through
    EXPECT_EQ(geo_test::read_bytes(target), before);
}

TEST(DecodedViewCache, AnotherSlotHasItsOwnFile) {
    CachedCity city;
    GeoIPEngine engine;
    // The same database as in the cached file, now in the Country slot. The digest is equal, so
    // only the slot keeps the City view from being used here.
    ASSERT_EQ(engine.set_paths("", geo_test::mmdb("GeoIP2-City-Test.mmdb"), ""), std::nullopt);
    GeoViewOptions options;
    options.cache_dir = city.cache.path();
    const auto view = GeoDecodedView::open(engine, options);
    ASSERT_NE(view, nullptr);
    EXPECT_FALSE(view->sources()[0].from_cache);
    EXPECT_EQ(view->lookup("81.2.69.160").details.dump(),
              engine.lookup("81.2.69.160").details.dump());
}

TEST(Sha256, KnownDigests) {
    EXPECT_EQ(sha256_hex({}), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    const std::string abc = "abc";
    // The length is passed explicitly, so the string's closing zero byte is not hashed.
    EXPECT_EQ(sha256_hex({reinterpret_cast<const std::uint8_t*>(abc.data()), abc.size()}),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    TempDir dir;
    geo_test::write_bytes(dir.file("abc"), abc);
    EXPECT_EQ(sha256_file_hex(dir.file("abc")),
              sha256_hex({reinterpret_cast<const std::uint8_t*>(abc.data()), abc.size()}));
    // A file that cannot be read gives no value, which keeps it apart from an empty file with its
    // valid digest.
    EXPECT_EQ(sha256_file_hex(dir.file("missing")), std::nullopt);
}

}  // namespace
}  // namespace tarvelin
