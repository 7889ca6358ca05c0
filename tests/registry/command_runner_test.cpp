/*
 * Starts small shell scripts through run_cmd and checks the exit code, the two output texts and
 * the time taken; is_cmd_available is checked against the same kind of files. A FakeBin comes
 * first, because it makes its temporary folder the whole PATH; scripts are then written there and
 * started by bare name. PATH, locale variables, the current folder and standard input belong to
 * the whole process, so a test that changes one puts it back before the next test runs. The check
 * for leftover children also looks at the whole process, so a child leaked by one test can fail a
 * later one.
 */
#include "registry/command_runner.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "registry/fake_whois.h"

namespace tarvelin {
namespace {

using testing::FakeBin;
using ::testing::HasSubstr;
using testing::ScopedEnv;
using ::testing::StartsWith;
using Clock = std::chrono::steady_clock;

// Slack over a time limit for ending the command under the sanitizers on a busy machine.
constexpr auto KILL_SLACK = std::chrono::seconds(3);

// Our children are reaped: nothing is left for this process to wait for.
void expect_no_child_left() {
    // Cleared first, so that an ECHILD left by an earlier call cannot satisfy the second check.
    errno = 0;
    // waitpid returns 0 for a child still running and a pid for one that ended unreaped, so only
    // -1 with ECHILD means none is left. WNOHANG keeps a running child from blocking the test.
    EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
}

// A folder normally carries execute bits too, so a check of the mode alone would accept it. The
// empty name, joined to a PATH folder, would name that folder itself.
TEST(CommandRunner, FindsOnlyExecutableRegularFilesOnPath) {
    FakeBin bin;
    bin.script("runnable", "exit 0");
    bin.script("readonly", "exit 0", 0644);
    bin.folder("folder");
    struct Case {
        std::string name;
        bool available;
    };
    const std::vector<Case> cases = {
        {"runnable", true}, {"readonly", false}, {"folder", false}, {"missing", false}, {"", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(is_cmd_available(c.name), c.available) << c.name;
    }
}

// Folders a and b hold a "tool" that cannot run, c and d one that can. The output "c" therefore
// shows both that the search goes on past unusable entries and that it stops at the first usable
// one.
TEST(CommandRunner, SearchesPathFoldersInOrderAndTakesTheFirstRunnable) {
    FakeBin bin;
    const auto a = bin.folder("a");
    const auto b = bin.folder("b");
    const auto c = bin.folder("c");
    FakeBin::script_at(a / "tool", "echo a", 0644);   // not executable: skipped
    std::filesystem::create_directories(b / "tool");  // a folder: skipped
    FakeBin::script_at(c / "tool", "echo c");
    const auto d = bin.folder("d");
    FakeBin::script_at(d / "tool", "echo d");
    // Replaces the PATH that FakeBin set; its destructor still puts back the one saved when it was
    // built.
    FakeBin::set_path(a.string() + ":" + b.string() + ":" + c.string() + ":" + d.string());

    EXPECT_TRUE(is_cmd_available("tool"));
    const RunResult r = run_cmd({"tool"});
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, "c\n");
}

TEST(CommandRunner, IgnoresEmptyAndRelativePathEntries) {
    FakeBin bin;
    bin.script("tool", "echo from-current-folder");
    const auto saved = std::filesystem::current_path();
    // The script lies in what is now the current folder, so a lookup that read an empty or
    // relative entry as "here", as shells do, would find it.
    std::filesystem::current_path(bin.dir());
    // The last value hides its empty entry between two absolute folders, where splitting at the
    // colons can miss it.
    for (const std::string path : {"", ":", ".", "./", "/nonexistent::/also-not"}) {
        FakeBin::set_path(path);
        EXPECT_FALSE(is_cmd_available("tool")) << "PATH=" << path;
        EXPECT_EQ(run_cmd({"tool"}).code, 1) << "PATH=" << path;
    }
    // Must come before bin goes out of scope, which deletes the folder the process stands in. The
    // loop uses EXPECT rather than ASSERT, so a failed check still reaches this line.
    std::filesystem::current_path(saved);
}

TEST(CommandRunner, ReturnsTheExitCodeAndBothStreamsSeparately) {
    FakeBin bin;
    struct Case {
        std::string body;
        int code;
        std::string out;
        std::string err;
    };
    // The doubled backslashes leave the escapes to the shell's printf. The signal cases give 128 +
    // 9 = 137 and 128 + 15 = 143.
    const std::vector<Case> cases = {
        {"printf 'answer\\n'", 0, "answer\n", ""},
        {"printf 'out'; printf 'err' >&2; exit 1", 1, "out", "err"},
        {"echo 'nothing found' >&2; exit 3", 3, "", "nothing found\n"},
        {"exit 255", 255, "", ""},
        // Ended by a signal: 128 + the signal's number, the output kept.
        {"printf 'half'; kill -KILL $$", 128 + SIGKILL, "half", ""},
        {"kill -TERM $$", 128 + SIGTERM, "", ""},
    };
    for (const Case& c : cases) {
        // Reuses one name: write_file renames a new file over the previous script, so the next run
        // starts the new body.
        bin.script("tool", c.body);
        const RunResult r = run_cmd({"tool"});
        EXPECT_EQ(r.code, c.code) << c.body;
        EXPECT_EQ(r.out, c.out) << c.body;
        EXPECT_EQ(r.err, c.err) << c.body;
    }
    expect_no_child_left();
}

TEST(CommandRunner, PassesEveryArgumentUnchangedWithoutAShell) {
    FakeBin bin;
    // Prints the argument count, then each argument in brackets, so that a split, merged or
    // dropped argument shows, even an empty one.
    bin.script("tool", "printf '%s\\n' \"$#\"; for a in \"$@\"; do printf '[%s]\\n' \"$a\"; done");
    const std::string marker = (bin.dir() / "marker").string();
    // Three of these would create the marker file if a shell read them; "*" would become file
    // names, and the empty one would vanish without quotes.
    const std::vector<std::string> args = {"198.51.100.7 extra",
                                           "$(touch " + marker + ")",
                                           "`touch " + marker + "`",
                                           "; touch " + marker,
                                           "*",
                                           "a|b&c>d<e",
                                           "'\"\\",
                                           "",
                                           "-n",
                                           "\xC3\xA9\ttab"};
    std::vector<std::string> cmd = {"tool"};
    cmd.insert(cmd.end(), args.begin(), args.end());

    const RunResult r = run_cmd(cmd);

    std::string expected = std::to_string(args.size()) + "\n";
    for (const std::string& a : args) expected += "[" + a + "]\n";
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, expected);
    EXPECT_FALSE(std::filesystem::exists(marker));
}

TEST(CommandRunner, FoldsEveryStartFailureIntoCodeOneAndAnErrorText) {
    FakeBin bin;
    bin.script("readonly", "exit 0", 0644);
    // Executable but no valid program: a shell would run it, the runner must refuse it.
    FakeBin::write_file(bin.path_of("noshebang"), "touch " + (bin.dir() / "ran").string() + "\n",
                        0755);
    struct Case {
        std::vector<std::string> cmd;
        std::string in_text;
    };
    // The NUL case passes its length, 3, because a string built from the bare literal would end at
    // "a". Program arguments are C strings, so such a value could only arrive cut short.
    const std::vector<Case> cases = {
        {{"missing-tool", "1.2.3.4"}, "missing-tool"},
        {{"readonly"}, "readonly"},
        {{"noshebang"}, "noshebang"},
        {{(bin.dir() / "missing").string()}, "missing"},
        {{}, "no command"},
        {{""}, "no command"},
        {{"readonly", std::string("a\0b", 3)}, "NUL"},
    };
    for (const Case& c : cases) {
        const RunResult r = run_cmd(c.cmd);
        EXPECT_EQ(r.code, 1) << c.in_text;
        EXPECT_EQ(r.out, "") << c.in_text;
        EXPECT_THAT(r.err, StartsWith("[error] ")) << c.in_text;
        EXPECT_THAT(r.err, HasSubstr(c.in_text));
    }
    // execvp falls back to the shell for a file without a valid header; the missing "ran" file
    // shows that this did not happen.
    EXPECT_FALSE(std::filesystem::exists(bin.dir() / "ran"));
    expect_no_child_left();
}

TEST(CommandRunner, TurnsCrLfAndLoneCrIntoLfInBothStreams) {
    FakeBin bin;
    // A CR LF pair becomes one LF and a CR without an LF becomes its own: "c\r\r\n" gives "c\n\n".
    // The error text ends in a bare CR, which has to be converted although no byte follows it.
    bin.script("tool", "printf 'a\\r\\nb\\rc\\r\\r\\nd\\n'; printf 'e\\r\\nf\\r' >&2");
    const RunResult r = run_cmd({"tool"});
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, "a\nb\nc\n\nd\n");
    EXPECT_EQ(r.err, "e\nf\n");
}

TEST(CommandRunner, RefusesOutputThatIsNotUtf8) {
    FakeBin bin;
    struct Case {
        std::string body;
        std::string detail;
    };
    // Octal 377 is 0xff, at offset 2 after "ok". In the second case 0xc3 is followed by "(", which
    // cannot continue a sequence, and the valid standard output is dropped as well. The third ends
    // inside a three-byte character.
    const std::vector<Case> cases = {
        {"printf 'ok\\377'",
         "standard output is not valid UTF-8 (invalid byte 0xff at byte offset 2)"},
        {"printf 'ok'; printf 'x\\303(' >&2", "standard error is not valid UTF-8"},
        {"printf 'abc\\342\\202'", "standard output is not valid UTF-8"},
        // Encoded surrogate and overlong form: well-formed looking, still not UTF-8.
        {"printf '\\355\\240\\200'", "standard output is not valid UTF-8"},
        {"printf '\\300\\257'", "standard output is not valid UTF-8"},
    };
    for (const Case& c : cases) {
        bin.script("tool", c.body);
        const RunResult r = run_cmd({"tool"});
        // The scripts themselves exit with 0, so code 1 comes from the refused text alone.
        EXPECT_EQ(r.code, 1) << c.body;
        EXPECT_EQ(r.out, "") << c.body;
        EXPECT_THAT(r.err, StartsWith("[error] " + c.detail)) << c.body;
    }
}

TEST(CommandRunner, TakesTheCLocaleAsUtf8) {
    FakeBin bin;
    ScopedEnv lc_all("LC_ALL", "C");
    // The octal bytes are an e with acute accent and the euro sign, neither of which is ASCII; a
    // strict reading of the C locale would refuse them.
    bin.script("tool", "printf 'caf\\303\\251 \\342\\202\\254\\n'");
    const RunResult r = run_cmd({"tool"});
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, "caf\xC3\xA9 \xE2\x82\xAC\n");
}

}  // namespace
}  // namespace tarvelin

// glibc's newlocale keeps its copy of LOCPATH (a few bytes per call) when that variable is
// set, as it is for the locale built below.
extern "C" const char* __lsan_default_suppressions() {
    // LeakSanitizer looks this function up by its plain C name, so it stands outside the unnamed
    // namespaces, which would give it internal linkage. It holds for the whole test program, but
    // hides only leaks with this function in their call stack.
    return "leak:__argz_add_sep\n";
}

namespace tarvelin {
namespace {

// A single-byte locale built at test time: bytes are converted from it, strictly.
class CommandRunnerGreekLocale : public ::testing::Test {
  protected:
    void SetUp() override {
        const auto locales = bin_.folder("locales");
        const std::string cmd = "localedef -i el_GR -f ISO-8859-7 " +
                                (locales / "el_GR.ISO-8859-7").string() + " >/dev/null 2>&1";
        // bin_ has already reduced PATH to the fake folder, so the system folders are given back
        // for this one command.
        if (std::system(("PATH=/usr/bin:/bin " + cmd).c_str()) != 0) {
            // Returns from SetUp before the variables are set, and the test body does not run;
            // both optionals stay empty.
            GTEST_SKIP() << "localedef or the el_GR locale source is not installed";
        }
        locpath_.emplace("LOCPATH", locales.string());
        lc_all_.emplace("LC_ALL", "el_GR.ISO-8859-7");
    }
    // Declared first and so destroyed last: the two variables are put back before the folder with
    // the locale is deleted.
    FakeBin bin_;
    std::optional<ScopedEnv> locpath_;
    std::optional<ScopedEnv> lc_all_;
};

TEST_F(CommandRunnerGreekLocale, ConvertsOutputToUtf8) {
    // Octal 341, 342 and 343 are 0xe1, 0xe2 and 0xe3, the Greek small letters alpha, beta and
    // gamma in ISO-8859-7. The CR LF pair is folded here as it is for UTF-8 output.
    bin_.script("tool", "printf '\\341\\342\\r\\n'; printf '\\343' >&2");
    const RunResult r = run_cmd({"tool"});
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, "\xCE\xB1\xCE\xB2\n");  // alpha beta
    EXPECT_EQ(r.err, "\xCE\xB3");            // gamma
}

TEST_F(CommandRunnerGreekLocale, NamesTheCodesetAndOffsetOfAnUndefinedByte) {
    bin_.script("tool", "printf 'ab\\377'");
    const RunResult r = run_cmd({"tool"});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(
        r.err,
        "[error] standard output is not valid ISO-8859-7 (invalid byte 0xff at byte offset 2)");
}

TEST(CommandRunner, EndsACommandThatOutlivesTheLimitAndDropsItsOutput) {
    FakeBin bin;
    const auto pid_file = bin.dir() / "pid";
    // The shell starts a sleep in the background, records its pid and waits, so at the limit both
    // the command and a child of its own are alive and both streams have been written to.
    bin.script("tool",
               "printf 'partial answer'; printf 'partial error' >&2\n"
               "sleep 60 & echo $! > '" +
                   pid_file.string() + "'; wait");
    const auto start = Clock::now();
    const RunResult r = run_cmd({"tool"}, 1);
    const auto elapsed = Clock::now() - start;

    EXPECT_EQ(r.code, 124);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "[timeout] command exceeded 1s");
    EXPECT_GE(elapsed, std::chrono::seconds(1));
    EXPECT_LT(elapsed, std::chrono::seconds(1) + KILL_SLACK);
    expect_no_child_left();
    // The command's own child went with it.
    const pid_t sleeper = testing::read_pid_file(pid_file);
    // read_pid_file gives -1 when no complete pid arrives. There is no /proc/-1, so
    // process_ends_within would take that for an ended process and pass.
    ASSERT_GT(sleeper, 0);
    // The sleeper is not our child, so it is watched through /proc rather than waited for. Left
    // alone it would run for 60 seconds; an end within 5 shows it was killed.
    EXPECT_TRUE(testing::process_ends_within(sleeper, std::chrono::seconds(5)));
}

TEST(CommandRunner, DoesNotWaitForAGrandchildThatHoldsThePipesOpen) {
    FakeBin bin;
    struct Case {
        std::string name;
        std::string launcher;  // how the grandchild is started
        bool killed;           // whether ending the command's group reaches it
    };
    const std::vector<Case> cases = {
        {"in the command's group", "sleep 60 &", true},
        {"in a session of its own", "setsid sleep 60 &", false},
    };
    for (const Case& c : cases) {
        const auto pid_file = bin.dir() / "pid";
        // Without this the second case could read the pid left by the first.
        std::filesystem::remove(pid_file);
        // The launcher ends in "&", so the echo after it is a command of its own and $! is the
        // sleeper's pid. The script exits at once, but the sleeper has inherited both pipes and
        // keeps them open.
        bin.script("tool",
                   "echo answer\n" + c.launcher + " echo $! > '" + pid_file.string() + "'\nexit 0");
        const auto start = Clock::now();
        const RunResult r = run_cmd({"tool"}, 2);
        const auto elapsed = Clock::now() - start;

        // The streams never reached their end within the limit.
        EXPECT_EQ(r.code, 124) << c.name;
        EXPECT_EQ(r.err, "[timeout] command exceeded 2s") << c.name;
        EXPECT_LT(elapsed, std::chrono::seconds(2) + KILL_SLACK) << c.name;
        expect_no_child_left();
        const pid_t sleeper = testing::read_pid_file(pid_file);
        // Has to stop the test: kill with pid -1 below would signal every process this user may
        // signal.
        ASSERT_GT(sleeper, 0) << c.name;
        // A sleeper in its own session is beyond a signal to the command's group, so the test ends
        // it itself instead of leaving it to run out its 60 seconds.
        if (c.killed) {
            EXPECT_TRUE(testing::process_ends_within(sleeper, std::chrono::seconds(5))) << c.name;
        } else {
            ::kill(sleeper, SIGKILL);
        }
    }
}

TEST(CommandRunner, WaitsForACommandThatClosedItsStreamsOnlyUntilTheLimit) {
    FakeBin bin;
    struct Case {
        std::string body;
        int code;
    };
    // "exec >&- 2>&-" closes both streams while the shell lives on, so the end of output is not
    // the end of the command. The first case still has to yield its real code 7 after 0.3 seconds;
    // in the second the limit has to cover the wait for the exit too.
    const std::vector<Case> cases = {
        {"echo answer; exec >&- 2>&-; sleep 0.3; exit 7", 7},
        {"echo answer; exec >&- 2>&-; sleep 60", 124},
    };
    for (const Case& c : cases) {
        bin.script("tool", c.body);
        const auto start = Clock::now();
        const RunResult r = run_cmd({"tool"}, 2);
        EXPECT_EQ(r.code, c.code) << c.body;
        EXPECT_LT(Clock::now() - start, std::chrono::seconds(2) + KILL_SLACK) << c.body;
        expect_no_child_left();
    }
}

TEST(CommandRunner, ReadsLargeOutputOnBothStreamsWithoutDeadlock) {
    FakeBin bin;
    // Each burst is far beyond a pipe's buffer: reading one stream at a time would leave the
    // command blocked on the other.
    bin.script("tool",
               "head -c 3000000 /dev/zero | tr '\\0' e >&2\n"
               "head -c 32000000 /dev/zero | tr '\\0' o\n"
               "head -c 3000000 /dev/zero | tr '\\0' e >&2");
    // A deadlock would end here with code 124 after 60 seconds rather than hang the test program.
    const RunResult r = run_cmd({"tool"}, 60);
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out.size(), 32000000u);
    EXPECT_EQ(r.err.size(), 6000000u);
    // Sizes alone would not show bytes of one stream landing in the other.
    EXPECT_EQ(r.out.find_first_not_of('o'), std::string::npos);
    EXPECT_EQ(r.err.find_first_not_of('e'), std::string::npos);
}

TEST(CommandRunner, GivesTheCommandAnEmptyStandardInput) {
    // The command's standard input is the system's null device; an output once written over it
    // as if it were a file made every command read that text, so say so when it happens.
    struct stat null_device {};
    ASSERT_EQ(::stat("/dev/null", &null_device), 0);
    ASSERT_TRUE(S_ISCHR(null_device.st_mode))
        << "/dev/null is no longer a character device: something replaced it";
    FakeBin bin;
    bin.script("tool", "if read line; then echo \"read:$line\"; else echo eof; fi");
    // Our own standard input holds a line the command must not see.
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    // Seven bytes fit in the pipe's buffer, so the write does not block although nobody reads yet.
    // Closing the write end next means a command that did inherit the pipe would read the line,
    // not hang.
    ASSERT_EQ(::write(fds[1], "secret\n", 7), 7);
    ::close(fds[1]);
    const int saved_stdin = ::dup(STDIN_FILENO);
    ::dup2(fds[0], STDIN_FILENO);
    ::close(fds[0]);

    // Our own standard input is put back right after this call and before the checks, so that a
    // failed check cannot leave the pipe in its place.
    const RunResult r = run_cmd({"tool"});

    ::dup2(saved_stdin, STDIN_FILENO);
    ::close(saved_stdin);
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, "eof\n");
}

TEST(CommandRunner, KeepsOurOtherDescriptorsFromTheCommand) {
    FakeBin bin;
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);  // inheritable on purpose
    // An inherited descriptor keeps its number, so the script looks up both numbers under its own
    // /proc entry.
    bin.script("tool", "for fd in " + std::to_string(fds[0]) + " " + std::to_string(fds[1]) +
                           "; do if [ -e /proc/$$/fd/$fd ]; then echo open; else echo closed; "
                           "fi; done");
    // Both ends stay open in this process during the run, so "closed" can only describe the
    // command's side.
    const RunResult r = run_cmd({"tool"});
    ::close(fds[0]);
    ::close(fds[1]);
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, "closed\nclosed\n");
}

}  // namespace
}  // namespace tarvelin
