/*
 * Checks the way from a lookup's results to the two report files. build_report_record gathers the
 * address, a timestamp and the results into one tree, which safe_json and _human_report turn into
 * text; report_base_name makes the file name, and write_report_files puts both texts into a
 * folder. The text tests compare output exactly, so layout and key order are part of what is
 * pinned. The file tests share a temporary folder that is set up and removed around each of them,
 * and cover folders that are missing, not writable or on a read-only mount.
 */
#include "export/report.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <memory>

#include "common/json_text.h"
#include "common/text_file.h"
#include "support/read_only_mount.h"

namespace tarvelin {
namespace {

namespace fs = std::filesystem;

TEST(ReportText, EmptyReportsReadExactlyAsShown) {
    // The blanks around the address are deliberate: the record must hold it trimmed, as the
    // expected text shows.
    const ValueTree report =
        build_report_record("  192.0.2.1 ", "2024-01-31T15:45:02", LastResults{});
    EXPECT_EQ(safe_json(report),
              "{\n"
              "  \"app\": {\n"
              "    \"title\": \"TARVELIN\",\n"
              "    \"version\": \"1.1.0\"\n"
              "  },\n"
              "  \"timestamp\": \"2024-01-31T15:45:02\",\n"
              "  \"ip\": \"192.0.2.1\",\n"
              "  \"geoip\": {},\n"
              "  \"rdap_summary\": {},\n"
              "  \"rdap_raw\": {},\n"
              "  \"system_whois\": \"\",\n"
              "  \"analysis\": {}\n"
              "}");
    // An empty whois text reads "(none)" here but stays "" in the JSON, while empty sections read
    // {} in both.
    EXPECT_EQ(_human_report(report),
              "==============================================================================\n"
              "TARVELIN  v1.1.0\n"
              "==============================================================================\n"
              "Timestamp: 2024-01-31T15:45:02\n"
              "IP:        192.0.2.1\n"
              "\n"
              "[ANALYSIS]\n"
              "{}\n"
              "\n"
              "[GEOIP]\n"
              "{}\n"
              "\n"
              "[RDAP SUMMARY]\n"
              "{}\n"
              "\n"
              "[SYSTEM WHOIS]\n"
              "(none)\n");
}

TEST(ReportText, FilledSectionsAndWhoisText) {
    LastResults last;
    last.geo = {{"ip", "192.0.2.1"}, {"asn", {{"asn", 64500}, {"org", "Example, Inc."}}}};
    // Key order matters: tor_flags must come out before confidence, as given here, where sorting
    // by name would swap them. The score 0.0 must also keep its decimal and not shrink to 0.
    last.analysis = {{"tor_flags", ValueTree::array()}, {"confidence", {{"score", 0.0}}}};
    last.who_raw = {{"query", "192.0.2.1"}};
    last.system_whois = "NetRange: 192.0.2.0 - 192.0.2.255";
    const ValueTree report = build_report_record("192.0.2.1", "2024-01-31T15:45:02", last);
    const std::string text = _human_report(report);
    EXPECT_NE(text.find("[ANALYSIS]\n{\n  \"tor_flags\": [],\n  \"confidence\": {\n    \"score\": "
                        "0.0\n  }\n}\n\n[GEOIP]\n"),
              std::string::npos);
    // The raw record stands only in the JSON report; the text ends with the whois text.
    EXPECT_EQ(text.find("\"query\""), std::string::npos);
    // The whois text has no newline of its own, so the report must add exactly one at the end.
    EXPECT_TRUE(text.ends_with("[SYSTEM WHOIS]\nNetRange: 192.0.2.0 - 192.0.2.255\n"));
    EXPECT_EQ(report["rdap_raw"], last.who_raw);
}

TEST(ReportText, IpIsNormalisedButNeverCanonicalised) {
    // Brackets and a port are stripped, but upper case stays and text that is no address passes
    // through unchanged, so the report shows what was entered.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"[2001:db8::1]", "2001:db8::1"},
        {"192.0.2.1:8080", "192.0.2.1"},
        {"2001:DB8::1", "2001:DB8::1"},
        {"not an address", "not an address"},
    };
    for (const auto& [entry, ip] : cases) {
        EXPECT_EQ(build_report_record(entry, "t", LastResults{})["ip"], ip) << entry;
    }
}

TEST(ReportFileNames, SeparatorsAndColonsBecomeUnderscores) {
    // Each character is replaced on its own, so "::" gives two underscores. Dots are kept, and
    // "../etc/x" becomes ".._etc_x": with no separator left, the name is a single path component
    // and cannot lead out of the folder.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"2001:db8::1", "report_2001_db8__1_20240131_154502"},
        {"192.0.2.1", "report_192.0.2.1_20240131_154502"},
        {"2001:DB8::1", "report_2001_DB8__1_20240131_154502"},
        {"../etc/x", "report_.._etc_x_20240131_154502"},
        {"a\\b", "report_a_b_20240131_154502"},
    };
    for (const auto& [ip, base] : cases) {
        EXPECT_EQ(report_base_name(ip, "20240131_154502"), base);
    }
}

class ReportFiles : public ::testing::Test {
  protected:
    void SetUp() override {
        // The process id keeps test processes that run at the same time apart. Tests within one
        // process get the same path, so each must leave nothing behind for the next.
        dir_ = fs::temp_directory_path() / ("tarvelin-reports-" + std::to_string(::getpid()));
        fs::create_directories(dir_);
    }
    void TearDown() override {
        std::error_code ec;
        // Write permission has to come back first, because a test below takes it away and entries
        // cannot be deleted from a folder without it. The error_code forms keep a failed cleanup
        // from throwing.
        fs::permissions(dir_, fs::perms::owner_all, ec);
        fs::remove_all(dir_, ec);
    }
    fs::path dir_;
};

TEST_F(ReportFiles, WritesJsonThenTextDirectlyIntoTheFolder) {
    const ValueTree report = build_report_record("../x/y", "2024-01-31T15:45:02", LastResults{});
    const std::string base = report_base_name(report["ip"].get<std::string>(), "20240131_154502");
    const auto result = write_report_files(dir_.string(), base, report);
    ASSERT_EQ(result.error, std::nullopt);
    ASSERT_EQ(result.written.size(), 2u);
    // The result lists bare file names, JSON first, so the folder has to be joined on again to
    // read them.
    EXPECT_EQ(result.written[0], "report_.._x_y_20240131_154502.json");
    EXPECT_EQ(result.written[1], "report_.._x_y_20240131_154502.txt");
    EXPECT_EQ(read_text_file((dir_ / result.written[0]).string()).text, safe_json(report));
    EXPECT_EQ(read_text_file((dir_ / result.written[1]).string()).text, _human_report(report));
}

TEST_F(ReportFiles, MissingOrReadOnlyFolderFailsWithTheSystemText) {
    const ValueTree report = build_report_record("192.0.2.1", "t", LastResults{});
    // The folder "gone" was never created, and the writer must report that instead of creating it.
    const auto missing = write_report_files((dir_ / "gone").string(), "report_x", report);
    ASSERT_NE(missing.error, std::nullopt);
    EXPECT_NE(missing.error->find("No such file or directory"), std::string::npos);
    EXPECT_TRUE(missing.written.empty());
    // Root is not held back by permission bits, so the write would succeed and this half would
    // fail.
    if (::geteuid() != 0) {
        // Read and execute without write: the folder can still be entered, but no file can be
        // created in it.
        fs::permissions(dir_, fs::perms::owner_read | fs::perms::owner_exec);
        const auto ro = write_report_files(dir_.string(), "report_x", report);
        ASSERT_NE(ro.error, std::nullopt);
        EXPECT_NE(ro.error->find("Permission denied"), std::string::npos);
    }
}

// A reports folder on a read-only file system: refused to root as well, who ignores the
// permission bits that the test above relies on.
class ReportFilesReadOnly : public ReportFiles {
  protected:
    // The base class goes first because the mount point lies inside dir_.
    void SetUp() override {
        ReportFiles::SetUp();
        mount_ = std::make_unique<testing::ReadOnlyMount>(dir_ / "reports");
        // A system that does not let the test mount gives a skip; a mount that fails for another
        // reason fails the test below.
        if (mount_->not_permitted()) {
            GTEST_SKIP() << "may not mount: " << std::strerror(mount_->error());
        }
        ASSERT_TRUE(mount_->mounted()) << std::strerror(mount_->error());
    }
    void TearDown() override {
        // The mount must be gone before the base class deletes dir_, since a folder still mounted
        // read-only cannot be removed.
        mount_.reset();
        ReportFiles::TearDown();
    }
    std::unique_ptr<testing::ReadOnlyMount> mount_;
};

// The JSON file is tried first, so the error names that path, and the list of written files stays
// empty. The final count of 1 is the mount point itself, the only entry dir_ may hold.
TEST_F(ReportFilesReadOnly, FailsWithTheSystemTextAndWritesNothing) {
    const std::string folder = (dir_ / "reports").string();
    const ValueTree report = build_report_record("192.0.2.1", "2024-01-31T15:45:02", LastResults{});
    const std::string base = report_base_name("192.0.2.1", "20240131_154502");
    const auto result = write_report_files(folder, base, report);
    ASSERT_NE(result.error, std::nullopt);
    EXPECT_EQ(*result.error, folder + "/" + base + ".json: Read-only file system");
    EXPECT_TRUE(result.written.empty());
    // Nothing went elsewhere in its place.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
}

TEST_F(ReportFiles, NulInTheNameIsRefusedNotTruncated) {
    // Adding the NUL as a char keeps it inside the string, 12 characters in all. A C file call
    // would stop there and create "report_a", which the check for an empty folder would catch.
    const std::string base = std::string("report_a") + '\0' + "b_1";
    const auto result = write_report_files(dir_.string(), base, ValueTree::object());
    EXPECT_NE(result.error, std::nullopt);
    EXPECT_TRUE(fs::is_empty(dir_));
}

}  // namespace
}  // namespace tarvelin
