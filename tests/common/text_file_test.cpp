#include "common/text_file.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>

namespace tarvelin {
namespace {

namespace fs = std::filesystem;

class TextFiles : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("tarvelin-textfile-" + std::to_string(::getpid()));
        fs::create_directories(dir_);
    }
    void TearDown() override {
        std::error_code ec;
        fs::permissions(dir_, fs::perms::owner_all, ec);
        fs::remove_all(dir_, ec);
    }
    fs::path dir_;
};

TEST_F(TextFiles, ReadDecodesWithReplacement) {
    const auto p = dir_ / "list.txt";
    std::ofstream(p, std::ios::binary) << "\xEF\xBB\xBF"
                                          "1.2.3.4\r\n# caf\xE9\n";
    const auto r = read_text_file(p.string());
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.text,
              "\xEF\xBB\xBF"
              "1.2.3.4\r\n# caf\xEF\xBF\xBD\n");
}

TEST_F(TextFiles, ReadFailuresCarryTheSystemText) {
    EXPECT_FALSE(read_text_file((dir_ / "missing").string()).ok);
    const auto folder = read_text_file(dir_.string());
    EXPECT_FALSE(folder.ok);
    EXPECT_NE(folder.error.find("Is a directory"), std::string::npos) << folder.error;
}

TEST_F(TextFiles, AtomicWriteReplacesWholeAndLeavesNoTemporary) {
    const auto p = dir_ / "out.csv";
    ASSERT_EQ(write_file_atomic(p.string(), "old\n"), std::nullopt);
    ASSERT_EQ(write_file_atomic(p.string(), "new text\n"), std::nullopt);
    EXPECT_EQ(read_text_file(p.string()).text, "new text\n");
    int entries = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir_)) ++entries;
    EXPECT_EQ(entries, 1);
    struct stat st {};
    ASSERT_EQ(::stat(p.c_str(), &st), 0);
    EXPECT_NE(st.st_mode & S_IRUSR, 0u);
}

TEST_F(TextFiles, AtomicWriteFailureKeepsTheOldFile) {
    const auto p = dir_ / "keep.txt";
    ASSERT_EQ(write_file_atomic(p.string(), "precious\n"), std::nullopt);
    EXPECT_NE(write_file_atomic((dir_ / "no-such-dir" / "x.txt").string(), "x"), std::nullopt);
    if (::geteuid() != 0) {  // root ignores folder permissions
        fs::permissions(dir_, fs::perms::owner_read | fs::perms::owner_exec);
        const auto err = write_file_atomic(p.string(), "clobber\n");
        ASSERT_NE(err, std::nullopt);
        EXPECT_NE(err->find("Permission denied"), std::string::npos);
        fs::permissions(dir_, fs::perms::owner_all);
    }
    EXPECT_EQ(read_text_file(p.string()).text, "precious\n");
}

TEST_F(TextFiles, AtomicWriteTakesTheLongestNameAFolderAllows) {
    const auto p = dir_ / std::string(255, 'n');
    ASSERT_EQ(write_file_atomic(p.string(), "long\n"), std::nullopt);
    EXPECT_EQ(read_text_file(p.string()).text, "long\n");
    const auto err = write_file_atomic((dir_ / std::string(256, 'n')).string(), "x");
    ASSERT_NE(err, std::nullopt);
    EXPECT_NE(err->find("File name too long"), std::string::npos) << *err;
}

// A disk that fills up during the write: the file size limit makes write() fail part way, as
// ENOSPC would, without needing a small file system.
TEST_F(TextFiles, AtomicWriteThatRunsOutOfSpaceKeepsTheOldFileAndNoTemporary) {
    const auto p = dir_ / "ip.csv";
    ASSERT_EQ(write_file_atomic(p.string(), "precious\n"), std::nullopt);
    rlimit old_limit{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old_limit), 0);
    const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = old_limit;
    small.rlim_cur = 4096;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    const auto err = write_file_atomic(p.string(), std::string(1 << 20, 'x'));
    ::setrlimit(RLIMIT_FSIZE, &old_limit);
    std::signal(SIGXFSZ, old_handler);
    ASSERT_NE(err, std::nullopt);
    EXPECT_NE(err->find("File too large"), std::string::npos) << *err;
    EXPECT_EQ(read_text_file(p.string()).text, "precious\n");
    int entries = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir_)) ++entries;
    EXPECT_EQ(entries, 1);
}

}  // namespace
}  // namespace tarvelin
