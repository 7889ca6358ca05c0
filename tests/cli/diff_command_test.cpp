// diff: two runs of batch (rows or IP CSVs) compared, the table or JSON Lines on standard
// output, exit status 0 when they agree, 1 when they differ, 2 on trouble.
#include <gtest/gtest.h>

#include "cli/cli_runner.h"
#include "cli/cli_test_support.h"

namespace tarvelin::testing {
namespace {

// The fixture gives each test a temporary folder of its own, so the file names that batch builds
// from its name argument only have to differ within one test.
class CliDiff : public ::testing::Test {
  protected:
    void SetUp() override { std::filesystem::create_directories(folder.path() / "assets"); }

    // A batch run of the list with the shared databases, offline; the rows file and the CSV.
    std::pair<std::string, std::string> batch(const std::string& name, const std::string& list) {
        // Both output forms come from one run of the program, so a test can compare rows with
        // rows, CSV with CSV or one with the other and know that the same results stand behind
        // them. A second call with the same name would write over these files.
        const std::string rows = folder.file(name + ".rows.jsonl");
        const std::string csv = folder.file(name + ".csv");
        std::vector<std::string> call = database_args();
        call.insert(call.end(), {"--assets", folder.file("assets"), "--no-rdap", "batch",
                                 folder.write(name + ".txt", list), "--rows", rows, "--csv", csv});
        // This is an EXPECT because an ASSERT needs a function that returns void. After a failed
        // run the paths are still returned, and the failure shown here comes before those of the
        // comparison that follows.
        EXPECT_EQ(run_cli(call).status, 0);
        return {rows, csv};
    }

    TempFolder folder;
};

TEST_F(CliDiff, TwoBatchRunsGiveTheirDifferenceAndStatusOne) {
    const auto [old_rows, old_csv] = batch("old", "81.2.69.160\n23.32.0.1\n");
    const auto [new_rows, new_csv] = batch("new", "23.32.0.1\n1.128.0.1\n");
    const std::string expected =
        "appeared          1.128.0.1\n"
        "vanished          81.2.69.160\n"
        "cluster appeared  1221 (Telstra Pty Ltd)\n"
        "cluster vanished  UNKNOWN\n";
    const CliRun rows = run_cli({"diff", old_rows, new_rows});
    EXPECT_EQ(rows.status, 1);
    EXPECT_EQ(rows.out, expected);
    EXPECT_EQ(rows.err, "");
    const CliRun csvs = run_cli({"diff", old_csv, new_csv});
    EXPECT_EQ(csvs.status, 1);
    EXPECT_EQ(csvs.out, expected);

    // The old run is given as rows and the new one as CSV, so the form is settled for each file by
    // itself. A cluster without an organisation has an empty asn_org here, where the table leaves
    // out the parentheses.
    const CliRun jsonl = run_cli({"diff", "--jsonl", old_rows, new_csv});
    EXPECT_EQ(jsonl.status, 1);
    EXPECT_EQ(jsonl.out,
              "{\"change\":\"appeared\",\"ip\":\"1.128.0.1\"}\n"
              "{\"change\":\"vanished\",\"ip\":\"81.2.69.160\"}\n"
              "{\"change\":\"cluster_appeared\",\"asn\":\"1221\",\"asn_org\":\"Telstra Pty "
              "Ltd\"}\n"
              "{\"change\":\"cluster_vanished\",\"asn\":\"UNKNOWN\",\"asn_org\":\"\"}\n");
}

TEST_F(CliDiff, ARunAgainstItselfAgreesWithStatusZero) {
    const auto [rows, csv] = batch("one", "81.2.69.160\n23.32.0.1\n");
    for (const auto& [a, b] : {std::pair{rows, rows}, std::pair{csv, csv}, std::pair{rows, csv}}) {
        const CliRun run = run_cli({"diff", a, b});
        EXPECT_EQ(run.status, 0) << a << " " << b;
        EXPECT_EQ(run.out, "");
    }
}

TEST_F(CliDiff, TroubleExitsWithTwo) {
    const std::string good = folder.write("good.jsonl", "{\"ip\":\"192.0.2.1\"}\n");
    const std::string bad = folder.write("bad.jsonl", "{\"ip\":\"192.0.2.1\"}\n[1]\n");
    const std::string missing = folder.file("missing.jsonl");
    const struct {
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {{"diff", good, missing},
         "tarvelin-cli: cannot read " + missing + ": no such file or not readable\n"},
        {{"diff", good, bad},
         "tarvelin-cli: " + bad + ":2: not a batch row (a JSON object with its ip)\n"},
        {{"diff", "-", "-"},
         "tarvelin-cli: only one run can come from standard input (run with --help for "
         "usage)\n"},
    };
    for (const auto& c : cases) {
        const CliRun run = run_cli(c.args);
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, c.err);
    }
    // A single run leaves nothing to compare, which counts as trouble (2) and not as a difference
    // (1).
    EXPECT_EQ(run_cli({"diff", good}).status, 2);
}

TEST_F(CliDiff, StandardInputCrlfAndAnyNumberOfThreadsGiveTheSameDifference) {
    const auto [old_rows, old_csv] = batch("old", "81.2.69.160\n23.32.0.1\n89.160.20.130\n");
    const auto [new_rows, new_csv] = batch("new", "23.32.0.1\n1.128.0.1\n89.160.20.130\n");
    const CliRun plain = run_cli({"diff", old_rows, new_rows});
    ASSERT_EQ(plain.status, 1);
    ASSERT_NE(plain.out, "");
    // The new run with CRLF line ends and no line end after its last line.
    std::string crlf;
    // Each line feed becomes two characters, so the text ends with a carriage return and a line
    // feed. The resize below takes off exactly those two, which leaves the last row whole but
    // without a line end.
    for (const char c : read_file(new_rows))
        crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    crlf.resize(crlf.size() - 2);
    for (const std::string jobs : {"1", "2", "5"}) {
        const CliRun piped = run_cli({"diff", "--jobs", jobs, old_rows, "-"}, crlf);
        EXPECT_EQ(piped.status, 1) << jobs;
        EXPECT_EQ(piped.out, plain.out) << jobs;
        EXPECT_EQ(piped.err, "") << jobs;
        // Standard input now stands for the old run and carries CSV, so the dash is tried in both
        // places and with both forms.
        const CliRun from_csv =
            run_cli({"diff", "--jobs", jobs, "-", new_rows}, read_file(old_csv));
        EXPECT_EQ(from_csv.out, plain.out) << jobs;
    }
    EXPECT_EQ(run_cli({"diff", "--jobs", "0", old_rows, new_rows}).status, 2);
}

}  // namespace
}  // namespace tarvelin::testing
