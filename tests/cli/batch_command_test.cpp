// batch: the window's batch run from a list file or standard input; both CSVs byte for byte as
// BatchAccumulator makes them; the lines that are no address named; a progress bar on a
// terminal only; the RDAP lookups against the loopback registry, or none with --no-rdap.
#include <gtest/gtest.h>

#include <csignal>
#include <regex>

#include "analysis_engine/analysis_engine.h"
#include "cli/cli_runner.h"
#include "cli/cli_test_support.h"
#include "cli/diagnostics.h"
#include "common/json_text.h"
#include "export/batch_csv.h"
#include "export/batch_list.h"
#include "export/batch_run.h"
#include "support/simulated_registries.h"

namespace tarvelin::testing {
namespace {

struct BatchTexts {
    std::string ip_csv;
    std::string clusters_csv;
    std::string rows_jsonl;
};

// What the window's batch run makes of the list with the shared databases.
BatchTexts expected_batch(const std::string& list, const std::filesystem::path& assets,
                          const WhoisEngine* who) {
    GeoIPEngine geo;
    EXPECT_FALSE(geo.set_paths(mmdb_file(CITY_DB), mmdb_file(COUNTRY_DB), mmdb_file(ASN_DB)));
    const AnalysisEngine analysis(assets);
    BatchAccumulator acc(analysis);
    run_batch_lookups(parse_batch_list(list), BatchSources{geo, who, analysis}, acc);
    return BatchTexts{acc.ip_csv(), acc.cluster_csv(), acc.rows_jsonl()};
}

class CliBatch : public ::testing::Test {
  protected:
    void SetUp() override { std::filesystem::create_directories(assets()); }

    std::filesystem::path assets() const { return folder.path() / "assets"; }

    // The shared options: the three databases and the (empty) exit list folder.
    std::vector<std::string> args(std::vector<std::string> more) const {
        std::vector<std::string> all = database_args();
        all.insert(all.end(), {"--assets", assets().string()});
        all.insert(all.end(), more.begin(), more.end());
        return all;
    }

    TempFolder folder;
};

// Brackets, a port, comments, blank lines, a note after an address, repeats, an address only
// the Country and ASN databases hold, and a line that is no address.
const std::string MIXED_LIST =
    "[2001:218::1]\n"
    "# note\n"
    "\n"
    "  81.2.69.160:8080  \r\n"
    "not-an-ip\n"
    "192.0.2.1 # office\n"
    "1.128.0.1\n"
    "50.114.0.1\n"
    "81.2.69.160\n";

TEST_F(CliBatch, ListWithInvalidLinesGivesTheWindowsCsvsAndNamesEachSkippedLine) {
    const std::string list = folder.write("list.txt", MIXED_LIST);
    const std::string clusters = folder.file("out_clusters.csv");
    const std::string rows = folder.file("rows.jsonl");
    // The note after 192.0.2.1 is cut off, as a comment is: the window's list of that line
    // without its note.
    std::string without_note = MIXED_LIST;
    without_note.replace(without_note.find(" # office"), 9, "");
    const BatchTexts expected = expected_batch(without_note, assets(), nullptr);
    ASSERT_EQ(lines_of(expected.ip_csv).size(), 7u);

    const CliRun run =
        run_cli(args({"batch", "--no-rdap", list, "--clusters", clusters, "--rows", rows}));
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, expected.ip_csv);
    EXPECT_EQ(without_age_notes(run.err), list + ":5: Invalid IP: not-an-ip\n");
    EXPECT_EQ(read_file(clusters), expected.clusters_csv);
    EXPECT_EQ(read_file(rows), expected.rows_jsonl);

    // The rows feed `cluster`, which gives the same cluster CSV.
    const CliRun clustered = run_cli({"--assets", assets().string(), "cluster", rows});
    EXPECT_EQ(clustered.status, 0);
    EXPECT_EQ(clustered.out, expected.clusters_csv);
}

// Offline, the AS number comes from the ASN database, like the organisation: the IP CSV, the
// clusters and the rows carry it, and the lookup's analysis names it.
TEST_F(CliBatch, OfflineTheAsNumberComesFromTheAsnDatabase) {
    const std::string list = folder.write("asn.txt", "23.32.0.1\n1.128.0.1\n");
    const std::string clusters = folder.file("asn_clusters.csv");
    const CliRun run = run_cli(args({"batch", "--no-rdap", list, "--clusters", clusters}));
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, std::string(IP_CSV_HEADER) +
                           "\n"
                           "23.32.0.1,,,,,,,35994,Akamai Technologies  Inc.,,,,0.0,LOW,\n"
                           "1.128.0.1,,,,,,,1221,Telstra Pty Ltd,,,,0.0,LOW,\n");
    EXPECT_EQ(read_file(clusters), std::string(CLUSTER_CSV_HEADER) +
                                       "\n"
                                       "35994,Akamai Technologies  Inc.,1,0,0,0,,,23.32.0.1\n"
                                       "1221,Telstra Pty Ltd,1,0,0,0,,,1.128.0.1\n");

    const CliRun lookup = run_cli(
        args({"lookup", "--no-rdap", "--jsonl", "-f", "ip,analysis.summary.asn", "23.32.0.1"}));
    EXPECT_EQ(lookup.status, 0);
    EXPECT_EQ(lookup.out, "{\"ip\":\"23.32.0.1\",\"analysis\":{\"summary\":{\"asn\":35994}}}\n");
}

// A line of 10 MiB that is no address is named with its number like any other, but what
// reaches standard error is its head, cut with its size noted.
TEST_F(CliBatch, ATenMebibyteLineIsNamedButNotRepeatedWhole) {
    std::string blob;
    while (blob.size() < (10u << 20)) blob += "192.0.2.1,";
    const std::string text = "81.2.69.160\n" + blob + "\n1.128.0.1\n";
    const std::string list = folder.write("list.txt", text);

    const CliRun run = run_cli(args({"batch", "--no-rdap", list}));
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, expected_batch(text, assets(), nullptr).ip_csv);
    const std::string named = list + ":2: Invalid IP: ";
    ASSERT_EQ(without_age_notes(run.err).rfind(named + "192.0.2.1,192.0.2.1,", 0), 0u)
        << without_age_notes(run.err).substr(0, 300);
    const std::string note =
        " [... cut, " + std::to_string(named.size() + blob.size()) + " bytes in all]\n";
    ASSERT_GT(without_age_notes(run.err).size(), note.size());
    EXPECT_EQ(without_age_notes(run.err).substr(without_age_notes(run.err).size() - note.size()),
              note);
    EXPECT_EQ(without_age_notes(run.err).size(),
              cli::MESSAGE_LIMIT + note.size());  // characters of one byte each
    EXPECT_EQ(without_age_notes(run.err).find('\n'), without_age_notes(run.err).size() - 1);
}

TEST_F(CliBatch, CsvFilesInsteadOfStandardOutputAndListFromStandardInput) {
    const std::string list = "81.2.69.160\n2001:218::1\n81.2.69.160\n";
    const BatchTexts expected = expected_batch(list, assets(), nullptr);
    const std::string csv = folder.file("out.csv");
    const std::string clusters = folder.file("out_clusters.csv");
    folder.write("out.csv", "an older file of that name\n");

    for (const std::vector<std::string>& input : {std::vector<std::string>{"-"}, {}}) {
        std::vector<std::string> call = {"batch", "--no-rdap"};
        call.insert(call.end(), input.begin(), input.end());
        call.insert(call.end(), {"--csv", csv, "--clusters", clusters});
        const CliRun run = run_cli(args(call), list);
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(without_age_notes(run.err), "");  // no terminal: no progress bar
        EXPECT_EQ(read_file(csv), expected.ip_csv);
        EXPECT_EQ(read_file(clusters), expected.clusters_csv);
        std::filesystem::remove(csv);
        std::filesystem::remove(clusters);
    }
}

// Every output file is checked before the list is read (here a list that does not exist):
// a missing folder, a folder in the place of a file; the texts are the window's.
TEST_F(CliBatch, OutputsThatCannotBeWrittenAreRefusedBeforeTheList) {
    const std::string dir = folder.path().string();
    std::filesystem::create_directories(folder.path() / "afolder.csv");
    const std::string missing_list = folder.file("no-list.txt");
    const struct {
        std::vector<std::string> outputs;
        std::string err;
    } cases[] = {
        {{"--csv", dir + "/nodir/x.csv"},
         "tarvelin-cli: cannot write " + dir + "/nodir/x.csv: the folder " + dir +
             "/nodir does not exist (No such file or directory); nothing was looked up\n"},
        {{"--clusters", dir + "/afolder.csv"},
         "tarvelin-cli: cannot write " + dir +
             "/afolder.csv: Is a directory; nothing was "
             "looked up\n"},
        {{"--map", dir + "/nodir/m.svg"},
         "tarvelin-cli: cannot write " + dir + "/nodir/m.svg: the folder " + dir +
             "/nodir does not exist (No such file or directory); nothing was looked up\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.err);
        std::vector<std::string> call = {"batch", missing_list};
        call.insert(call.end(), c.outputs.begin(), c.outputs.end());
        const CliRun run = run_cli(args(call));
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, c.err);
    }
}

// A slot that the asked columns need and that is empty, or a file given for the wrong slot,
// is warned about once before the run; the run itself goes on as before.
TEST_F(CliBatch, WarnsOnceAboutAnEmptyOrWrongDatabaseSlotTheColumnsNeed) {
    const std::string list = folder.write("two.txt", "81.2.69.160\n1.128.0.1\n");
    const std::string asn = mmdb_file(ASN_DB);
    const std::string no_location =
        "tarvelin-cli: warning: no City or Country database (--city, --country): the location "
        "fields stay empty\n";
    const std::string no_as =
        "tarvelin-cli: warning: no ASN database (--asn) and no registry (--no-rdap): the AS "
        "fields stay empty\n";
    const struct {
        const char* label;
        std::vector<std::string> call;
        std::string err;
    } cases[] = {
        {"no database", {"batch", "--no-rdap", list}, no_location + no_as},
        {"no database, location columns only",
         {"batch", "--no-rdap", "-f", "ip,geo_country", list},
         no_location},
        {"no database, address column only", {"batch", "--no-rdap", "-f", "ip", list}, ""},
        {"the ASN file as --city",
         {"--city", asn, "batch", "--no-rdap", list},
         "tarvelin-cli: warning: --city " + asn +
             " is an ASN database: choose it in the ASN slot\n" + no_as},
        {"every slot right",
         {"--city", mmdb_file(CITY_DB), "--asn", asn, "batch", "--no-rdap", list},
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        std::vector<std::string> call = {"--assets", assets().string()};
        call.insert(call.end(), c.call.begin(), c.call.end());
        const CliRun run = run_cli(call);
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(without_age_notes(run.err), c.err);
        EXPECT_EQ(lines_of(run.out).size(), 3u);
    }
}

// A list that is no text is refused at once, by name; a UTF-16 list runs as its UTF-8 twin.
TEST_F(CliBatch, ABinaryListIsRefusedAndAUtf16ListIsRead) {
    std::string binary =
        "\x7f"
        "ELF\x02\x01\x01";
    binary += std::string(4, '\0') + "81.2.69.160\n";
    const std::string exe = folder.write("swapped.bin", binary);
    const CliRun refused = run_cli(args({"batch", "--no-rdap", exe}));
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.out, "");
    EXPECT_EQ(refused.err, "tarvelin-cli: " + exe +
                               " looks binary (a NUL byte in its first 64 KiB): give a text list, "
                               "one address per line\n");

    const std::string utf8 = "81.2.69.160\n1.128.0.1\n";
    std::string utf16 = "\xFF\xFE";
    for (const char c : utf8) utf16 += std::string{c, '\0'};
    const CliRun run = run_cli(args({"batch", "--no-rdap", folder.write("u16.txt", utf16)}));
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(without_age_notes(run.err), "");
    EXPECT_EQ(run.out, expected_batch(utf8, assets(), nullptr).ip_csv);
}

// A long list (read in blocks on several threads) as UTF-16 with CR LF runs as its UTF-8 twin
// with LF, and its refused line is named by its number, whatever the number of jobs.
TEST_F(CliBatch, ALongUtf16ListRunsAsItsUtf8TwinOnEveryNumberOfJobs) {
    std::string crlf;
    std::string lf;
    const int lines = 30000;
    for (int i = 1; i <= lines; ++i) {
        const std::string line =
            i == 23456 ? std::string("no-address")
                       : "81.2." + std::to_string(i / 256 % 256) + "." + std::to_string(i % 256);
        crlf += line + (i < lines ? "\r\n" : "");
        lf += line + "\n";
    }
    std::string utf16 = "\xFF\xFE";
    for (const char c : crlf) utf16 += std::string{c, '\0'};
    const std::string wide = folder.write("long16.txt", utf16);
    const std::string narrow = folder.write("long8.txt", lf);
    const CliRun twin = run_cli(args({"batch", "--no-rdap", narrow, "--jobs", "1"}));
    EXPECT_EQ(twin.status, 1);
    EXPECT_EQ(without_age_notes(twin.err), narrow + ":23456: Invalid IP: no-address\n");
    EXPECT_EQ(lines_of(twin.out).size(), static_cast<std::size_t>(lines));
    for (const char* jobs : {"1", "2", "4"}) {
        SCOPED_TRACE(jobs);
        const CliRun run = run_cli(args({"batch", "--no-rdap", wide, "--jobs", jobs}));
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(without_age_notes(run.err), wide + ":23456: Invalid IP: no-address\n");
        EXPECT_EQ(run.out, twin.out);
    }
}

// A list long enough for the decoded view gives on every number of jobs what it gives on one:
// the view built by the first run (on two jobs, when the cache holds nothing yet) and taken
// from the cache by the others, whichever thread reads it. A list of as many lines that holds
// few addresses is no long list: it gives the same on every number of jobs, and makes no cache
// folder.
TEST_F(CliBatch, AListLongEnoughForTheViewGivesOnEveryNumberOfJobsWhatItGivesOnOne) {
    const char* const some[] = {"81.2.69.160", "2001:218::1",   "1.128.0.1",   "216.160.83.56",
                                "192.0.2.1",   "89.160.20.112", "67.43.156.1", "175.16.199.1"};
    std::string long_list;
    std::string many_lines;
    for (std::size_t i = 0; i < BATCH_VIEW_BUILD_ADDRESSES + 7; ++i) {
        long_list += std::string(some[(i * 5 + i / 3) % std::size(some)]) + "\n";
        many_lines += i % 4000 == 0 ? std::string(some[i / 4000 % std::size(some)]) + "\n"
                                    : std::string("# a note\n");
    }
    const std::string cache = folder.file("cache");
    const auto batch = [&](const std::string& list, const char* jobs) {
        const std::string clusters = folder.file("clusters.csv");
        CliCall call{args({"batch", "--no-rdap", list, "--jobs", jobs, "--clusters", clusters}),
                     "",
                     {{"XDG_CACHE_HOME", cache}},
                     false,
                     {},
                     0,
                     {}};
        CliRun run = run_cli(call);
        EXPECT_EQ(run.status, 0) << run.err;
        run.err = without_age_notes(run.err) + read_file(clusters);
        return run;
    };
    const auto views = [&cache] {
        std::size_t n = 0;
        const std::filesystem::path dir = std::filesystem::path(cache) / "tarvelin";
        if (!std::filesystem::exists(dir)) return n;
        for (const auto& e : std::filesystem::directory_iterator(dir)) {
            n += e.path().extension() == ".view" ? 1 : 0;
        }
        return n;
    };

    const std::string few = folder.write("many-lines.txt", many_lines);
    const CliRun few_one = batch(few, "1");
    EXPECT_EQ(lines_of(few_one.out).size(), 1u + 26u);
    for (const char* jobs : {"2", "4"}) {
        SCOPED_TRACE(jobs);
        const CliRun run = batch(few, jobs);
        EXPECT_EQ(run.out, few_one.out);
        EXPECT_EQ(run.err, few_one.err);
    }
    EXPECT_FALSE(std::filesystem::exists(cache)) << "no cache folder for a short list";

    const std::string list = folder.write("long.txt", long_list);
    const CliRun built = batch(list, "2");
    EXPECT_EQ(views(), 3u) << "the first long run builds the views (City, Country, ASN)";
    EXPECT_EQ(lines_of(built.out).size(), 1u + BATCH_VIEW_BUILD_ADDRESSES + 7);
    for (const char* jobs : {"1", "2", "4"}) {
        SCOPED_TRACE(jobs);
        const CliRun run = batch(list, jobs);
        EXPECT_EQ(run.out, built.out);
        EXPECT_EQ(run.err, built.err);
        const CliRun short_run = batch(few, jobs);
        EXPECT_EQ(short_run.out, few_one.out);
        EXPECT_EQ(short_run.err, few_one.err);
    }
    EXPECT_EQ(views(), 3u);
}

// Of many lines without an address the first 20 are named, the others counted.
TEST_F(CliBatch, NamesTheFirstTwentyLinesWithoutAnAddressThenCountsTheRest) {
    std::string text = "81.2.69.160\n";
    for (int i = 1; i <= 23; ++i) text += "bad" + std::to_string(i) + "\n";
    const std::string list = folder.write("many.txt", text);
    const CliRun run = run_cli(args({"batch", "--no-rdap", list}));
    EXPECT_EQ(run.status, 1);
    std::string expected;
    for (int i = 1; i <= 20; ++i) {
        expected +=
            list + ":" + std::to_string(i + 1) + ": Invalid IP: bad" + std::to_string(i) + "\n";
    }
    expected += list + ": 3 more lines without a valid address (only the first 20 are named)\n";
    EXPECT_EQ(without_age_notes(run.err), expected);
    EXPECT_EQ(lines_of(run.out).size(), 2u);
}

TEST_F(CliBatch, ListWithoutAnyAddressIsAFailure) {
    const struct {
        std::string label;
        std::string input;
        std::string err;
    } cases[] = {
        {"empty", "", "tarvelin-cli: No valid IPs found in input.\n"},
        {"comments and blank lines", "# a\n\n   \n#b\n",
         "tarvelin-cli: No valid IPs found in input.\n"},
        {"only lines that are no address", "# a\nfoo\n",
         "standard input:2: Invalid IP: foo\ntarvelin-cli: No valid IPs found in input.\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const CliRun run = run_cli(args({"batch", "--no-rdap"}), c.input);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(without_age_notes(run.err), c.err);
    }
}

TEST_F(CliBatch, ProgressBarOnATerminalOnly) {
    const std::string list = "81.2.69.160\n1.128.0.1\n";
    CliCall call;
    call.args = args({"batch", "--no-rdap"});
    call.input = list;
    call.stderr_terminal = true;
    const CliRun run = run_cli(call);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, expected_batch(list, assets(), nullptr).ip_csv);
    // Redrawn in place from 0 of 2 to 2 of 2, then one line end (the terminal writes CR LF).
    EXPECT_EQ(
        without_age_notes(run.err).rfind("\r[--------------------]  0/2  0%  -- IPs/s  ETA --", 0),
        0u)
        << without_age_notes(run.err);
    EXPECT_NE(without_age_notes(run.err).find("\r[##########----------]  1/2  50%  "),
              std::string::npos);
    // The last line shows the rate and nothing left, however fast the run was.
    const auto last = without_age_notes(run.err).rfind('\r', without_age_notes(run.err).size() - 3);
    ASSERT_NE(last, std::string::npos) << without_age_notes(run.err);
    EXPECT_TRUE(std::regex_match(without_age_notes(run.err).substr(last),
                                 std::regex("\r\\[#{20}\\]  2/2  100%  [0-9]+\\.[0-9] IPs/s  "
                                            "ETA 0:00 *\r\n")))
        << without_age_notes(run.err);
    ASSERT_GE(without_age_notes(run.err).size(), 2u);
    EXPECT_EQ(without_age_notes(run.err).substr(without_age_notes(run.err).size() - 2), "\r\n");
    EXPECT_EQ(without_age_notes(run.err).find('\n'), without_age_notes(run.err).size() - 1);
}

TEST(CliBatchRdap, LookupsGoToTheRegistryUnlessNoRdap) {
    if (!Dnsmasq::available()) GTEST_SKIP() << "dnsmasq is not installed";
    TempFolder folder;
    LoopbackRegistry registry("captured", FakeRdapServer::Scheme::Http);
    const std::string endpoints = write_endpoints(folder, registry.options());
    // Addresses with registrations (one without an origin AS), and one that has none.
    const std::string list = "74.125.225.229\n62.239.237.1\n3.3.3.3\n192.0.2.1\n74.125.225.229\n";
    const WhoisEngine who(registry.options());
    const BatchTexts expected = expected_batch(list, folder.path(), &who);
    ASSERT_NE(expected.ip_csv.find("15169"), std::string::npos);
    const std::size_t asked = registry.rdap().requests().size();

    std::vector<std::string> common = database_args();
    common.insert(common.end(), {"--assets", folder.path().string(), "--rdap-test-endpoints",
                                 endpoints, "batch", "-"});
    const std::string clusters = folder.file("clusters.csv");
    std::vector<std::string> online = common;
    online.insert(online.end(), {"--clusters", clusters});
    const CliRun run = run_cli(online, list);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, expected.ip_csv);
    EXPECT_EQ(read_file(clusters), expected.clusters_csv);
    // Every row complete (the documentation address has no registry data to lack): the
    // summary per registry, and status 0.
    EXPECT_EQ(without_age_notes(run.err),
              "tarvelin-cli: registry endpoints for tests from " + endpoints +
                  " (not for production use)\n"
                  "tarvelin-cli: registry arin: answered 2, reused 0, rate-limited 0, "
                  "failed 0, requests 2\n"
                  "tarvelin-cli: registry ripencc: answered 1, reused 0, rate-limited 0, "
                  "failed 0, requests 1\n"
                  "tarvelin-cli: registry special-purpose addresses answered locally: 1\n");
    EXPECT_EQ(registry.rdap().requests().size(), 2 * asked);

    std::vector<std::string> offline = common;
    offline.push_back("--no-rdap");
    const CliRun no_rdap = run_cli(offline, list);
    EXPECT_EQ(no_rdap.status, 0);
    EXPECT_EQ(no_rdap.out, expected_batch(list, folder.path(), nullptr).ip_csv);
    EXPECT_EQ(without_age_notes(no_rdap.err), "");
    EXPECT_EQ(registry.rdap().requests().size(), 2 * asked);  // nothing asked
}

// The registries of the batch under rate limits: the rates set per registry, a registry that
// refuses past its retries leaves rows without registry data, which the summary names and the
// exit status reports.
class CliBatchRegistries : public ::testing::Test {
  protected:
    std::vector<std::string> args(std::vector<std::string> more) {
        std::vector<std::string> all = database_args();
        all.insert(all.end(), {"--assets", folder.path().string(), "--rdap-test-endpoints",
                               write_endpoints(folder, sim.options()), "batch", "-"});
        all.insert(all.end(), more.begin(), more.end());
        return all;
    }

    TempFolder folder;
    SimulatedRegistries sim{{{"arin", "23.10.0.0/24", "64500", "ARIN-ONE, US", "US"},
                             {"lacnic", "45.160.0.0/24", "64504", "LACNIC-ONE, BR", "BR"}}};
};

// Ctrl-C (or SIGTERM) while a registry holds its answers: the run stops asking, writes the
// rows it finished (here none: the header alone), says how many addresses were left unasked and
// exits 130 (143).
TEST_F(CliBatchRegistries, InterruptWritesTheFinishedRowsSaysWhatWasLeftAndExitsLikeTheSignal) {
    RegistryBehaviour silent;
    silent.silent = true;
    sim.set("arin", silent);
    for (const auto& [signal, status] : {std::pair{SIGINT, 130}, std::pair{SIGTERM, 143}}) {
        CliCall call;
        call.args = args({"-f", "ip,asn"});
        call.input = "23.10.0.1\n23.10.0.2\n23.10.0.3\n";
        call.signal = signal;
        call.signal_after = std::chrono::milliseconds(1500);
        const CliRun run = run_cli(call);
        EXPECT_EQ(run.status, status) << without_age_notes(run.err);
        EXPECT_EQ(run.out, "ip,asn\n");
        EXPECT_NE(without_age_notes(run.err).find(
                      "addresses were left unasked; the finished rows are written"),
                  std::string::npos)
            << without_age_notes(run.err);
    }
}

TEST_F(CliBatchRegistries, RowsWithoutRegistryDataAreNamedAndFailTheRun) {
    RegistryBehaviour refusing;
    refusing.refuse_first = 1000;
    refusing.retry_after_seconds = 0;  // asked again at once: the budget runs out quickly
    sim.set("lacnic", refusing);
    const CliRun run =
        run_cli(args({"--registry-rate", "lacnic=50/s", "--registry-rate", "arin=50/s"}),
                "23.10.0.1\n45.160.0.1\n23.10.0.2\n");
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(without_age_notes(run.err).find(
                  "tarvelin-cli: registry arin: answered 2, reused 0, rate-limited 0, "
                  "failed 0, requests 2\n"),
              std::string::npos)
        << without_age_notes(run.err);
    EXPECT_NE(without_age_notes(run.err).find(
                  "tarvelin-cli: registry lacnic: answered 0, reused 0, rate-limited 5, "
                  "failed 1, requests 5\n"),
              std::string::npos)
        << without_age_notes(run.err);
    EXPECT_NE(
        without_age_notes(run.err).find("tarvelin-cli: 1 of 3 rows lack their registry data\n"),
        std::string::npos)
        << without_age_notes(run.err);
    // The row keeps what the origin gave: AS, its name and the BGP prefix.
    EXPECT_NE(run.out.find("\n45.160.0.1,"), std::string::npos) << run.out;
    const std::string row = run.out.substr(run.out.find("\n45.160.0.1,") + 1);
    EXPECT_NE(row.substr(0, row.find('\n')).find("64504,LACNIC-ONE  BR,BR"), std::string::npos)
        << row;
    EXPECT_NE(row.substr(0, row.find('\n')).find("45.160.0.0/24"), std::string::npos) << row;
    // One registry answered: no hint to run without them.
    EXPECT_EQ(run.err.find("hint:"), std::string::npos) << run.err;
}

// When the origin AS service cannot be reached by either route, the run says how to go
// without the registries, though a registry still answered.
TEST_F(CliBatchRegistries, SuggestsNoRdapWhenTheOriginServiceIsDown) {
    RegistryOptions down = sim.options();
    down.dns_server = "127.0.0.1:1";
    down.cymru_whois_host = "127.0.0.1";
    down.cymru_whois_port = 1;
    std::vector<std::string> call = database_args();
    call.insert(call.end(), {"--assets", folder.path().string(), "--rdap-test-endpoints",
                             write_endpoints(folder, down), "batch", "-"});
    const CliRun run = run_cli(call, "23.10.0.1\n");
    EXPECT_NE(run.err.find("tarvelin-cli: hint: the origin AS service could not be reached; "
                           "--no-rdap runs the list without them (GeoIP and analysis only, at "
                           "once)\n"),
              std::string::npos)
        << run.err;
}

// When no registry answers at all, the run says how to go without them.
TEST_F(CliBatchRegistries, SuggestsNoRdapWhenNoRegistryAnswers) {
    RegistryBehaviour refusing;
    refusing.refuse_first = 1000;
    refusing.retry_after_seconds = 0;
    sim.set("lacnic", refusing);
    sim.set("arin", refusing);
    const CliRun run =
        run_cli(args({"--registry-rate", "lacnic=50/s", "--registry-rate", "arin=50/s"}),
                "23.10.0.1\n45.160.0.1\n");
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("tarvelin-cli: hint: no registry answered; --no-rdap runs the list "
                           "without them (GeoIP and analysis only, at once)\n"),
              std::string::npos)
        << run.err;
}

TEST_F(CliBatchRegistries, NetworkReuseAndRatesFromTheCommandLine) {
    const std::string list = "23.10.0.1\n23.10.0.2\n23.10.0.3\n23.10.0.1\n";
    const CliRun run = run_cli(args({"--reuse-networks", "--registry-rate=arin=20/s"}), list);
    EXPECT_EQ(run.status, 0) << without_age_notes(run.err);
    EXPECT_EQ(sim.requests("arin"), 1u);
    EXPECT_NE(without_age_notes(run.err).find(
                  "registry arin: answered 1, reused 2, rate-limited 0, failed 0"),
              std::string::npos)
        << without_age_notes(run.err);
}

TEST_F(CliBatchRegistries, BadRateSettingsAreRefused) {
    for (const char* bad : {"ripe=1/s", "arin=fast", "arin"}) {
        SCOPED_TRACE(bad);
        const CliRun run = run_cli(args({"--registry-rate", bad}), "23.10.0.1\n");
        EXPECT_EQ(run.status, 2);  // a usage error
        EXPECT_NE(without_age_notes(run.err).find("tarvelin-cli: --registry-rate " +
                                                  std::string(bad) + ": "),
                  std::string::npos)
            << without_age_notes(run.err);
        EXPECT_EQ(sim.requests("arin"), 0u);
    }
}

}  // namespace
}  // namespace tarvelin::testing
