// The command line itself: help and version, usage errors (exit 2) and files that cannot be read
// or written or databases that cannot be opened (exit 1), each reported in one line.
#include "cli/cli.h"

#include <gtest/gtest.h>

#include "cli/cli_runner.h"
#include "cli/cli_test_support.h"

namespace tarvelin::testing {
namespace {

// One row of a table of failing runs: the arguments go to run_cli, and in_message is looked for in
// the single line the run leaves on standard error. The exit status is not a member because each
// test expects one status for its whole table.
struct ErrorCase {
    std::string label;
    std::vector<std::string> args;
    std::string in_message;  // a part of the one error line
};

// Returns nothing because ASSERT_EQ can only be used in a void function. When that assertion fails
// it leaves this helper alone, so the caller's loop still goes on to its next case.
void expect_one_error_line(const CliRun& run, const std::string& part) {
    const auto lines = lines_of(run.err);
    ASSERT_EQ(lines.size(), 1u) << run.err;
    // Searching backwards from position 0 can match only at the very start, which makes this a
    // test of the prefix.
    EXPECT_EQ(lines[0].rfind("tarvelin-cli: ", 0), 0u) << lines[0];
    EXPECT_NE(lines[0].find(part), std::string::npos) << lines[0];
    // lines_of also counts a last line without a line feed, so the count above does not show that
    // the message was ended properly.
    EXPECT_EQ(run.err.back(), '\n');
}

TEST(CliUsage, VersionAndHelpGoToStandardOutput) {
    const CliRun version = run_cli({"--version"});
    EXPECT_EQ(version.status, 0);
    // The version number is pinned here, so changing it in the program means changing this line
    // too.
    EXPECT_EQ(version.out, "tarvelin-cli 1.1.0\n");
    EXPECT_EQ(version.err, "");

    const CliRun help = run_cli({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.err, "");
    // These are plain substring searches: a word counts wherever it stands in the help, and its
    // order or description plays no part.
    for (const char* word :
         {"lookup", "batch", "analyze", "cluster", "decode-rdap", "validate", "meta", "--city",
          "--country", "--asn", "--assets", "--no-rdap", "--whois"}) {
        EXPECT_NE(help.out.find(word), std::string::npos) << word;
    }
    // The test-only endpoints stay out of the help.
    EXPECT_EQ(help.out.find("test"), std::string::npos);

    // Help after a subcommand's name ends with status 0 even though no list is named for batch.
    const CliRun sub_help = run_cli({"batch", "--help"});
    EXPECT_EQ(sub_help.status, 0);
    EXPECT_NE(sub_help.out.find("--clusters"), std::string::npos);
}

// The test creates neither x.json nor list.txt. An unreadable file ends with status 1, as the
// CliFiles tests expect, so a 2 here shows that the arguments are judged before any file is
// opened.
TEST(CliUsage, BadArgumentsExitWithTwoAndOneLine) {
    const std::vector<ErrorCase> cases = {
        {"no subcommand", {}, "subcommand"},
        {"unknown subcommand", {"frobnicate"}, "frobnicate"},
        {"unknown option", {"lookup", "--bogus", "192.0.2.1"}, "--bogus"},
        {"option without its value", {"lookup", "--city"}, "--city"},
        {"analyze without an address", {"analyze"}, "address"},
        {"decode-rdap without a file", {"decode-rdap"}, "answer"},
        {"an AS name without an origin", {"decode-rdap", "x.json", "--as-name", "X"}, "--origin"},
        {"an origin line without an AS number",
         {"decode-rdap", "x.json", "--origin", "NA | 192.0.2.0/24 | ZZ | arin | "},
         "--origin"},
        {"whois outside lookup", {"--whois", "batch", "list.txt"}, "--whois"},
        {"a database named twice", {"--city", "a", "--city", "b", "meta"}, "--city"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const CliRun run = run_cli(c.args);
        EXPECT_EQ(run.status, 2);
        // A refused command line must leave standard output empty, so that a pipe reading it gets
        // no partial result.
        EXPECT_EQ(run.out, "");
        expect_one_error_line(run, c.in_message);
    }
}

TEST(CliUsage, NamesEverySubcommandWhenNoneIsChosenAndKeepsWhoisToLookup) {
    // Compared as a whole, with the subcommands in this order, so adding or renaming a subcommand
    // means updating this text.
    const std::string required =
        "tarvelin-cli: a subcommand is required: lookup, batch, enrich, merge, analyze, cluster, "
        "summary, diff, decode-rdap, validate, meta or cache (run with --help for usage)\n";
    const std::string whois =
        "tarvelin-cli: --whois is an option of lookup only (run with --help for usage)\n";
    // The third case has neither a subcommand nor a valid place for --whois and expects the
    // --whois message, so that check wins over the missing subcommand. The last case puts the
    // option after the subcommand's name and must get the same answer.
    const struct {
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {{}, required},
        {{"--no-rdap", "--timeout", "5"}, required},
        {{"--whois"}, whois},
        {{"--whois", "meta"}, whois},
        {{"validate", "--whois", "192.0.2.1"}, whois},
    };
    for (const auto& c : cases) {
        // The arguments may be empty, and front() on an empty vector is undefined, hence the label
        // of its own.
        SCOPED_TRACE(c.args.empty() ? "no arguments" : c.args.front());
        const CliRun run = run_cli(c.args);
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, c.err);
    }
}

TEST(CliFiles, WhatCannotBeReadOrOpenedExitsWithOneAndOneLine) {
    TempFolder folder;
    // Only a path: nothing is ever written under this name, so opening it must fail.
    const std::string missing = folder.file("missing.txt");
    // This file exists and can be read, so its cases fail on the content, where those with the
    // missing path fail on the open.
    const std::string text = folder.write("text.mmdb", "not a database\n");
    // A good list, so that a batch case using it can fail only through its database or its output
    // file.
    const std::string list = folder.write("list.txt", "192.0.2.1\n");
    // Valid JSON with just one of the endpoints, which takes the run past parsing and into the
    // check for required members.
    const std::string endpoints = folder.write("endpoints.json", R"({"dns_server":"x"})");
    const std::vector<ErrorCase> cases = {
        {"batch list", {"batch", missing}, missing},
        {"batch list that is a folder", {"batch", folder.path().string()}, "cannot read"},
        {"cluster rows", {"cluster", missing}, missing},
        {"analyze GeoIP record", {"analyze", "192.0.2.1", "--geo", missing}, missing},
        {"analyze RDAP summary", {"analyze", "192.0.2.1", "--rdap", missing}, missing},
        {"decode-rdap answer", {"decode-rdap", missing}, missing},
        {"a database that does not exist", {"--asn", missing, "meta"}, "ASN database"},
        {"a database that is no database", {"--city", text, "meta"}, "City database"},
        {"a database for lookup",
         {"--country", missing, "lookup", "--no-rdap", "192.0.2.1"},
         "Country database"},
        {"a database for batch", {"--asn", text, "batch", "--no-rdap", list}, "ASN database"},
        {"an exit list folder that does not exist",
         {"--assets", missing, "lookup", "--no-rdap", "192.0.2.1"},
         "--assets"},
        {"an endpoints file that does not exist",
         {"--rdap-test-endpoints", missing, "lookup", "192.0.2.1"},
         missing},
        {"an endpoints file without every endpoint",
         {"--rdap-test-endpoints", endpoints, "lookup", "192.0.2.1"},
         "required"},
        {"a CSV that cannot be written",
         {"batch", "--no-rdap", list, "--csv", folder.file("no/such/folder.csv")},
         "cannot write"},
        {"a cluster CSV that cannot be written",
         {"batch", "--no-rdap", list, "--clusters", folder.file("no/such/folder.csv")},
         "cannot write"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const CliRun run = run_cli(c.args);
        EXPECT_EQ(run.status, 1);
        // Unlike the usage tests, nothing is checked about standard output here, so a case may
        // print something before it fails.
        expect_one_error_line(run, c.in_message);
    }
}

TEST(CliFiles, StandardOutputThatCannotBeWrittenIsAFailure) {
    // /dev/full takes the open and refuses every write: the output is lost, and that is said.
    CliCall call;
    call.args = {"validate", "192.0.2.1"};
    // With a file given, standard output is not captured, which is why run.out is not looked at
    // below.
    call.stdout_file = "/dev/full";
    const CliRun run = run_cli(call);
    // A short output can sit in a buffer until it is flushed, so the failed write may come to
    // light only at the end of the run. The status must still turn to 1.
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "tarvelin-cli: cannot write to standard output\n");
}

}  // namespace
}  // namespace tarvelin::testing
