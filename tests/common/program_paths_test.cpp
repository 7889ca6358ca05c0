/*
 * Tests where the program keeps its reports and assets, using real folders under a temporary root.
 * program_folders is handed its surroundings in a FolderPlaces (program folder, whether it is
 * writable, home, XDG value) and looks at the disk for the rest, so layouts can be tried without
 * the real account. user_data_home and folder_writable do ask the system, so they run with
 * environment variables that are put back afterwards and in a child process that gives up root.
 * The ensure_private_folders tests check the modes of new folders and the error text.
 */
#include "common/program_paths.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

namespace tarvelin {
namespace {

namespace fs = std::filesystem;

// A temporary folder of its own for each test, removed at the end.
class TempRoot {
  public:
    // mkdtemp writes the chosen name over the X's in place, so it needs a buffer of its own that
    // can be changed. The folder it makes is open to its owner alone, which is why tests that
    // switch user widen its mode first.
    TempRoot() {
        std::string pattern = (fs::temp_directory_path() / "tarvelin-paths-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        path = pattern;
    }
    // The error_code overloads keep a failed clean-up from throwing, which in a destructor would
    // end the whole test run. The owner's rights are added back first, since entries cannot be
    // removed from a folder without write and search rights.
    ~TempRoot() {
        std::error_code ec;
        fs::permissions(path, fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(path, ec);
    }
    // A copy would remove the same folder when it went out of scope, while the first object still
    // used it.
    TempRoot(const TempRoot&) = delete;
    TempRoot& operator=(const TempRoot&) = delete;

    fs::path path;
};

void write_file(const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    // The unnamed stream is closed at the end of this statement, so the text is on disk before the
    // code under test looks for it.
    std::ofstream(file) << text;
}

// The layouts a program finds itself in, made under the temporary root; lay_out returns the
// program's folder.
enum class Layout { InstalledPrefix, BuildTree, BinWithoutShare, Unpacked };

fs::path lay_out(const fs::path& root, Layout layout) {
    switch (layout) {
        case Layout::InstalledPrefix:
            fs::create_directories(root / "usr/bin");
            // This folder beside bin is what marks an installed prefix; the two layouts after this
            // one have a bin folder but lack it.
            fs::create_directories(root / "usr/share/tarvelin/assets");
            return root / "usr/bin";
        case Layout::BuildTree:
            // build/bin beside build/share/ of something else: no share/tarvelin.
            fs::create_directories(root / "build/bin");
            fs::create_directories(root / "build/share/other");
            return root / "build/bin";
        case Layout::BinWithoutShare:
            fs::create_directories(root / "opt/bin");
            return root / "opt/bin";
        case Layout::Unpacked:
            // Here the assets lie inside the program's own folder, so whether it counts as
            // installed depends on the writable flag alone.
            fs::create_directories(root / "opt/tarvelin/assets");
            return root / "opt/tarvelin";
    }
    // Each enumerator returns above; this line serves only a value outside the enumeration.
    return root;
}

enum class Xdg { Unset, Absolute, Relative, Empty };

struct FolderCase {
    const char* name;
    Layout layout;
    // Handed to the rule as a ready answer; the folder on disk keeps its mode, so the result does
    // not depend on who runs the tests.
    bool writable;
    Xdg xdg;
    // Expected, relative to the temporary root; an empty `reports` means beside the program.
    bool installed;
    const char* reports;
    // In search order, the user's folder first. Empty when not installed, where the test expects
    // just the assets folder beside the program.
    std::vector<const char*> assets_search;
};

// Data folders: "home/.local/share" unless $XDG_DATA_HOME is an absolute path ("xdg").
// clang-format off
const FolderCase FOLDER_CASES[] = {
    {"installed, XDG_DATA_HOME unset", Layout::InstalledPrefix, true, Xdg::Unset, true,
     "home/.local/share/tarvelin/reports",
     {"home/.local/share/tarvelin/assets", "usr/share/tarvelin/assets"}},
    {"installed, XDG_DATA_HOME absolute", Layout::InstalledPrefix, true, Xdg::Absolute, true,
     "xdg/tarvelin/reports", {"xdg/tarvelin/assets", "usr/share/tarvelin/assets"}},
    {"installed, XDG_DATA_HOME relative is ignored", Layout::InstalledPrefix, true,
     Xdg::Relative, true, "home/.local/share/tarvelin/reports",
     {"home/.local/share/tarvelin/assets", "usr/share/tarvelin/assets"}},
    {"installed, XDG_DATA_HOME empty is ignored", Layout::InstalledPrefix, true, Xdg::Empty, true,
     "home/.local/share/tarvelin/reports",
     {"home/.local/share/tarvelin/assets", "usr/share/tarvelin/assets"}},
    {"installed and unwritable", Layout::InstalledPrefix, false, Xdg::Absolute, true,
     "xdg/tarvelin/reports", {"xdg/tarvelin/assets", "usr/share/tarvelin/assets"}},
    {"build tree", Layout::BuildTree, true, Xdg::Absolute, false, "", {}},
    {"bin folder without share/tarvelin", Layout::BinWithoutShare, true, Xdg::Unset, false, "",
     {}},
    {"unpacked, writable", Layout::Unpacked, true, Xdg::Absolute, false, "", {}},
    {"unpacked, unwritable: the assets that came with it are the shared data",
     Layout::Unpacked, false, Xdg::Unset, true, "home/.local/share/tarvelin/reports",
     {"home/.local/share/tarvelin/assets", "opt/tarvelin/assets"}},
    {"build tree, unwritable", Layout::BuildTree, false, Xdg::Relative, true,
     "home/.local/share/tarvelin/reports",
     {"home/.local/share/tarvelin/assets", "build/bin/assets"}},
};
// clang-format on

class FolderRule : public ::testing::TestWithParam<FolderCase> {};

// Unwritable folders are treated as installed even without share/tarvelin: for the unwritable
// build tree, build/bin fails the prefix check, reports go to the user's data folder, and
// build/bin/assets becomes the second place to search.
TEST_P(FolderRule, PlacesReportsAndAssets) {
    const FolderCase& c = GetParam();
    SCOPED_TRACE(c.name);
    TempRoot temp;
    const fs::path& root = temp.path;
    FolderPlaces places;
    places.program_dir = lay_out(root, c.layout);
    places.program_dir_writable = c.writable;
    // Only named, never created, so that its absence at the end shows that the rule made nothing.
    places.home = root / "home";
    switch (c.xdg) {
        case Xdg::Unset:
            break;
        case Xdg::Absolute:
            places.xdg_data_home = (root / "xdg").string();
            break;
        case Xdg::Relative:
            places.xdg_data_home = "xdg";
            break;
        case Xdg::Empty:
            // Set but empty is a different input from unset, yet both must lead to
            // home/.local/share.
            places.xdg_data_home = "";
            break;
    }

    const ProgramFolders folders = program_folders(places);
    EXPECT_EQ(folders.installed, c.installed);
    if (!c.installed) {
        EXPECT_EQ(folders.reports, places.program_dir / "reports");
        EXPECT_EQ(folders.user_assets, places.program_dir / "assets");
        EXPECT_EQ(folders.assets, places.program_dir / "assets");
        EXPECT_EQ(folders.assets_search, std::vector<fs::path>{places.program_dir / "assets"});
    } else {
        EXPECT_EQ(folders.reports, root / c.reports);
        std::vector<fs::path> search;
        for (const char* folder : c.assets_search) search.push_back(root / folder);
        EXPECT_EQ(folders.assets_search, search);
        // Stops the test here when the table row has no folders, because front() on an empty
        // vector is undefined.
        ASSERT_FALSE(search.empty());
        EXPECT_EQ(folders.user_assets, search.front());
        // No exit list anywhere: the user's folder, where one would go.
        EXPECT_EQ(folders.assets, search.front());
    }
    // The rule only looks: nothing was created for the user.
    EXPECT_FALSE(fs::exists(root / "home"));
    EXPECT_FALSE(fs::exists(root / "xdg"));
    EXPECT_FALSE(fs::exists(places.program_dir / "reports"));
}

// Turns each table row into a test of its own, so one failing layout does not hide the others.
INSTANTIATE_TEST_SUITE_P(Cases, FolderRule, ::testing::ValuesIn(FOLDER_CASES));

// Installed: the exit list is read from the user's folder, then from the package's.
TEST(FolderRuleExitList, UserListFirstThenTheSharedOne) {
    struct Case {
        const char* name;
        bool user_list;
        bool shared_list;
        // Puts a folder where the list file would be. It must not count as a list, so the search
        // has to go on to the shared folder.
        bool user_list_is_folder;
        const char* read_from;  // "user" or "shared"
    };
    const Case cases[] = {
        {"neither", false, false, false, "user"},
        {"shared only", false, true, false, "shared"},
        {"user only", true, false, false, "user"},
        {"both", true, true, false, "user"},
        {"a folder of that name in the user's folder", false, true, true, "shared"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempRoot temp;
        FolderPlaces places;
        places.program_dir = lay_out(temp.path, Layout::InstalledPrefix);
        places.home = temp.path / "home";
        const fs::path user = temp.path / "home/.local/share/tarvelin/assets";
        const fs::path shared = temp.path / "usr/share/tarvelin/assets";
        if (c.user_list) write_file(user / EXIT_LIST_FILE_NAME, "192.0.2.1\n");
        if (c.user_list_is_folder) fs::create_directories(user / EXIT_LIST_FILE_NAME);
        if (c.shared_list) write_file(shared / EXIT_LIST_FILE_NAME, "192.0.2.2\n");
        const ProgramFolders folders = program_folders(places);
        // Wrapped in a std::string to compare the characters; == on two char pointers would
        // compare addresses.
        EXPECT_EQ(folders.assets, std::string(c.read_from) == "user" ? user : shared);
        // The user's folder stays the same even when the list is read from the shared one.
        EXPECT_EQ(folders.user_assets, user);
    }
}

// The environment as the running program reads it.
class ScopedVariable {
  public:
    // A null value unsets the variable. The old value is copied before the change, because setenv
    // or unsetenv may invalidate the pointer that getenv returned.
    ScopedVariable(const char* name, const char* value) : _name(name) {
        if (const char* old = std::getenv(name)) _old = old;
        if (value != nullptr) {
            setenv(name, value, 1);
        } else {
            unsetenv(name);
        }
    }
    // A variable that was unset is unset again rather than left empty, since the two are different
    // states of the environment.
    ~ScopedVariable() {
        if (_old) {
            setenv(_name, _old->c_str(), 1);
        } else {
            unsetenv(_name);
        }
    }
    ScopedVariable(const ScopedVariable&) = delete;
    ScopedVariable& operator=(const ScopedVariable&) = delete;

  private:
    // Not copied, so the name must outlive the object; the tests pass string literals.
    const char* _name;
    std::optional<std::string> _old;
};

TEST(UserDataHome, ReadsXdgDataHomeAndHome) {
    struct Case {
        const char* xdg;       // nullptr: unset
        const char* home;      // nullptr: unset
        const char* expected;  // nullptr: the account's home folder + /.local/share
    };
    const Case cases[] = {
        {"/data/here", "/home/u", "/data/here"},
        {nullptr, "/home/u", "/home/u/.local/share"},
        {"", "/home/u", "/home/u/.local/share"},
        {"relative/data", "/home/u", "/home/u/.local/share"},
        {nullptr, "relative-home", nullptr},
        {nullptr, nullptr, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("XDG_DATA_HOME=") + (c.xdg ? c.xdg : "(unset)") +
                     " HOME=" + (c.home ? c.home : "(unset)"));
        // Both are destroyed at the end of each round, so every case starts from the environment
        // the test run was given.
        const ScopedVariable xdg("XDG_DATA_HOME", c.xdg);
        const ScopedVariable home("HOME", c.home);
        const fs::path data = user_data_home();
        if (c.expected != nullptr) {
            EXPECT_EQ(data, fs::path(c.expected));
        } else {
            // The account's home folder differs from machine to machine, so only the shape of the
            // path is checked, and that the relative HOME was not used.
            EXPECT_TRUE(data.is_absolute());
            EXPECT_EQ(data.filename(), "share");
            EXPECT_NE(data.string().find("/.local/share"), std::string::npos);
            EXPECT_EQ(data.string().find("relative-home"), std::string::npos);
        }
    }
}

// Runs `check` in a child process as an ordinary user (nobody when the test runs as root,
// since root may write anywhere); the child's answer is its exit status.
bool as_ordinary_user(const std::function<bool()>& check) {
    // The child works on a copy of the memory, so variables captured by reference can be read
    // there but changes to them are lost; changes on disk remain.
    const pid_t child = fork();
    if (child == 0) {
        // The group goes first, because after setuid the process no longer has the right to change
        // it. Status 3 is kept apart from the answers 0 and 1.
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(3);
        // _exit runs no destructors or exit handlers, so the child neither deletes the parent's
        // TempRoot nor prints buffered test output a second time.
        _exit(check() ? 0 : 1);
    }
    int status = 0;
    // A failed fork or wait, or a child ended by a signal, counts as a false answer.
    if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status)) return false;
    if (WEXITSTATUS(status) == 3) throw std::runtime_error("cannot become an ordinary user");
    return WEXITSTATUS(status) == 0;
}

TEST(FolderWritable, AnswersForTheRunningUser) {
    TempRoot temp;
    // Search permission for others lets the child, when it runs as another user, reach the folders
    // below; without it every path would fail at the root.
    fs::permissions(temp.path, fs::perms(0711));
    const fs::path open = temp.path / "open";
    const fs::path closed = temp.path / "closed";
    fs::create_directories(open);
    fs::create_directories(closed);
    fs::permissions(open, fs::perms::all);
    // No write bit for anyone, so the answer is no for the owner as well as for another user.
    fs::permissions(closed, fs::perms(0555));
    EXPECT_TRUE(as_ordinary_user([&] { return folder_writable(open); }));
    EXPECT_FALSE(as_ordinary_user([&] { return folder_writable(closed); }));
    EXPECT_FALSE(as_ordinary_user([&] { return folder_writable(temp.path / "absent"); }));
    // What the rule makes of it: an ordinary user's run from the closed folder is installed.
    EXPECT_TRUE(as_ordinary_user([&] {
        FolderPlaces places;
        places.program_dir = closed;
        places.program_dir_writable = folder_writable(closed);
        places.home = temp.path / "home";
        // The folder has no share/tarvelin beside it, so only its being unwritable can make this
        // true.
        return program_folders(places).installed;
    }));
}

TEST(EnsurePrivateFolders, MakesEveryMissingParentForTheUserAlone) {
    TempRoot temp;
    const fs::path existing = temp.path / "home";
    fs::create_directories(existing);
    // Set outright because the mode of a new folder depends on the umask, and the check further
    // down needs a known value.
    fs::permissions(existing, fs::perms(0755));
    const fs::path target = existing / ".local/share/tarvelin/reports";
    EXPECT_EQ(ensure_private_folders(target), std::nullopt);
    ASSERT_TRUE(fs::is_directory(target));
    for (const fs::path& made : {existing / ".local", existing / ".local/share",
                                 existing / ".local/share/tarvelin", target}) {
        SCOPED_TRACE(made.string());
        // The mask leaves out the file type and compares the mode bits: exactly 0700, at each of
        // the four new levels.
        EXPECT_EQ(fs::status(made).permissions() & fs::perms::all, fs::perms::owner_all);
    }
    // A folder that was there keeps its mode.
    EXPECT_EQ(fs::status(existing).permissions() & fs::perms::all, fs::perms(0755));
    // Again: nothing to do.
    EXPECT_EQ(ensure_private_folders(target), std::nullopt);
}

TEST(EnsurePrivateFolders, NamesWhatStandsInTheWay) {
    TempRoot temp;
    write_file(temp.path / "file", "x");
    struct Case {
        fs::path folder;
        std::errc error;
    };
    const Case cases[] = {
        {temp.path / "file", std::errc::file_exists},
        {temp.path / "file/below", std::errc::not_a_directory},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.folder.string());
        // The expected text is taken from the error code, because the wording belongs to the
        // system's library. An empty result, meaning success, would not equal it.
        EXPECT_EQ(ensure_private_folders(c.folder), std::make_error_code(c.error).message());
    }
    // A parent the user may not write.
    fs::permissions(temp.path, fs::perms(0711));
    const fs::path closed = temp.path / "closed";
    fs::create_directories(closed);
    fs::permissions(closed, fs::perms(0701));
    // Built before the fork and compared inside the child, since nothing but an exit status comes
    // back from there.
    const std::string denied = std::make_error_code(std::errc::permission_denied).message();
    EXPECT_TRUE(as_ordinary_user(
        [&] { return ensure_private_folders(closed / "tarvelin/reports") == denied; }));
}

}  // namespace
}  // namespace tarvelin
