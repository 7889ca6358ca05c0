// Opening, closing and reopening the three databases, with good and bad files.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "common/sha256.h"
#include "geo/geo_test_support.h"
#include "geo/geoip_engine.h"

namespace tarvelin {
namespace {

using geo_test::mmdb;

std::vector<std::string> open_slots(GeoIPEngine& engine) {
    std::vector<std::string> slots;
    const ValueTree meta = engine.metadata();
    for (const auto& item : meta.items()) slots.push_back(item.key());
    return slots;
}

// Files that are no MaxMind DB, written fresh for each test.
class GeoIPReload : public testing::Test {
  protected:
    void SetUp() override {
        const std::string city = geo_test::read_bytes(mmdb("GeoLite2-City-Test.mmdb"));
        geo_test::write_bytes(dir.file("empty.mmdb"), "");
        geo_test::write_bytes(dir.file("text.mmdb"), "203.0.113.7\nnot a database\n");
        geo_test::write_bytes(dir.file("truncated.mmdb"), city.substr(0, city.size() / 2));
        // The metadata section at the end survives, the data before it is cut.
        geo_test::write_bytes(dir.file("cut-middle.mmdb"),
                              city.substr(0, 100) + city.substr(city.size() - 400));
        std::string noise(5000, '\0');
        for (std::size_t i = 0; i < noise.size(); ++i) noise[i] = static_cast<char>(i * 131 + 7);
        geo_test::write_bytes(dir.file("noise.mmdb"), noise);
        std::filesystem::create_directory(dir.file("folder.mmdb"));
        ASSERT_EQ(mkfifo(dir.file("pipe.mmdb").c_str(), 0600), 0);
    }

    geo_test::TempDir dir;
};

struct BadPathCase {
    const char* name;
    const char* file;  // in the test folder, or a shared database when it starts with '@'
    const char* text_part;
};

void PrintTo(const BadPathCase& c, std::ostream* os) {
    *os << c.name;
}

class GeoIPReloadBadFile : public GeoIPReload, public testing::WithParamInterface<BadPathCase> {};

// The bad file sits in the Country slot: the City database before it and the ASN database
// after it open and answer, the Country slot stays closed, and the failure names the slot and
// the path.
TEST_P(GeoIPReloadBadFile, FailsAtThatSlotAndOpensTheOthers) {
    const BadPathCase& c = GetParam();
    const std::string bad = c.file[0] == '@' ? mmdb(c.file + 1) : dir.file(c.file);
    GeoIPEngine engine;
    const auto failure =
        engine.set_paths(mmdb("GeoLite2-City-Test.mmdb"), bad, mmdb("GeoLite2-ASN-Test.mmdb"));
    ASSERT_TRUE(failure.has_value());
    EXPECT_NE(failure->find("Country"), std::string::npos) << *failure;
    EXPECT_NE(failure->find(bad), std::string::npos) << *failure;
    EXPECT_NE(failure->find(c.text_part), std::string::npos) << *failure;
    EXPECT_EQ(open_slots(engine), (std::vector<std::string>{"City", "ASN"}));
    EXPECT_EQ(engine.slot_errors()[1], failure);
    EXPECT_FALSE(engine.slot_errors()[0]);
    EXPECT_FALSE(engine.slot_errors()[2]);
    const GeoIPResult r = engine.lookup("1.128.0.1");
    EXPECT_TRUE(r.ok);
    EXPECT_TRUE(r.details.contains("asn")) << r.details.dump();
    EXPECT_EQ(engine.lookup("81.2.69.160").details["city"]["city"], "London");
    // The paths stay as given, so a later reload tries the same files again.
    EXPECT_EQ(engine.country_path(), bad);
    EXPECT_TRUE(engine.reload().has_value());
}

INSTANTIATE_TEST_SUITE_P(
    , GeoIPReloadBadFile,
    testing::Values(BadPathCase{"EmptyFile", "empty.mmdb", "read data"},
                    BadPathCase{"TextFile", "text.mmdb", "truncated, or not a MaxMind DB file"},
                    BadPathCase{"TruncatedFile", "truncated.mmdb",
                                "truncated, or not a MaxMind DB file"},
                    BadPathCase{"MiddleCutOut", "cut-middle.mmdb", "metadata"},
                    BadPathCase{"Noise", "noise.mmdb", "metadata"},
                    BadPathCase{"InvalidNodeCount", "@GeoIP2-City-Test-Invalid-Node-Count.mmdb",
                                "invalid metadata"},
                    BadPathCase{"Folder", "folder.mmdb", "folder"},
                    // Opening a pipe would wait for a writer for ever.
                    BadPathCase{"Pipe", "pipe.mmdb", "not a regular file"}),
    [](const testing::TestParamInfo<BadPathCase>& info) { return std::string(info.param.name); });

// A failure in the first slot opened does not keep the later ones closed.
TEST_F(GeoIPReload, FailureInTheCitySlotLeavesTheOthersOpen) {
    GeoIPEngine engine;
    const auto failure =
        engine.set_paths(dir.file("folder.mmdb"), mmdb("GeoLite2-Country-Test.mmdb"),
                         mmdb("GeoLite2-ASN-Test.mmdb"));
    ASSERT_TRUE(failure.has_value());
    EXPECT_NE(failure->find("City"), std::string::npos) << *failure;
    EXPECT_EQ(open_slots(engine), (std::vector<std::string>{"Country", "ASN"}));
    const GeoIPResult r = engine.lookup("81.2.69.160");
    EXPECT_TRUE(r.ok);
    EXPECT_TRUE(r.details.contains("country")) << r.details.dump();
}

TEST_F(GeoIPReload, UnreadableFileFailsAtItsSlot) {
    const std::string path = dir.file("unreadable.mmdb");
    geo_test::write_bytes(path, geo_test::read_bytes(mmdb("GeoLite2-ASN-Test.mmdb")));
    ASSERT_EQ(chmod(path.c_str(), 0), 0);
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    // The superuser reads any file: the check runs in a child without that right.
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(3);
        GeoIPEngine engine;
        const auto failure = engine.set_paths(mmdb("GeoLite2-City-Test.mmdb"), "", path);
        if (!failure || failure->find("ASN") == std::string::npos) _exit(1);
        if (failure->find("ermission denied") == std::string::npos) _exit(4);
        if (open_slots(engine) != std::vector<std::string>{"City"}) _exit(2);
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

struct MissingPathCase {
    const char* name;
    std::string (*path)();  // built when the test runs, after the test data folder is known
};

void PrintTo(const MissingPathCase& c, std::ostream* os) {
    *os << c.name;
}

class GeoIPReloadMissingPath : public testing::TestWithParam<MissingPathCase> {};

// A path that names nothing leaves its slot closed without a message; the others open.
TEST_P(GeoIPReloadMissingPath, LeavesTheSlotClosedSilently) {
    GeoIPEngine engine;
    const std::string city = GetParam().path();
    EXPECT_EQ(engine.set_paths(city, mmdb("GeoLite2-Country-Test.mmdb"), ""), std::nullopt);
    EXPECT_EQ(engine.city_path(), city);
    EXPECT_EQ(open_slots(engine), std::vector<std::string>{"Country"});
    const GeoIPResult r = engine.lookup("81.2.69.160");
    EXPECT_EQ(r.details.dump(),
              R"({"ip":"81.2.69.160","country":{"country":"United Kingdom","country_iso":"GB",)"
              R"("traits":{"is_anonymous_proxy":false,"is_satellite_provider":false}}})");
}

INSTANTIATE_TEST_SUITE_P(
    , GeoIPReloadMissingPath,
    testing::Values(
        MissingPathCase{"Empty", [] { return std::string(); }},
        MissingPathCase{"TrailingBlank", [] { return mmdb("GeoLite2-City-Test.mmdb") + " "; }},
        MissingPathCase{"LeadingBlank", [] { return " " + mmdb("GeoLite2-City-Test.mmdb"); }},
        MissingPathCase{"NoSuchFile", [] { return mmdb("no-such-file.mmdb"); }},
        MissingPathCase{"UnderAFile", [] { return mmdb("GeoLite2-City-Test.mmdb") + "/x"; }},
        // The system would read only the part before the NUL byte.
        MissingPathCase{"NulByte",
                        [] { return mmdb("GeoLite2-City-Test.mmdb") + std::string("\0.old", 5); }},
        MissingPathCase{"InvalidUtf8", [] { return std::string("\xff\xfe/\xc3(.mmdb"); }}),
    [](const testing::TestParamInfo<MissingPathCase>& info) {
        return std::string(info.param.name);
    });

TEST(GeoIPReloadPaths, RelativePathsResolveAgainstTheWorkingFolder) {
    const auto previous = std::filesystem::current_path();
    std::filesystem::current_path(mmdb(""));
    GeoIPEngine engine;
    const auto failure = engine.set_paths("GeoLite2-City-Test.mmdb", "", "");
    std::filesystem::current_path(previous);
    EXPECT_EQ(failure, std::nullopt);
    EXPECT_EQ(engine.lookup("81.2.69.160").details["city"]["city"], "London");
}

TEST(GeoIPReloadPaths, SetPathsAgainReadsAFileReplacedOnDisk) {
    geo_test::TempDir dir;
    const std::string path = dir.file("chosen.mmdb");
    geo_test::write_bytes(path, geo_test::read_bytes(mmdb("GeoLite2-City-Test.mmdb")));
    GeoIPEngine engine;
    ASSERT_EQ(engine.set_paths(path, "", ""), std::nullopt);
    EXPECT_EQ(engine.lookup("81.2.69.160").details["city"]["city"], "London");

    // Replaced by renaming over it, as updaters do: the open reader keeps the old file.
    geo_test::write_bytes(dir.file("new.mmdb"),
                          geo_test::read_bytes(mmdb("GeoIP2-City-Test.mmdb")));
    std::filesystem::rename(dir.file("new.mmdb"), path);
    EXPECT_FALSE(engine.lookup("214.1.1.1").details.contains("city"));

    ASSERT_EQ(engine.set_paths(path, "", ""), std::nullopt);
    EXPECT_EQ(engine.metadata()["City"]["database_type"], "GeoIP2-City");
    EXPECT_TRUE(engine.lookup("214.1.1.1").details.contains("city"));
}

// Copying a new file over an open database truncates it and writes the new bytes into the same
// file. Lookups running meanwhile keep answering from the database as it was opened (reading a
// mapping of the shrunk file would end the process), and the next reload reads the new one.
TEST(GeoIPReloadPaths, FileRewrittenInPlaceWhileOpenIsReadAsOpenedUntilReload) {
    geo_test::TempDir dir;
    const std::string path = dir.file("chosen.mmdb");
    const std::string old_bytes = geo_test::read_bytes(mmdb("GeoLite2-City-Test.mmdb"));
    const std::string new_bytes = geo_test::read_bytes(mmdb("GeoIP2-City-Test.mmdb"));
    geo_test::write_bytes(path, old_bytes);
    GeoIPEngine engine;
    ASSERT_EQ(engine.set_paths(path, "", ""), std::nullopt);

    std::atomic<bool> done{false};
    std::atomic<int> lookups{0};
    std::atomic<int> wrong{0};
    std::thread reader([&] {
        while (!done) {
            const GeoIPResult r = engine.lookup("81.2.69.160");
            if (r.details["city"]["city"] != "London") ++wrong;
            ++lookups;
        }
    });
    for (int round = 0; round < 20; ++round) {
        std::filesystem::resize_file(path, 0);
        EXPECT_EQ(engine.lookup("81.2.69.160").details["city"]["city"], "London");
        geo_test::write_bytes(
            path, round % 2 == 0 ? new_bytes.substr(0, new_bytes.size() / 2) : new_bytes);
    }
    // Let the reader meet the rewritten file at least a few times.
    while (lookups < 50) std::this_thread::yield();
    done = true;
    reader.join();
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(engine.metadata()["City"]["database_type"], "GeoLite2-City");

    ASSERT_EQ(engine.reload(), std::nullopt);
    EXPECT_EQ(engine.metadata()["City"]["database_type"], "GeoIP2-City");
    EXPECT_TRUE(engine.lookup("214.1.1.1").details.contains("city"));
}

TEST(GeoIPReloadPaths, ReloadWithEmptyPathsAndCloseLeaveNothingOpen) {
    GeoIPEngine engine;
    ASSERT_EQ(engine.set_paths(mmdb("GeoLite2-City-Test.mmdb"), mmdb("GeoLite2-Country-Test.mmdb"),
                               mmdb("GeoLite2-ASN-Test.mmdb")),
              std::nullopt);
    EXPECT_EQ(open_slots(engine), (std::vector<std::string>{"City", "Country", "ASN"}));
    engine.close();
    EXPECT_TRUE(open_slots(engine).empty());
    EXPECT_FALSE(engine.lookup("81.2.69.160").ok);
    EXPECT_EQ(engine.city_path(), mmdb("GeoLite2-City-Test.mmdb"));

    ASSERT_EQ(engine.reload(), std::nullopt);
    EXPECT_EQ(open_slots(engine).size(), 3u);
    ASSERT_EQ(engine.set_paths("", "", ""), std::nullopt);
    EXPECT_TRUE(open_slots(engine).empty());
    const GeoIPResult r = engine.lookup("81.2.69.160");
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, NO_GEOIP_DATABASES_TEXT);
}

// Each open file as a source: the digest of the bytes read, taken once and kept for the same
// unchanged file; a file replaced under the same name gets the digest of its new bytes.
TEST(GeoIPSources, DigestOfTheFileReadAndKeptWhileTheFileIsUnchanged) {
    geo_test::TempDir dir;
    const std::string city = dir.file("City.mmdb");
    const std::string asn = dir.file("ASN.mmdb");
    geo_test::write_bytes(city, geo_test::read_bytes(mmdb("GeoLite2-City-Test.mmdb")));
    geo_test::write_bytes(asn, geo_test::read_bytes(mmdb("GeoLite2-ASN-Test.mmdb")));
    GeoIPEngine engine;
    ASSERT_FALSE(engine.set_paths(city, "", asn));

    const std::vector<DatabaseSource> sources = engine.database_sources();
    ASSERT_EQ(sources.size(), 2u);
    EXPECT_EQ(sources[0].slot, "City");
    EXPECT_EQ(sources[0].path, city);
    EXPECT_EQ(sources[0].file_name, "City.mmdb");
    EXPECT_EQ(sources[0].type, "GeoLite2-City");
    EXPECT_EQ(sources[0].sha256, *sha256_file_hex(city));
    EXPECT_EQ(sources[0].build_date, engine.metadata()["City"]["build_date"]);
    EXPECT_EQ(sources[1].slot, "ASN");
    EXPECT_EQ(sources[1].sha256, *sha256_file_hex(asn));
    // Without the digest nothing is read for it.
    EXPECT_EQ(engine.database_sources(false)[0].sha256, "");

    // The ASN file copied over the City name: a reload gives the new bytes' digest.
    std::filesystem::remove(city);
    geo_test::write_bytes(city, geo_test::read_bytes(asn));
    ASSERT_FALSE(engine.reload());
    EXPECT_EQ(engine.database_sources()[0].sha256, *sha256_file_hex(asn));
}

}  // namespace
}  // namespace tarvelin
