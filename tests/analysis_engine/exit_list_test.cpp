/*
 * Checks how an AnalysisEngine builds its set of exit addresses from tor_exit_nodes.txt in the
 * folder passed to its constructor. The tests prepare a TempFolder, construct the engine on it and
 * compare _exit_set, the two path members or the flags that analyze_ip returns. The list has to be
 * in place before construction, because it is read once there and later changes go unseen. A
 * missing file, a folder or a pipe under that name leaves the set empty instead of failing.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <set>
#include <string>
#include <vector>

#include "analysis_engine/analysis_engine.h"
#include "analysis_engine/temp_folder.h"

namespace tarvelin {
namespace {

using testing::TempFolder;

// Puts the addresses in a fixed order, so the result compares directly with a std::set and a
// failure prints them sorted.
std::set<std::string> sorted(const std::unordered_set<std::string>& set) {
    return {set.begin(), set.end()};
}

TEST(AnalysisExitList, KeepsTheCanonicalTextOfEveryAddressLine) {
    struct Case {
        const char* name;
        // A std::string with an explicit length is needed for the NUL case: 9 characters, NUL,
        // break, 9 characters, break make 21 bytes, and a plain literal would end after the first
        // 9.
        std::string bytes;
        std::set<std::string> expected;
    };
    // Literals are split after a hex escape because the escape takes in each hex digit that
    // follows: "\x1C192" would be read as one oversized character.
    const std::vector<Case> cases = {
        {"empty file", "", {}},
        {"one line without a final break", "192.0.2.1", {"192.0.2.1"}},
        {"byte-order mark spoils the first line only",
         "\xEF\xBB\xBF"
         "192.0.2.1\n192.0.2.2\n",
         {"192.0.2.2"}},
        {"CR LF, CR and the other line breaks",
         "192.0.2.1\r\n192.0.2.2\r192.0.2.3\v192.0.2.4\f192.0.2.5\x1C"
         "192.0.2.6\x1D"
         "192.0.2.7\x1E"
         "192.0.2.8\xC2\x85"
         "192.0.2.9\xE2\x80\xA8"
         "192.0.2.10\xE2\x80\xA9"
         "192.0.2.11\r\n",
         {"192.0.2.1", "192.0.2.2", "192.0.2.3", "192.0.2.4", "192.0.2.5", "192.0.2.6", "192.0.2.7",
          "192.0.2.8", "192.0.2.9", "192.0.2.10", "192.0.2.11"}},
        {"white space trimmed, Unicode blanks too",
         "  \t2001:DB8:0:0:0:0:0:A \n\xC2\xA0"
         "192.0.2.1\xE3\x80\x80\n",
         {"2001:db8::a", "192.0.2.1"}},
        {"comments and blank lines skipped",
         "# exit relays\n\n   \n   # indented comment\n192.0.2.1\n#192.0.2.2\n",
         {"192.0.2.1"}},
        {"no clean-up of any kind",
         "192.0.2.1 # office\n192.0.2.0/24\n192.0.2.2:9001\n[2001:db8::1]\n[192.0.2.3]\n"
         "exit.example.net\n192.0.2.4.\n010.0.0.1\n2001:db8::/32\n192.0.2.5\n",
         {"192.0.2.5"}},
        {"duplicates written two ways collapse",
         "2001:db8::1\n2001:0DB8:0000:0000:0000:0000:0000:0001\n2001:db8::1\n192.0.2.1\n192.0.2."
         "1\n",
         {"2001:db8::1", "192.0.2.1"}},
        {"IPv4 tail and zone written canonically",
         "::FFFF:192.0.2.1\nfe80::1%eth0\n",
         {"::ffff:c000:201", "fe80::1%eth0"}},
        {"bytes that are not UTF-8 spoil their own line only",
         "\xFF"
         "192.0.2.1\n192.0.2.2\xC0\n192.0.2.3\xE2\x80\n\xED\xA0\x80\n192.0.2.4\n",
         {"192.0.2.4"}},
        {"NUL bytes", std::string("192.0.2.1\0\n192.0.2.2\n", 21), {"192.0.2.2"}},
    };
    for (const Case& c : cases) {
        TempFolder assets;
        assets.write("tor_exit_nodes.txt", c.bytes);
        const AnalysisEngine engine(assets.path());
        EXPECT_EQ(sorted(engine._exit_set), c.expected) << c.name;
    }
}

TEST(AnalysisExitList, MembersNameTheFolderAndTheFile) {
    TempFolder assets;
    // No list was written here; exit_list_path is set whether or not the file exists.
    const AnalysisEngine engine(assets.path());
    EXPECT_EQ(engine.assets_dir, assets.path());
    EXPECT_EQ(engine.exit_list_path, assets.path() / "tor_exit_nodes.txt");
}

TEST(AnalysisExitList, MissingFileOrFolderGivesAnEmptyList) {
    TempFolder assets;
    EXPECT_TRUE(AnalysisEngine(assets.path())._exit_set.empty());
    EXPECT_TRUE(AnalysisEngine(assets.path() / "no-such-folder")._exit_set.empty());
}

TEST(AnalysisExitList, FolderUnderTheFileNameGivesAnEmptyList) {
    TempFolder assets;
    std::filesystem::create_directory(assets.path() / "tor_exit_nodes.txt");
    // The name and the content of this inner file are both valid addresses, so neither listing the
    // folder nor reading into it may add one.
    assets.write("tor_exit_nodes.txt/192.0.2.1", "192.0.2.1\n");
    EXPECT_TRUE(AnalysisEngine(assets.path())._exit_set.empty());
}

// A named pipe would block the reader until someone writes to it; the list must stay empty
// and the constructor return.
TEST(AnalysisExitList, NamedPipeUnderTheFileNameIsNotRead) {
    TempFolder assets;
    // Asserted, because without the pipe the file would merely be missing and the test would pass
    // without checking anything.
    ASSERT_EQ(::mkfifo((assets.path() / "tor_exit_nodes.txt").c_str(), 0600), 0);
    EXPECT_TRUE(AnalysisEngine(assets.path())._exit_set.empty());
}

TEST(AnalysisExitList, SymbolicLinkToAFileIsFollowed) {
    TempFolder assets;
    assets.write("exits.txt", "192.0.2.7\n");
    // The target has another name, so the address can be found only through the link.
    std::filesystem::create_symlink(assets.path() / "exits.txt",
                                    assets.path() / "tor_exit_nodes.txt");
    EXPECT_EQ(sorted(AnalysisEngine(assets.path())._exit_set), std::set<std::string>{"192.0.2.7"});
}

TEST(AnalysisExitList, IsReadOnceAtConstruction) {
    TempFolder assets;
    assets.write("tor_exit_nodes.txt", "192.0.2.1\n");
    const AnalysisEngine engine(assets.path());
    // Replaces the list after the engine has read it; the first address must still match and the
    // second must not.
    assets.write("tor_exit_nodes.txt", "192.0.2.2\n");
    EXPECT_EQ(sorted(engine._exit_set), std::set<std::string>{"192.0.2.1"});
    EXPECT_EQ(engine.analyze_ip("192.0.2.1", {}, {}).tor_flags,
              std::vector<std::string>{"KNOWN_TOR_EXIT_LIST_MATCH"});
    EXPECT_TRUE(engine.analyze_ip("192.0.2.2", {}, {}).tor_flags.empty());
}

}  // namespace
}  // namespace tarvelin
