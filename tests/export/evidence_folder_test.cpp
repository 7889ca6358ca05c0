#include "export/evidence_folder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "support/temp_dir.h"

namespace tarvelin {
namespace {

namespace fs = std::filesystem;

class EvidenceFolderTest : public ::testing::Test {
  protected:
    ~EvidenceFolderTest() override {
        std::error_code ec;
        fs::remove_all(root, ec);
    }
    fs::path root = tarvelin::testing::make_temp_dir("tarvelin-evidence");
};

std::string read_all(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST_F(EvidenceFolderTest, FilesAndSumsThatSha256sumChecks) {
    const fs::path dir = root / "case-1";
    EvidenceFolder::Opened opened = EvidenceFolder::open(dir.string());
    ASSERT_TRUE(opened.folder) << opened.error;
    EvidenceFolder& folder = *opened.folder;
    EXPECT_FALSE(folder.add("input.txt", "81.2.69.160\n"));
    EXPECT_FALSE(
        folder.add("answers/0001-81.2.69.160/answer-1.body", std::string("{\"a\":\0}", 8)));
    EXPECT_FALSE(folder.add("answers/0001-81.2.69.160/request.json", "{}\n"));
    EXPECT_FALSE(folder.add("empty.txt", ""));
    // A name is written once; nothing outside the folder, nor the sums' own name.
    EXPECT_TRUE(folder.add("input.txt", "again"));
    EXPECT_TRUE(folder.add("../escape.txt", "x"));
    EXPECT_TRUE(folder.add("/tmp/abs.txt", "x"));
    EXPECT_TRUE(folder.add("SHA256SUMS", "x"));
    EXPECT_FALSE(folder.finish());
    EXPECT_FALSE(fs::exists(root / "escape.txt"));
    EXPECT_EQ(read_all(dir / "input.txt"), "81.2.69.160\n");
    EXPECT_EQ(fs::status(dir).permissions() & fs::perms::all, fs::perms::owner_all);

    const std::string sums = read_all(dir / "SHA256SUMS");
    EXPECT_NE(sums.find("  answers/0001-81.2.69.160/answer-1.body\n"), std::string::npos);
    // The real sha256sum, run in the folder, checks every line.
    const std::string check = "cd '" + dir.string() + "' && sha256sum --strict -c SHA256SUMS";
    EXPECT_EQ(std::system((check + " > /dev/null").c_str()), 0);
    // A changed file fails the check.
    std::ofstream(dir / "input.txt", std::ios::app) << "changed";
    EXPECT_NE(std::system((check + " > /dev/null 2>&1").c_str()), 0);
}

TEST_F(EvidenceFolderTest, RefusesAFolderThatIsNotEmptyAFileAndALink) {
    fs::create_directories(root / "used");
    std::ofstream(root / "used" / "old.txt") << "earlier case";
    std::ofstream(root / "file") << "x";
    fs::create_directories(root / "empty");
    fs::create_symlink(root / "empty", root / "link");
    struct Case {
        const char* name;
        const char* error;
    };
    const Case cases[] = {{"used", "exists and is not empty"},
                          {"file", "is not a folder"},
                          {"link", "is not a folder (a symbolic link)"}};
    for (const Case& c : cases) {
        const EvidenceFolder::Opened opened = EvidenceFolder::open((root / c.name).string());
        EXPECT_FALSE(opened.folder) << c.name;
        EXPECT_NE(opened.error.find(c.error), std::string::npos) << opened.error;
    }
    EXPECT_EQ(read_all(root / "used" / "old.txt"), "earlier case");
    // An empty folder is taken as it is.
    EXPECT_TRUE(EvidenceFolder::open((root / "empty").string()).folder);
}

TEST_F(EvidenceFolderTest, ALinkPlantedInTheFolderIsNotFollowed) {
    EvidenceFolder::Opened opened = EvidenceFolder::open((root / "case").string());
    ASSERT_TRUE(opened.folder);
    std::ofstream(root / "victim.txt") << "keep";
    fs::create_symlink(root / "victim.txt", root / "case" / "manifest.json");
    fs::create_symlink(root, root / "case" / "answers");
    EXPECT_TRUE(opened.folder->add("manifest.json", "over"));
    EXPECT_TRUE(opened.folder->add("answers/victim.txt", "over"));
    EXPECT_EQ(read_all(root / "victim.txt"), "keep");
}

TEST(EvidenceCommandLine, SecretsAreRemoved) {
    const std::vector<std::string> given = {"tarvelin-cli",
                                            "--cache-password",
                                            "hunter2",
                                            "--pg-password=hunter2",
                                            "--cache-url",
                                            "postgresql://analyst:hunter2@db.example/cases",
                                            "host=db password=hunter2 user=analyst",
                                            "--city",
                                            "City.mmdb",
                                            "lookup",
                                            "81.2.69.160"};
    const std::vector<std::string> kept = {"tarvelin-cli",
                                           "--cache-password",
                                           "***",
                                           "--pg-password=***",
                                           "--cache-url",
                                           "postgresql://analyst:***@db.example/cases",
                                           "host=db password=*** user=analyst",
                                           "--city",
                                           "City.mmdb",
                                           "lookup",
                                           "81.2.69.160"};
    EXPECT_EQ(command_line_without_secrets(given), kept);
}

TEST(EvidenceNames, OutsideTextsBecomeSafeNameParts) {
    EXPECT_EQ(evidence_name_part("2001:db8::1"), "2001_db8__1");
    EXPECT_EQ(evidence_name_part("81.2.69.160"), "81.2.69.160");
    EXPECT_EQ(evidence_name_part(".."), "__");
    EXPECT_EQ(evidence_name_part("a/../b"), "a____b");
    EXPECT_EQ(evidence_name_part(""), "_");
}

}  // namespace
}  // namespace tarvelin
