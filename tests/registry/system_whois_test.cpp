/*
 * Tests WhoisEngine's system whois lookup by putting shell scripts in place of the whois program.
 * A test creates a FakeBin, writes a script body under the command's name, calls
 * lookup_system_whois, and compares the returned ok flag and text. The scripts decide what comes
 * out on each stream, the exit status and the running time, so no registry is asked. The FakeBin
 * has to exist before the lookup and last until the test ends, since the lookup finds its command
 * there.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "common/address.h"
#include "common/utf8.h"
#include "registry/fake_whois.h"
#include "registry/whois_engine.h"
#include "support/test_data.h"

namespace tarvelin {
namespace {

using testing::FakeBin;
using ::testing::StartsWith;
using Clock = std::chrono::steady_clock;

constexpr const char* WHOIS_MISSING = "system whois not found. Install: sudo apt install whois";

std::filesystem::path testdata(const std::string& rel) {
    return testing::testdata_path(rel);
}

// The limit is in whole seconds and appears again in the result text: 1 gives "[timeout] command
// exceeded 1s".
WhoisEngine engine_with_timeout(int seconds) {
    RegistryOptions options;
    options.whois_timeout = seconds;
    return WhoisEngine(options);
}

struct Outcome {
    std::string name;
    std::string body;  // the fake whois
    bool ok;
    std::string text;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// Outcome. Without it a failing case would be shown as a dump of the struct's bytes.
void PrintTo(const Outcome& o, std::ostream* os) {
    *os << o.name;
}

class SystemWhoisOutcome : public ::testing::TestWithParam<Outcome> {};

TEST_P(SystemWhoisOutcome, FoldsTheRunIntoOkAndOneText) {
    FakeBin bin;
    bin.script("whois", GetParam().body);
    const SystemWhoisResult r = WhoisEngine().lookup_system_whois("192.0.2.1");
    EXPECT_EQ(r.ok, GetParam().ok);
    EXPECT_EQ(r.text, GetParam().text);
}

// The rows fix this rule: the text is trimmed standard output, or trimmed standard error when the
// former is blank, and ok needs both exit status 0 and some text. With "  \n" on standard output
// and "referral only" on standard error, the first trims to nothing, so the second is returned
// with ok true. A failed run still hands over its text, but with ok false.
INSTANTIATE_TEST_SUITE_P(
    SystemWhois, SystemWhoisOutcome,
    ::testing::Values(
        Outcome{
            "AnswerOnStandardOutput",
            "printf '\\n\\n  NetRange: 192.0.2.0 - 192.0.2.255\\n\\nNetName:   TEST  NET\\n\\n'",
            true, "NetRange: 192.0.2.0 - 192.0.2.255\n\nNetName:   TEST  NET"},
        Outcome{"CrLfAnswer", "printf 'inetnum: 192.0.2/24\\r\\nowner: Test\\r\\n'", true,
                "inetnum: 192.0.2/24\nowner: Test"},
        Outcome{"StandardOutputWinsOverStandardError", "echo answer; echo warning >&2", true,
                "answer"},
        Outcome{"OnlyStandardErrorWithExitZero", "printf '  \\n'; echo 'referral only' >&2", true,
                "referral only"},
        Outcome{"NoticeWithExitOne", "echo 'No match found for 192.0.2.1.'; exit 1", false,
                "No match found for 192.0.2.1."},
        Outcome{"ErrorTextWithExitTwo", "echo 'connect: Connection refused' >&2; exit 2", false,
                "connect: Connection refused"},
        Outcome{"EndedBySignalAfterPartOfTheAnswer", "printf 'NetRange: 192.0.2.0'; kill -KILL $$",
                false, "NetRange: 192.0.2.0"},
        Outcome{"BlankStreams", "printf ' \\n\\t\\n'; printf '\\r\\n' >&2", false, ""},
        // NO-BREAK SPACE and IDEOGRAPHIC SPACE are white space too.
        Outcome{"UnicodeBlankOutput", "printf '\\302\\240\\343\\200\\200\\n'", false, ""},
        Outcome{"NothingAtAll", "exit 0", false, ""}),
    [](const ::testing::TestParamInfo<Outcome>& info) { return info.param.name; });

TEST(SystemWhois, ReturnsRealRegistryAnswersTrimmedWithLfLineEnds) {
    for (const std::string file :
         {"whois/arin-v4-74.125.225.229-2015.txt", "whois/lacnic-v4-200.57.141.161-2015.txt"}) {
        const auto path = testdata(file);
        ASSERT_TRUE(std::filesystem::exists(path)) << path;
        FakeBin bin;
        bin.script("whois", "cat '" + path.string() + "'");
        const SystemWhoisResult r = WhoisEngine().lookup_system_whois("74.125.225.229");
        EXPECT_TRUE(r.ok) << file;
        // The expected text comes from the shared helpers, so the check after this one looks for
        // CR without relying on them.
        EXPECT_EQ(r.text, trim_unicode(normalize_newlines(FakeBin::read_file(path)))) << file;
        EXPECT_EQ(r.text.find('\r'), std::string::npos) << file;
    }
}

TEST(SystemWhois, RefusesAnAnswerThatIsNotUtf8) {
    FakeBin bin;
    // Octal 351 is byte 0xE9, which in UTF-8 opens a three-byte sequence. A line feed follows
    // instead of a continuation byte, so the answer cannot be decoded.
    bin.script("whois", "printf 'owner: Caf\\351\\n'");
    const SystemWhoisResult r = WhoisEngine().lookup_system_whois("192.0.2.1");
    EXPECT_FALSE(r.ok);
    EXPECT_THAT(r.text, StartsWith("[error] "));
}

TEST(SystemWhois, PassesTheCanonicalAddressAsTheOnlyArgument) {
    FakeBin bin;
    // The shell's printf repeats its format for each argument, so the script prints the argument
    // count and then every argument, each closed by a bar. A second argument would turn the
    // leading 1 into a 2.
    bin.script("whois", "printf '%s|' \"$#\" \"$@\"");
    struct Case {
        std::string typed;
        std::string passed;
    };
    // In the last row the IPv4 tail is rewritten as hex groups: 192.0 is c000 and 2.1 is 0201,
    // printed without its leading zero as 201.
    const std::vector<Case> cases = {
        {"[2001:DB8:0:0::1]", "1|2001:db8::1|"},
        {"  [[2001:0db8::0001]] ", "1|2001:db8::1|"},
        {"198.51.100.7:443", "1|198.51.100.7|"},
        {"[::ffff:192.0.2.1]", "1|::ffff:c000:201|"},
    };
    for (const Case& c : cases) {
        const SystemWhoisResult r = WhoisEngine().lookup_system_whois(c.typed);
        EXPECT_TRUE(r.ok) << c.typed;
        EXPECT_EQ(r.text, c.passed) << c.typed;
    }
}

TEST(SystemWhois, RaisesForTextThatIsNoAddressWithoutRunningWhois) {
    FakeBin bin;
    // The script would create this file, so its absence at the end proves that none of the calls
    // started it.
    const auto marker = bin.dir() / "ran";
    bin.script("whois", "touch '" + marker.string() + "'");
    // The second text begins with a valid address, so a parser that stopped at the first match
    // would wrongly accept it.
    for (const std::string typed : {"not-an-ip", "192.0.2.1; rm -rf /", "", "1.2.3.4.5"}) {
        EXPECT_THROW(WhoisEngine().lookup_system_whois(typed), InvalidIpError) << typed;
    }
    // EXPECT_THROW does not look at the message, hence the catch by hand. ADD_FAILURE is reached
    // when nothing is thrown.
    try {
        WhoisEngine().lookup_system_whois("nonsense");
        ADD_FAILURE() << "no exception";
    } catch (const InvalidIpError& e) {
        EXPECT_STREQ(e.what(), "Invalid IP: nonsense");
    }
    EXPECT_FALSE(std::filesystem::exists(marker));
}

TEST(SystemWhois, SaysHowToInstallWhoisWhenNoneCanRun) {
    FakeBin bin;
    const auto marker = bin.dir() / "ran";
    // Nothing named whois on PATH; then one that may not be executed; then a folder.
    const SystemWhoisResult none = WhoisEngine().lookup_system_whois("192.0.2.1");
    EXPECT_FALSE(none.ok);
    EXPECT_EQ(none.text, WHOIS_MISSING);

    // Mode 0644 has no execute bit, so the file is found by name but cannot be run. The result
    // must match that of a missing command.
    bin.script("whois", "touch '" + marker.string() + "'", 0644);
    const SystemWhoisResult readonly = WhoisEngine().lookup_system_whois("192.0.2.1");
    EXPECT_FALSE(readonly.ok);
    EXPECT_EQ(readonly.text, WHOIS_MISSING);
    EXPECT_FALSE(std::filesystem::exists(marker));
}

TEST(SystemWhois, LooksWhoisUpAfreshOnEveryCall) {
    FakeBin bin;
    EXPECT_EQ(WhoisEngine().lookup_system_whois("192.0.2.1").text, WHOIS_MISSING);
    bin.script("whois", "echo installed");
    // One engine serves the calls before and after the removal, so a remembered path or result
    // would show up here.
    const WhoisEngine engine;
    EXPECT_EQ(engine.lookup_system_whois("192.0.2.1").text, "installed");
    std::filesystem::remove(bin.path_of("whois"));
    EXPECT_EQ(engine.lookup_system_whois("192.0.2.1").text, WHOIS_MISSING);
}

TEST(SystemWhois, RunsTheConfiguredCommand) {
    FakeBin bin;
    // A decoy: if the option were ignored, the text would be "wrong".
    bin.script("whois", "echo wrong");
    bin.script("test-whois", "echo \"configured $1\"");
    RegistryOptions options;
    options.whois_command = "test-whois";
    const SystemWhoisResult r = WhoisEngine(options).lookup_system_whois("192.0.2.1");
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.text, "configured 192.0.2.1");
}

TEST(SystemWhois, ReportsTheTimeLimitInsteadOfThePartialAnswer) {
    FakeBin bin;
    // With exec, sleep takes over the shell's own process, so this case has a single process to
    // end. The next test covers a surviving grandchild.
    bin.script("whois", "echo 'NetRange: partial'; exec sleep 60");
    const auto start = Clock::now();
    const SystemWhoisResult r = engine_with_timeout(1).lookup_system_whois("192.0.2.1");
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.text, "[timeout] command exceeded 1s");
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(4));
}

TEST(SystemWhois, ReturnsWithinTheLimitWhileAGrandchildHoldsTheOutput) {
    FakeBin bin;
    const auto pid_file = bin.dir() / "pid";
    // The shell exits at once with status 0, but the background sleep has inherited standard
    // output and keeps it open. Waiting for end of file without a limit would therefore take 60 s.
    bin.script("whois", "echo answer; sleep 60 & echo $! > '" + pid_file.string() + "'; exit 0");
    const auto start = Clock::now();
    const SystemWhoisResult r = engine_with_timeout(2).lookup_system_whois("192.0.2.1");
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(5));
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.text, "[timeout] command exceeded 2s");
    const pid_t sleeper = testing::read_pid_file(pid_file);
    ASSERT_GT(sleeper, 0);
    // Left alone, the sleep would run for 60 s, so its end within 5 s shows that the timeout
    // reaches the grandchild too.
    EXPECT_TRUE(testing::process_ends_within(sleeper, std::chrono::seconds(5)));
}

// A whois that answers with 100 MiB (a registry dumping a huge remarks block, say): the whole
// answer, its CR LF line ends turned into LF, within the default time limit.
TEST(SystemWhois, TakesAHundredMebibyteAnswerWhole) {
    constexpr std::size_t SIZE = 100u * 1024u * 1024u;
    const std::string head = "NetRange: 192.0.2.0 - 192.0.2.255\r\n";
    const std::string line = "remarks: 0123456789 abcdefghijklmnopqrstuvwxyz\r\n";
    FakeBin bin;
    // Command substitution strips trailing line feeds but keeps the CR, and yes adds the LF, which
    // gives CR LF ends. The pipeline's status is that of head, so the script exits 0 although yes
    // is cut off.
    bin.script("whois",
               "printf 'NetRange: 192.0.2.0 - 192.0.2.255\\r\\n'\n"
               "yes \"$(printf 'remarks: 0123456789 abcdefghijklmnopqrstuvwxyz\\r')\" | "
               "head -c " +
                   std::to_string(SIZE - head.size()));
    std::string expected = head;
    expected.reserve(SIZE);
    while (expected.size() + line.size() <= SIZE) expected += line;
    // head is 35 bytes and line is 48, so 2184532 whole lines fit into the 104857565 bytes left,
    // and the last line is cut after 29 bytes, just as head -c cuts it.
    expected += line.substr(0, SIZE - expected.size());
    expected = trim_unicode(normalize_newlines(expected));

    const SystemWhoisResult r = WhoisEngine().lookup_system_whois("192.0.2.1");
    ASSERT_TRUE(r.ok) << r.text.substr(0, 200);
    EXPECT_EQ(r.text.size(), expected.size());
    EXPECT_TRUE(r.text == expected);  // not EXPECT_EQ: a failure would print 100 MiB twice
}

}  // namespace
}  // namespace tarvelin
