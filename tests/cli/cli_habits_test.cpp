// The habits scripters bring from other address tools, as command lines with their exact
// output and exit status: field selection, CSV from lookup, one JSON array for several
// addresses, "-" for standard output, comments on standard input, networks and ranges with
// --expand and their limit, an output refused when it is the input, and typo suggestions.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <regex>

#include "cli/cli_runner.h"
#include "cli/cli_test_support.h"

namespace tarvelin::testing {
namespace {

// One run of the program with everything it must produce. The texts are compared whole, so a
// changed word or line break in a message fails the case. The placeholder is replaced only by the
// CliHabits fixture; the CliTypos cases are passed on as they stand.
struct CommandCase {
    std::vector<std::string> args;  // "{dir}" stands for the test's folder
    std::string input;
    int status;
    std::string out;
    std::string err;
};

// GoogleTest builds a new fixture for each test, so each one starts with its own folder and can't
// see files left by another. Cases inside one expect_all call share that folder and run in order.
class CliHabits : public ::testing::Test {
  protected:
    // The assets get a subfolder of their own, so that the lists and reports the tests write into
    // the folder itself are not among them.
    void SetUp() override { std::filesystem::create_directories(folder.path() / "assets"); }

    // The shared databases and an empty exit list folder, before the case's own arguments.
    std::vector<std::string> args(const std::vector<std::string>& more) const {
        // These options must come first because a case begins with its subcommand, and they are
        // given ahead of it.
        std::vector<std::string> all = database_args();
        all.insert(all.end(), {"--assets", (folder.path() / "assets").string()});
        for (std::string arg : more) {
            // The search starts from the front after each replacement, so an argument may hold the
            // placeholder more than once. It ends because the folder's path doesn't contain
            // "{dir}" itself; 5 is the placeholder's length.
            for (auto at = arg.find("{dir}"); at != std::string::npos; at = arg.find("{dir}")) {
                arg.replace(at, 5, folder.path().string());
            }
            all.push_back(arg);
        }
        return all;
    }

    // Does for expected texts what args() does for arguments, so a message that names a file can
    // be compared exactly although the folder differs from run to run. The text is taken by value,
    // which leaves the case unchanged.
    std::string in_dir(std::string text) const {
        for (auto at = text.find("{dir}"); at != std::string::npos; at = text.find("{dir}")) {
            text.replace(at, 5, folder.path().string());
        }
        return text;
    }

    // Runs the cases one after the other and checks status, output and errors with EXPECT, so a
    // failing case doesn't hide the ones after it. Standard output is compared as it is; standard
    // error first passes through without_age_notes.
    void expect_all(const std::vector<CommandCase>& cases) const {
        for (const CommandCase& c : cases) {
            std::string shown;
            for (const std::string& arg : c.args) shown += arg + " ";
            // The trace lasts until the end of this turn of the loop and names the command line in
            // each failure. It shows the arguments before the placeholder is replaced.
            SCOPED_TRACE(shown);
            const CliRun run = run_cli(args(c.args), c.input);
            EXPECT_EQ(run.status, c.status);
            EXPECT_EQ(run.out, in_dir(c.out));
            EXPECT_EQ(without_age_notes(run.err), in_dir(c.err));
        }
    }

    TempFolder folder;
};

// Status separates two kinds of trouble: a bad address gives 1 and the good ones are still
// printed, while an unknown field gives 2 and prints nothing.
TEST_F(CliHabits, FieldsCsvAndJsonShapes) {
    // The JSON shape follows the number of addresses asked for, not the number that were valid:
    // one valid address beside "nonsense" is still an array. A dotted name with an unknown part
    // below geoip yields null, whereas an unknown top-level name is refused. 'ipp' is one letter
    // from 'ip' and gets a suggestion; 'population' is near no field, so the message lists them
    // all.
    expect_all({
        // One address: one object; several: one array; --jsonl: one line each.
        {{"lookup", "--no-rdap", "-f", "ip", "81.2.69.160"},
         "",
         0,
         "{\n  \"ip\": \"81.2.69.160\"\n}\n",
         ""},
        {{"lookup", "--no-rdap", "-f", "ip", "81.2.69.160", "1.128.0.1"},
         "",
         0,
         "[\n  {\n    \"ip\": \"81.2.69.160\"\n  },\n  {\n    \"ip\": \"1.128.0.1\"\n  }\n]\n",
         ""},
        {{"lookup", "--no-rdap", "--jsonl", "--fields", "ip,geoip.no_such_part", "81.2.69.160",
          "1.128.0.1"},
         "",
         0,
         "{\"ip\":\"81.2.69.160\",\"geoip\":{\"no_such_part\":null}}\n"
         "{\"ip\":\"1.128.0.1\",\"geoip\":{\"no_such_part\":null}}\n",
         ""},
        // The IP CSV's columns, all or some, in the order asked.
        {{"lookup", "--no-rdap", "--csv", "-f", "geo_country,ip", "81.2.69.160", "2001:218::1"},
         "",
         0,
         "geo_country,ip\nGB,81.2.69.160\nJP,2001:218::1\n",
         ""},
        {{"lookup", "--no-rdap", "--jsonl", "-f", "geoip.city.country_iso,ip", "81.2.69.160"},
         "",
         0,
         "{\"geoip\":{\"city\":{\"country_iso\":\"GB\"}},\"ip\":\"81.2.69.160\"}\n",
         ""},
        // An invalid address among valid ones: the array holds the valid ones; exit 1.
        {{"lookup", "--no-rdap", "-f", "ip", "81.2.69.160", "nonsense"},
         "",
         1,
         "[\n  {\n    \"ip\": \"81.2.69.160\"\n  }\n]\n",
         "Invalid IP: nonsense\n"},
        // Names that are no field, with the closest one.
        {{"lookup", "--no-rdap", "-f", "ipp", "81.2.69.160"},
         "",
         2,
         "",
         "tarvelin-cli: unknown field 'ipp'; did you mean 'ip'? (run with --help for usage)\n"},
        {{"lookup", "--no-rdap", "--csv", "-f", "ip,geo_contry", "81.2.69.160"},
         "",
         2,
         "",
         "tarvelin-cli: unknown field 'geo_contry'; did you mean 'geo_country'? (run with "
         "--help for usage)\n"},
        {{"batch", "--no-rdap", "-f", "ip,population", "-"},
         "81.2.69.160\n",
         2,
         "",
         "tarvelin-cli: unknown field 'population'; the fields are ip, geo_country, geo_region, "
         "geo_city, lat, lon, tz, asn, asn_org, asn_country, rir_country, best_cidr, "
         "confidence_score, confidence_rating, tor_flags (run with --help for usage)\n"},
        {{"batch", "--no-rdap", "-f", "ip,geo_country", "-"},
         "81.2.69.160\n2001:218::1\n",
         0,
         "ip,geo_country\n81.2.69.160,GB\n2001:218::1,JP\n",
         ""},
    });
}

TEST_F(CliHabits, StandardInputLinesNetworksAndRanges) {
    // Covers a line that is only a comment, an empty line, a note after spaces, and a note after a
    // tab with no space behind the '#'.
    const std::string pasted = "# from the proxy log\n\n81.2.69.160   # office\n1.128.0.1\t#vpn\n";
    expect_all({
        // Comments, blank lines and a note after the address, in lookup and batch alike.
        {{"lookup", "--no-rdap", "--csv", "-f", "ip"},
         pasted,
         0,
         "ip\n81.2.69.160\n1.128.0.1\n",
         ""},
        {{"batch", "--no-rdap", "-f", "ip"}, pasted, 0, "ip\n81.2.69.160\n1.128.0.1\n", ""},
        // Networks and ranges, IPv4 and IPv6, from the arguments and from a list.
        {{"lookup", "--no-rdap", "--expand", "--csv", "-f", "ip", "192.0.2.0/30"},
         "",
         0,
         "ip\n192.0.2.0\n192.0.2.1\n192.0.2.2\n192.0.2.3\n",
         ""},
        {{"lookup", "--no-rdap", "--expand", "--csv", "-f", "ip", "192.0.2.254 - 192.0.3.1"},
         "",
         0,
         "ip\n192.0.2.254\n192.0.2.255\n192.0.3.0\n192.0.3.1\n",
         ""},
        {{"lookup", "--no-rdap", "--expand", "--csv", "-f", "ip", "2001:db8::5/127"},
         "",
         0,
         "ip\n2001:db8::4\n2001:db8::5\n",
         ""},
        {{"batch", "--no-rdap", "--expand", "-f", "ip"},
         "2001:db8::ffff-2001:db8::1:1\n192.0.2.7/32 # one\n",
         0,
         "ip\n2001:db8::ffff\n2001:db8::1:0\n2001:db8::1:1\n192.0.2.7\n",
         ""},
        // Without --expand a network is named, not guessed at.
        {{"lookup", "--no-rdap", "1.2.3.0/24"},
         "",
         1,
         "",
         "1.2.3.0/24 is a network; --expand lists its addresses\n"},
        {{"batch", "--no-rdap", "-f", "ip"},
         "81.2.69.160\n1.2.3.0 - 1.2.3.255\n",
         1,
         "ip\n81.2.69.160\n",
         "standard input:2: 1.2.3.0 - 1.2.3.255 is a range; --expand lists its addresses\n"},
        // The limit per line, and ranges that are none.
        {{"lookup", "--no-rdap", "--expand", "10.0.0.0/15"},
         "",
         1,
         "",
         "10.0.0.0/15 holds 131072 addresses; at most 65536 are expanded per line\n"},
        {{"lookup", "--no-rdap", "--expand", "2001:db8::/64"},
         "",
         1,
         "",
         "2001:db8::/64 holds 18446744073709551616 addresses; at most 65536 are expanded per "
         "line\n"},
        {{"lookup", "--no-rdap", "--expand", "::/0"},
         "",
         1,
         "",
         "::/0 holds 340282366920938463463374607431768211456 addresses; at most 65536 are "
         "expanded per line\n"},
        {{"lookup", "--no-rdap", "--expand", "192.0.2.9 - 192.0.2.1", "192.0.2.0/33",
          "192.0.2.1 - 2001:db8::1"},
         "",
         1,
         "",
         "192.0.2.9 - 192.0.2.1: the range ends before it starts\n"
         "192.0.2.0/33: the prefix length is not 0 to 32\n"
         "192.0.2.1 - 2001:db8::1: a range runs from IPv4 to IPv4 or from IPv6 to IPv6\n"},
    });
}

// The largest network expanded whole: 65536 addresses, the last one included.
TEST_F(CliHabits, ExpandsUpToTheLimitExactly) {
    const CliRun run =
        run_cli(args({"batch", "--no-rdap", "--expand", "-f", "ip", "-"}), "10.1.0.0/16\n");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(without_age_notes(run.err), "");
    const auto lines = lines_of(run.out);
    ASSERT_EQ(lines.size(), 65537u);
    EXPECT_EQ(lines[1], "10.1.0.0");
    EXPECT_EQ(lines[256], "10.1.0.255");
    EXPECT_EQ(lines[65536], "10.1.255.255");
}

// --expand-limit caps the addresses of all networks and ranges together, in batch and lookup.
TEST_F(CliHabits, ExpandLimitCapsTheExpandedAddressesInAll) {
    // With a limit of 5, the first /30 uses 4 and leaves 1. The second /30 needs 4 and is refused
    // whole, not cut to one address, and the single address after it is still printed. The refused
    // line makes the status 1.
    for (const char* command : {"batch", "lookup"}) {
        std::vector<std::string> call = {command, "--no-rdap", "--expand", "--expand-limit", "5"};
        // batch prints CSV by itself, while lookup has to be asked for it; with the option both
        // commands give the same text.
        if (std::string(command) == "lookup") call.push_back("--csv");
        call.insert(call.end(), {"-f", "ip"});
        // lookup reads standard input when it is given no address, so only batch gets the dash.
        if (std::string(command) == "batch") call.push_back("-");
        const CliRun run = run_cli(args(call), "192.0.2.0/30\n198.51.100.0/30\n203.0.113.7\n");
        EXPECT_EQ(run.status, 1) << command;
        EXPECT_EQ(run.out, "ip\n192.0.2.0\n192.0.2.1\n192.0.2.2\n192.0.2.3\n203.0.113.7\n")
            << command;
        // Looked for as a part of the text because batch puts the position of the input line in
        // front of such messages.
        EXPECT_NE(run.err.find("198.51.100.0/30 holds 4 addresses, more than the 1 left of the 5 "
                               "expanded in all (--expand-limit)"),
                  std::string::npos)
            << command << ": " << run.err;
    }
    // A limit of 0 is refused as a usage error, even with empty input and without --expand.
    const CliRun zero = run_cli(args({"batch", "--no-rdap", "--expand-limit", "0", "-"}), "");
    EXPECT_EQ(zero.status, 2) << zero.err;
}

TEST_F(CliHabits, OutputsGoToStandardOutputForDashAndNeverOverTheInput) {
    const std::string list_text = "81.2.69.160\n";
    const std::string list = folder.write("small.txt", list_text);
    // The link gives the input a second name, so comparing paths as text would not be enough to
    // notice that an output is the input.
    std::filesystem::create_symlink(list, folder.file("alias.txt"));
    // The first four cases must be refused before anything is opened for writing; the checks after
    // this call look at the files they would have touched. The last case writes to standard output
    // and creates no file, so it doesn't disturb those checks.
    expect_all({
        {{"batch", "--no-rdap", "{dir}/small.txt", "--csv", "{dir}/small.txt"},
         "",
         2,
         "",
         "tarvelin-cli: --csv {dir}/small.txt is the input list; nothing was written (run with "
         "--help for usage)\n"},
        {{"batch", "--no-rdap", "{dir}/small.txt", "--csv", "{dir}/ips.csv", "--clusters",
          "{dir}/alias.txt"},
         "",
         2,
         "",
         "tarvelin-cli: --clusters {dir}/alias.txt is the input list; nothing was written (run "
         "with --help for usage)\n"},
        {{"batch", "--no-rdap", "{dir}/small.txt", "--csv", "{dir}/same.csv", "--rows",
          "{dir}/same.csv"},
         "",
         2,
         "",
         "tarvelin-cli: --csv and --rows name the same file {dir}/same.csv (run with --help for "
         "usage)\n"},
        {{"batch", "--no-rdap", "{dir}/small.txt", "--clusters", "-"},
         "",
         2,
         "",
         "tarvelin-cli: only one output can go to standard output (-); the IP CSV goes there "
         "unless --csv names a file (run with --help for usage)\n"},
        {{"batch", "--no-rdap", "{dir}/small.txt", "--csv", "-", "-f", "ip"},
         "",
         0,
         "ip\n81.2.69.160\n",
         ""},
    });
    // The list keeps its text and the link is still a link. The missing ips.csv shows that a
    // refused run doesn't create its permitted output either. These checks have to stand before
    // the runs below, which do create ips.csv.
    EXPECT_EQ(read_file(list), list_text);
    EXPECT_TRUE(std::filesystem::is_symlink(folder.file("alias.txt")));
    EXPECT_FALSE(std::filesystem::exists(folder.file("ips.csv")));
    EXPECT_FALSE(std::filesystem::exists(folder.file("same.csv")));

    // The cluster CSV and the rows on standard output, the IP CSV in its file.
    const CliRun clusters = run_cli(
        args({"batch", "--no-rdap", list, "--csv", folder.file("ips.csv"), "--clusters", "-"}));
    EXPECT_EQ(clusters.status, 0);
    // rfind with position 0 can match only at the very start, so this tests for a prefix; a header
    // further down would not pass.
    EXPECT_EQ(clusters.out.rfind("asn,asn_org,ip_count,", 0), 0u) << clusters.out;
    EXPECT_EQ(read_file(folder.file("ips.csv")).rfind("ip,geo_country,", 0), 0u);
    EXPECT_FALSE(std::filesystem::exists(folder.file("-")));
    // ips.csv exists from the run before, so this run also shows that an earlier output file may
    // be written again.
    const CliRun rows =
        run_cli(args({"batch", "--no-rdap", list, "--csv", folder.file("ips.csv"), "--rows", "-"}));
    EXPECT_EQ(rows.status, 0);
    EXPECT_EQ(rows.out.rfind("{\"ip\":\"81.2.69.160\"", 0), 0u) << rows.out;
    EXPECT_FALSE(std::filesystem::exists(folder.file("-")));
}

TEST_F(CliHabits, OutputThroughALinkReplacesTheLinksTarget) {
    const std::string list = folder.write("list.txt", "81.2.69.160\n");
    std::filesystem::create_directories(folder.path() / "reports");
    // The relative target is resolved from the link's own folder, not from the working directory.
    // The link dangles at first: reports exists but ips.csv does not, so the run has to create the
    // file behind the link.
    std::filesystem::create_symlink("reports/ips.csv", folder.file("latest.csv"));
    const CliRun run =
        run_cli(args({"batch", "--no-rdap", list, "--csv", folder.file("latest.csv"), "-f", "ip"}));
    EXPECT_EQ(run.status, 0);
    // Writing a new file and renaming it onto the given path would replace the link itself; this
    // check and the next one tell the two apart.
    EXPECT_TRUE(std::filesystem::is_symlink(folder.file("latest.csv")));
    EXPECT_EQ(read_file(folder.path() / "reports" / "ips.csv"), "ip\n81.2.69.160\n");
}

// These calls need no fixture, databases or folder, since each is refused while the command line
// is read.
TEST(CliTypos, UnknownNamesGetTheClosestValidOne) {
    // A near miss such as 'lokup' or '--jsnl' gets a suggestion and no pointer to --help;
    // 'frobnicate' and '--bogus' are close to nothing and get only the pointer. For
    // '--cluster=x.csv' the message names the option without its value. The last case is no typo:
    // analyze takes one address, and the second is reported.
    const std::vector<CommandCase> cases = {
        {{"lokup", "1.1.1.1"},
         "",
         2,
         "",
         "tarvelin-cli: unknown subcommand 'lokup'; did you mean 'lookup'?\n"},
        {{"bacth", "list.txt"},
         "",
         2,
         "",
         "tarvelin-cli: unknown subcommand 'bacth'; did you mean 'batch'?\n"},
        {{"frobnicate"},
         "",
         2,
         "",
         "tarvelin-cli: unknown subcommand 'frobnicate' (run with --help for usage)\n"},
        {{"lookup", "--jsnl", "1.1.1.1"},
         "",
         2,
         "",
         "tarvelin-cli: unknown option '--jsnl'; did you mean '--jsonl'?\n"},
        {{"batch", "--cluster=x.csv", "list.txt"},
         "",
         2,
         "",
         "tarvelin-cli: unknown option '--cluster'; did you mean '--clusters'?\n"},
        {{"--no-rdp", "lookup", "1.1.1.1"},
         "",
         2,
         "",
         "tarvelin-cli: unknown option '--no-rdp'; did you mean '--no-rdap'?\n"},
        {{"lookup", "--bogus", "1.1.1.1"},
         "",
         2,
         "",
         "tarvelin-cli: unknown option '--bogus' (run with --help for usage)\n"},
        {{"analyze", "192.0.2.1", "192.0.2.2"},
         "",
         2,
         "",
         "tarvelin-cli: unexpected argument '192.0.2.2' for analyze (run with --help for "
         "usage)\n"},
    };
    // Standard error is compared without any filtering, so even an additional note would fail the
    // case.
    for (const CommandCase& c : cases) {
        SCOPED_TRACE(c.args.front());
        const CliRun run = run_cli(c.args, c.input);
        EXPECT_EQ(run.status, c.status);
        EXPECT_EQ(run.out, c.out);
        EXPECT_EQ(run.err, c.err);
    }
}

TEST(CliTypos, EveryHelpShowsExamplesAndWhatItReads) {
    for (const char* sub :
         {"lookup", "batch", "analyze", "cluster", "decode-rdap", "validate", "meta"}) {
        SCOPED_TRACE(sub);
        const CliRun help = run_cli({sub, "--help"});
        EXPECT_EQ(help.status, 0);
        // The position found here is where the two searches below begin. It is asserted because
        // they mean nothing without it; a failure ends the test, so the remaining subcommands are
        // not tried.
        const auto examples = help.out.find("Examples:\n  tarvelin-cli ");
        ASSERT_NE(examples, std::string::npos) << help.out;
        EXPECT_NE(help.out.find("\nReads: ", examples), std::string::npos) << help.out;
        // Starting at the examples keeps a usage line above them from satisfying the check, and
        // the leading space asks for the subcommand as the start of a word.
        EXPECT_NE(help.out.find(std::string(" ") + sub, examples), std::string::npos);
    }
}

}  // namespace
}  // namespace tarvelin::testing
