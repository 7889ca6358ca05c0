// --evidence of lookup and batch, and the sources of every record: the folder made before any
// work (refused when it holds anything), the input as given, every registry answer verbatim
// with its requests, the whois text, the outputs, manifest.json and SHA256SUMS that the real
// sha256sum checks; offline and against the loopback registry.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <regex>

#include "cli/cli_runner.h"
#include "cli/cli_test_support.h"
#include "common/json_text.h"
#include "common/sha256.h"
#include "support/simulated_registries.h"

namespace tarvelin::testing {
namespace {

namespace fs = std::filesystem;

// Runs lookup and batch with --evidence and checks the folder they leave against what the same run
// printed and was given. The CliEvidence fixture supplies a one-entry exit list and a small whois
// script found through PATH, so those tests need no network; the registry test uses a loopback
// server instead. Small helpers parse the JSON, list the folder's files and let sha256sum judge
// the sums. Times and ages change from run to run, so they are checked by form and everything else
// by value.
const std::regex UTC_TIME("\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ");

// Parsing is told not to throw; bad text comes back as a discarded value, and the failure then
// shows the text itself.
ValueTree json_of(const std::string& text) {
    const ValueTree v = ValueTree::parse(text, nullptr, false);
    EXPECT_FALSE(v.is_discarded()) << text;
    return v;
}

// The string check comes first so that a null time gives false, which the batch rows of an address
// that was not asked rely on. Only the form is tested: digits in place, whole seconds, a closing
// Z.
bool is_utc(const ValueTree& v) {
    return v.is_string() && std::regex_match(v.get<std::string>(), UTC_TIME);
}

// sha256sum -c in the folder, as a reader of the folder would run it.
int sha256sum_check(const fs::path& dir) {
    const std::string command =
        "cd '" + dir.string() + "' && sha256sum --strict --quiet -c SHA256SUMS";
    // The names in SHA256SUMS are relative, hence the cd. The result is 0 only if both commands
    // succeed, and --strict makes a malformed line fail as well.
    return std::system(command.c_str());
}

// Every file under the folder, relative, sorted.
std::vector<std::string> files_under(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(dir)) {
        if (entry.is_regular_file()) names.push_back(fs::relative(entry.path(), dir).string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

class CliEvidence : public ::testing::Test {
  protected:
    void SetUp() override {
        fs::create_directories(folder.path() / "assets");
        folder.write("assets/tor_exit_nodes.txt", "# exits\n81.2.69.160\n");
        fs::create_directories(folder.path() / "bin");
        // The script prints its first argument, so the answer shows which address was passed to
        // it. It needs the execute bit set below to be run by name.
        folder.write("bin/whois", "#!/bin/sh\necho \"% answer for $1\"\n");
        ::chmod(folder.file("bin/whois").c_str(), 0755);
    }
    std::vector<std::string> args(std::vector<std::string> more) const {
        std::vector<std::string> all = database_args();
        all.insert(all.end(), {"--assets", (folder.path() / "assets").string()});
        all.insert(all.end(), more.begin(), more.end());
        return all;
    }
    CliRun run(std::vector<std::string> more, const std::string& input = "") const {
        CliCall call;
        call.args = args(std::move(more));
        call.input = input;
        // The test's bin folder is first, so its whois is found before an installed one; the
        // system folders stay for the tools the script and the program may need.
        call.env = {{"PATH", (folder.path() / "bin").string() + ":/usr/bin:/bin"}};
        return run_cli(call);
    }

    TempFolder folder;
};

TEST_F(CliEvidence, LookupRecordsNameTheirDatabasesExitListAndWhois) {
    const CliRun r = run({"lookup", "--no-rdap", "--whois", "81.2.69.160"});
    ASSERT_EQ(r.status, 0) << r.err;
    // Copied by value, because the parsed record is a temporary that ends with this statement;
    // databases below may be a reference, since sources lives on.
    const ValueTree sources = json_of(r.out).at("sources");
    const ValueTree& databases = sources.at("databases");
    ASSERT_EQ(databases.size(), 3u);
    // The two arrays run in step and also fix the order of the records: City, Country, ASN.
    const std::string names[] = {CITY_DB, COUNTRY_DB, ASN_DB};
    const char* slots[] = {"City", "Country", "ASN"};
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(databases[i].at("slot"), slots[i]);
        EXPECT_EQ(databases[i].at("file"), names[i]);
        EXPECT_EQ(databases[i].at("path"), mmdb_file(names[i]));
        EXPECT_EQ(databases[i].at("sha256"), *sha256_file_hex(mmdb_file(names[i])));
        // The age grows daily, so only its type can be checked.
        EXPECT_TRUE(databases[i].at("age_days").is_number_integer());
    }
    EXPECT_EQ(databases[0].at("type"), "GeoLite2-City");
    // The whole object is compared, so an extra key beside status would fail too.
    EXPECT_EQ(sources.at("registry"), (ValueTree{{"status", "not asked"}}));
    EXPECT_EQ(sources.at("system_whois").at("status"), "answered");
    EXPECT_TRUE(is_utc(sources.at("system_whois").at("fetched_at")));
    // The file has a comment line and one address; the comment is not counted.
    EXPECT_EQ(sources.at("exit_list").at("entries"), 1);
    EXPECT_TRUE(is_utc(sources.at("exit_list").at("date")));
    // The test databases were built years ago: each is named once with its age.
    const auto warnings = lines_of(r.err);
    ASSERT_EQ(warnings.size(), 3u) << r.err;
    EXPECT_TRUE(std::regex_match(warnings[0],
                                 std::regex("tarvelin-cli: warning: the City database " + CITY_DB +
                                            " is \\d+ days old \\(built \\d{4}-\\d\\d-\\d\\d\\)")))
        << warnings[0];
}

TEST_F(CliEvidence, LookupFolderHoldsInputWhoisReportsAndChecksums) {
    const fs::path dir = folder.path() / "case";
    const CliRun r = run({"lookup", "--no-rdap", "--whois", "--evidence", dir.string(),
                          "--misp-password=hunter2", "81.2.69.160", "1.128.0.1"});
    // An unknown option is refused before any work, so no folder is made.
    EXPECT_EQ(r.status, 2);
    EXPECT_FALSE(fs::exists(dir));

    const CliRun ok = run({"lookup", "--no-rdap", "--whois", "--jsonl", "--evidence", dir.string(),
                           "81.2.69.160", "1.128.0.1"});
    ASSERT_EQ(ok.status, 0) << ok.err;
    EXPECT_EQ(files_under(dir),
              (std::vector<std::string>{
                  "SHA256SUMS", "input.txt", "manifest.json", "output.jsonl",
                  "reports/report_1.128.0.1_2.json", "reports/report_1.128.0.1_2.txt",
                  "reports/report_81.2.69.160_1.json", "reports/report_81.2.69.160_1.txt",
                  "whois/0001-81.2.69.160.txt", "whois/0002-1.128.0.1.txt"}));
    // Addresses given as arguments are written one per line, each with a line feed.
    EXPECT_EQ(read_file(dir / "input.txt"), "81.2.69.160\n1.128.0.1\n");
    EXPECT_EQ(read_file(dir / "output.jsonl"), ok.out);
    // The script's echo ends with a line feed, which the kept text does not have.
    EXPECT_EQ(read_file(dir / "whois/0001-81.2.69.160.txt"), "% answer for 81.2.69.160");
    EXPECT_NE(read_file(dir / "reports/report_81.2.69.160_1.txt").find("[SOURCES]\n"),
              std::string::npos);

    const ValueTree manifest = json_of(read_file(dir / "manifest.json"));
    EXPECT_EQ(manifest.at("tool").at("version"), "1.1.0");
    EXPECT_EQ(manifest.at("command"), "lookup");
    EXPECT_EQ(manifest.at("command_line").back(), "1.128.0.1");
    EXPECT_TRUE(is_utc(manifest.at("started_at")));
    EXPECT_TRUE(is_utc(manifest.at("finished_at")));
    EXPECT_EQ(manifest.at("host").at("system"), "Linux");
    EXPECT_EQ(manifest.at("sources").at("databases").size(), 3u);
    // One entry per address looked up, thus two.
    EXPECT_EQ(manifest.at("sources").at("system_whois").size(), 2u);
    EXPECT_EQ(sha256sum_check(dir), 0);
    // Every file but the sums is in them.
    const std::string sums = read_file(dir / "SHA256SUMS");
    // SHA256SUMS cannot hold its own sum, so ten files give nine lines.
    EXPECT_EQ(static_cast<std::size_t>(std::count(sums.begin(), sums.end(), '\n')),
              files_under(dir).size() - 1);
}

TEST_F(CliEvidence, AFolderThatHoldsAnythingIsRefusedBeforeAnyWork) {
    const fs::path dir = folder.path() / "used";
    fs::create_directories(dir);
    folder.write("used/notes.txt", "earlier case");
    const CliRun lookup = run({"lookup", "--no-rdap", "--evidence", dir.string(), "81.2.69.160"});
    EXPECT_EQ(lookup.status, 1);
    EXPECT_EQ(lookup.out, "");
    EXPECT_EQ(lookup.err, "tarvelin-cli: the evidence folder " + dir.string() +
                              " exists and is not empty; nothing was looked up\n");
    const CliRun batch =
        run({"batch", "--no-rdap", "--evidence", dir.string(), "-"}, "81.2.69.160\n");
    EXPECT_EQ(batch.status, 1);
    EXPECT_EQ(batch.out, "");
    // The earlier file is still the only one, so neither refused run left a manifest or any other
    // part of its output.
    EXPECT_EQ(files_under(dir), std::vector<std::string>{"notes.txt"});
    EXPECT_EQ(read_file(dir / "notes.txt"), "earlier case");
}

TEST_F(CliEvidence, BatchFolderHoldsTheListAndEveryOutput) {
    const fs::path dir = folder.path() / "batch-case";
    const std::string list = "# office\n81.2.69.160\n1.128.0.1\n";
    const std::string rows = folder.file("rows.jsonl");
    const CliRun r =
        run({"batch", "--no-rdap", "--evidence", dir.string(), "--rows", rows, "-"}, list);
    ASSERT_EQ(r.status, 0) << r.err;
    // ips.csv and clusters.csv are there although neither was asked for by option; rows.jsonl
    // comes with --rows.
    EXPECT_EQ(files_under(dir),
              (std::vector<std::string>{"SHA256SUMS", "clusters.csv", "input.txt", "ips.csv",
                                        "manifest.json", "rows.jsonl"}));
    // The list came through standard input and is kept whole, comment line included.
    EXPECT_EQ(read_file(dir / "input.txt"), list);
    EXPECT_EQ(read_file(dir / "ips.csv"), r.out);
    EXPECT_EQ(read_file(dir / "rows.jsonl"), read_file(rows));
    const ValueTree manifest = json_of(read_file(dir / "manifest.json"));
    EXPECT_EQ(manifest.at("command"), "batch");
    EXPECT_EQ(manifest.at("sources").at("registry").at("status"), "not asked");
    EXPECT_EQ(sha256sum_check(dir), 0);
    // Offline rows say the registry was not asked.
    const ValueTree row = json_of(lines_of(read_file(rows)).at(0));
    EXPECT_EQ(row.at("registry_status"), "not asked");
    EXPECT_TRUE(row.at("registry_fetched_at").is_null());
}

TEST(CliEvidenceRdap, RegistryAnswersAreKeptVerbatimWithTheirRequests) {
    // Skipped, not failed, on a machine without dnsmasq.
    if (!Dnsmasq::available()) GTEST_SKIP() << "dnsmasq is not installed";
    TempFolder folder;
    LoopbackRegistry registry("captured", FakeRdapServer::Scheme::Http);
    const std::string endpoints = write_endpoints(folder, registry.options());
    std::vector<std::string> common = database_args();
    common.insert(common.end(),
                  {"--assets", folder.path().string(), "--rdap-test-endpoints", endpoints});

    // lookup: the answer's source, and a private address that was never asked.
    const fs::path dir = folder.path() / "case";
    std::vector<std::string> call = common;
    call.insert(call.end(),
                {"lookup", "--jsonl", "--evidence", dir.string(), "74.125.225.229", "10.0.0.1"});
    const CliRun r = run_cli(call);
    EXPECT_EQ(r.status, 0) << r.err;
    const auto lines = lines_of(r.out);
    ASSERT_EQ(lines.size(), 2u) << r.out;
    const ValueTree answered = json_of(lines[0]).at("sources").at("registry");
    EXPECT_EQ(answered.at("status"), "answered");
    EXPECT_EQ(answered.at("registry"), "arin");
    EXPECT_EQ(answered.at("http_status"), 200);
    EXPECT_EQ(answered.at("from"), "live");
    EXPECT_TRUE(is_utc(answered.at("fetched_at")));
    EXPECT_NE(answered.at("request_url").get<std::string>().find("/ip/74.125.225.229"),
              std::string::npos);
    const ValueTree private_one = json_of(lines[1]).at("sources").at("registry");
    EXPECT_EQ(private_one.at("status"), "special-purpose");
    // No request was made for the private address, so there is no URL to name.
    EXPECT_TRUE(private_one.at("request_url").is_null());
    EXPECT_EQ(r.err.find("RDAP lookup failed"), std::string::npos) << r.err;
    // Being left out by rule is a notice of its own and not a failed lookup, and the status above
    // stays 0.
    EXPECT_NE(r.err.find("tarvelin-cli: RDAP not asked for 10.0.0.1: "), std::string::npos);

    const ValueTree request = json_of(read_file(dir / "answers/0001-74.125.225.229/request.json"));
    // The folder and the printed record have to tell the same story about where the answer came
    // from.
    EXPECT_EQ(request.at("source"), answered);
    // Requests count from 0 in the JSON array, while the body files count from 1.
    const ValueTree& first = request.at("requests").at(0);
    EXPECT_EQ(first.at("url"), answered.at("request_url"));
    EXPECT_EQ(first.at("http_status"), 200);
    // The answer's bytes as the registry sent them.
    const std::string body = read_file(dir / "answers/0001-74.125.225.229/answer-1.body");
    EXPECT_EQ(json_of(body).at("objectClassName"), "ip network");
    EXPECT_FALSE(fs::exists(dir / "answers/0002-10.0.0.1/answer-1.body"));
    EXPECT_EQ(sha256sum_check(dir), 0);

    // batch: every row carries its registry status and fetch time; the answers are kept.
    const fs::path batch_dir = folder.path() / "batch-case";
    const std::string rows = folder.file("rows.jsonl");
    std::vector<std::string> batch = common;
    batch.insert(batch.end(), {"batch", "--rows", rows, "--evidence", batch_dir.string(), "-"});
    // The first address is given twice, and each input line still gets its own row, three in all.
    const CliRun b = run_cli(batch, "74.125.225.229\n10.0.0.1\n74.125.225.229\n");
    EXPECT_EQ(b.status, 0) << b.err;
    const auto row_lines = lines_of(read_file(rows));
    ASSERT_EQ(row_lines.size(), 3u);
    const char* statuses[] = {"answered", "special-purpose", "answered"};
    for (std::size_t i = 0; i < 3; ++i) {
        const ValueTree row = json_of(row_lines[i]);
        EXPECT_EQ(row.at("registry_status"), statuses[i]);
        // True for rows 0 and 2 and false for row 1, the private address, whose time must not look
        // like a fetch.
        EXPECT_EQ(is_utc(row.at("registry_fetched_at")), i != 1) << row_lines[i];
    }
    EXPECT_TRUE(fs::exists(batch_dir / "answers/0001-74.125.225.229/answer-1.body"));
    // An address that was not asked still has a request.json, though the lookup above shows it
    // gets no answer body.
    EXPECT_TRUE(fs::exists(batch_dir / "answers/0002-10.0.0.1/request.json"));
    EXPECT_EQ(sha256sum_check(batch_dir), 0);
}

}  // namespace
}  // namespace tarvelin::testing
