// enrich, merge and the streaming of lookup: one row per input line in order, with an error
// row for a line that is no address, in each format; rows arrive while the pipe stays open;
// any number of threads gives the bytes of one; the shards of a list, enriched with --ip-csv
// and --state and merged in any grouping, give the batch run's IP CSV, clusters, rows, summary
// and map byte for byte.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

#include "cli/cli_runner.h"
#include "cli/cli_test_support.h"
#include "export/batch_csv.h"
#include "support/simulated_registries.h"

// POSIX leaves it to the program to declare this variable. PipedChild copies it to build the
// environment of its child.
extern char** environ;

namespace tarvelin::testing {
namespace {

// The tests that need only the shared databases use this fixture. What a test writes, the assets
// and the cache included, stays in its own folder, so an exit list written by one test cannot
// change the rows of another.
class CliEnrich : public ::testing::Test {
  protected:
    void SetUp() override { std::filesystem::create_directories(assets()); }

    std::filesystem::path assets() const { return folder.path() / "assets"; }

    // The options for the databases and assets come first and the subcommand with its own options
    // follows. PipedChild takes its arguments from here too, so both ways of starting the program
    // use the same data.
    std::vector<std::string> args(std::vector<std::string> more) const {
        std::vector<std::string> all = database_args();
        all.insert(all.end(), {"--assets", assets().string()});
        all.insert(all.end(), more.begin(), more.end());
        return all;
    }

    // The decoded views are cached in the test's folder.
    CliRun run(std::vector<std::string> more, const std::string& input = "") const {
        return run_cli(CliCall{args(std::move(more)), input, cache_env(), false, {}, 0, {}});
    }
    std::vector<std::pair<std::string, std::string>> cache_env() const {
        return {{"XDG_CACHE_HOME", folder.file("cache")}};
    }

    TempFolder folder;
};

const std::string ADDRESSES = "81.2.69.160\n2001:218::1\n1.128.0.1\n216.160.83.56\n";

// The IP CSV lines (without header) that batch gives for the list.
std::vector<std::string> batch_lines(const CliRun& batch) {
    // The header is the first line and is dropped, so index i is the row of the i-th valid address
    // of the list. The output must hold at least one line, because erasing from an empty vector is
    // undefined; callers check the exit status first.
    std::vector<std::string> lines = lines_of(batch.out);
    lines.erase(lines.begin());
    return lines;
}

// Works on single characters and knows nothing of CSV quoting. It can turn a CSV row into a
// tab-separated one only while no value of that row holds a comma or a quote, which is so for the
// addresses used here.
std::string replace_all(std::string text, char from, const std::string& to) {
    std::string out;
    for (const char c : text) {
        if (c == from) {
            out += to;
        } else {
            out += c;
        }
    }
    return out;
}

TEST_F(CliEnrich, EachFormatGivesOneRowPerLineInOrderWithErrorRows) {
    const CliRun batch = run({"batch", "--no-rdap", "-"}, ADDRESSES);
    ASSERT_EQ(batch.status, 0) << batch.err;
    const std::vector<std::string> ip_lines = batch_lines(batch);
    ASSERT_EQ(ip_lines.size(), 4u);
    ASSERT_EQ(ip_lines[0].find(','), std::string("81.2.69.160").size());
    // The input: the four addresses with a line that is no address, a blank line and a
    // comment between them; each gives a row.
    const std::string input =
        "81.2.69.160\nnot-an-ip\n2001:218::1\n\n# note\n1.128.0.1\r\n216.160.83.56";

    struct Case {
        std::vector<std::string> options;
        std::string expected;
    };
    const auto tsv = [](const std::string& csv_line) { return replace_all(csv_line, ',', "\t"); };
    const std::string header = std::string(IP_CSV_HEADER) + ",error\n";
    // Thirteen commas separate fourteen empty values. With one comma before them and one after, an
    // error row has 15 separators, so 16 columns: the address, fourteen empty fields and the
    // error, as many as the header has.
    const std::string empty14(13, ',');
    // Takes the text between the first and the second comma, the country column. The expected rows
    // are built from the batch output, so a change in the databases alters both sides together;
    // the check for GB keeps an empty or shifted column from passing unseen.
    const auto country = [&ip_lines](std::size_t i) {
        const std::size_t from = ip_lines[i].find(',') + 1;
        return ip_lines[i].substr(from, ip_lines[i].find(',', from) - from);
    };
    ASSERT_EQ(country(0), "GB");
    // The tab-separated form has no header and --csv has one. The last case asks for error before
    // ip, so the columns must follow the order of -f and not that of the full row. Blank lines and
    // comments are error rows in all these forms.
    const Case cases[] = {
        {{},
         tsv(ip_lines[0]) + "\t\n" + "not-an-ip" + std::string(14, '\t') +
             "\tInvalid IP: not-an-ip\n" + tsv(ip_lines[1]) + "\t\n" + std::string(15, '\t') +
             "Invalid IP: \n" + "# note" + std::string(15, '\t') + "Invalid IP: # note\n" +
             tsv(ip_lines[2]) + "\t\n" + tsv(ip_lines[3]) + "\t\n"},
        {{"--csv"},
         header + ip_lines[0] + ",\n" + "not-an-ip," + empty14 + ",Invalid IP: not-an-ip\n" +
             ip_lines[1] + ",\n" + "," + empty14 + ",Invalid IP: \n" + "# note," + empty14 +
             ",Invalid IP: # note\n" + ip_lines[2] + ",\n" + ip_lines[3] + ",\n"},
        {{"--jsonl", "-f", "ip,geo_country,error"},
         "{\"ip\":\"81.2.69.160\",\"geo_country\":\"" + country(0) + "\",\"error\":\"\"}\n" +
             "{\"ip\":\"not-an-ip\",\"geo_country\":\"\",\"error\":\"Invalid IP: not-an-ip\"}\n" +
             "{\"ip\":\"2001:218::1\",\"geo_country\":\"" + country(1) + "\",\"error\":\"\"}\n" +
             "{\"ip\":\"\",\"geo_country\":\"\",\"error\":\"Invalid IP: \"}\n" +
             "{\"ip\":\"# note\",\"geo_country\":\"\",\"error\":\"Invalid IP: # note\"}\n" +
             "{\"ip\":\"1.128.0.1\",\"geo_country\":\"" + country(2) + "\",\"error\":\"\"}\n" +
             "{\"ip\":\"216.160.83.56\",\"geo_country\":\"" + country(3) + "\",\"error\":\"\"}\n"},
        {{"-f", "error,ip"},
         "\t81.2.69.160\nInvalid IP: not-an-ip\tnot-an-ip\n\t2001:218::1\nInvalid IP: \t\n"
         "Invalid IP: # note\t# note\n\t1.128.0.1\n\t216.160.83.56\n"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> options = {"enrich"};
        options.insert(options.end(), c.options.begin(), c.options.end());
        const CliRun enriched = run(options, input);
        // Lines that are no address leave the exit status at 0, because each is reported in its
        // own row. Batch differs here and exits with 1 when it refuses a line.
        EXPECT_EQ(enriched.status, 0) << enriched.err;
        // The number of options labels the case in a failure: 0, 1, 3 and 2, different for each of
        // the four.
        EXPECT_EQ(enriched.out, c.expected) << c.options.size();
    }
}

TEST_F(CliEnrich, CsvQuotesAValueWithACommaOrAQuote) {
    // The whole line a,"b" is taken as one address and not split at its comma. Both the value and
    // the message that repeats it are put in quotes, with each inner quote doubled.
    const CliRun enriched = run({"enrich", "--csv", "-f", "ip,error"}, "a,\"b\"\n");
    EXPECT_EQ(enriched.status, 0);
    EXPECT_EQ(enriched.out, "ip,error\n\"a,\"\"b\"\"\",\"Invalid IP: a,\"\"b\"\"\"\n");
}

TEST_F(CliEnrich, UnknownFieldIsAUsageError) {
    const CliRun enriched = run({"enrich", "-f", "ip,nope"}, ADDRESSES);
    EXPECT_EQ(enriched.status, 2);
    EXPECT_NE(enriched.err.find("nope"), std::string::npos) << enriched.err;
    // The field names are checked before any row is written, so a wrong name leaves standard
    // output empty although the input holds good addresses.
    EXPECT_TRUE(enriched.out.empty());
}

// A generated list of many blocks: two and three threads write the bytes of one.
TEST_F(CliEnrich, ThreadsGiveTheBytesOfOne) {
    const std::vector<std::string> some = {"81.2.69.160",   "2001:218::1", "1.128.0.1",
                                           "216.160.83.56", "bogus",       "89.160.20.112",
                                           "67.43.156.1",   "175.16.199.1"};
    std::string input;
    std::size_t valid = 0;
    for (std::size_t i = 0; i < 5000; ++i) {
        // Since 3 and 8 share no factor, steps of 3 reach all eight entries, and i / 11 shifts the
        // pattern every 11 lines. For i = 1 the index is 3; for i = 11 it is (33 + 1) % 8 = 2, not
        // 1. Blocks of lines thus differ, and blocks written in the wrong order would show.
        const std::string& line = some[(i * 3 + i / 11) % some.size()];
        input += line + "\n";
        // The comparison adds 1 for each line that is an address. The sum is needed for batch,
        // which gives no row to a bogus line.
        valid += line != "bogus";
    }
    const CliRun one = run({"enrich", "--jobs", "1"}, input);
    ASSERT_EQ(one.status, 0) << one.err;
    // Enrich gives the bogus lines a row too, so the count is that of the input. Without this
    // check, two equally short outputs would still compare as equal.
    EXPECT_EQ(lines_of(one.out).size(), 5000u);
    for (const char* jobs : {"2", "3"}) {
        const CliRun many = run({"enrich", "--jobs", jobs}, input);
        EXPECT_EQ(many.status, 0);
        EXPECT_EQ(many.out, one.out) << jobs;
    }
    const CliRun batch_one = run({"batch", "--no-rdap", "--jobs", "1", "-"}, input);
    const CliRun batch_two = run({"batch", "--no-rdap", "--jobs", "2", "-"}, input);
    EXPECT_EQ(batch_one.status, 1);  // the bogus lines are refused
    EXPECT_EQ(batch_two.out, batch_one.out);
    // One line is the header and the rest are the valid lines. Repeated addresses are counted each
    // time, so batch must give a row for every occurrence and not one for each distinct address.
    EXPECT_EQ(lines_of(batch_one.out).size(), 1u + valid);
}

// A child whose standard input and output are pipes this test holds.
class PipedChild {
  public:
    // Starts the program and keeps only the far ends of the two pipes. The checks are EXPECTs
    // because an ASSERT cannot be used in a constructor. Standard error is not redirected, so
    // messages of the child appear with those of the test.
    explicit PipedChild(const std::vector<std::string>& args,
                        const std::vector<std::pair<std::string, std::string>>& env) {
        int in[2];
        int out[2];
        // Close-on-exec keeps the child from inheriting this side's ends. If it held the write end
        // of its own input, closing that end here would not give it an end of file and it would
        // wait forever. The copies that dup2 makes on 0 and 1 do not carry the flag and stay open.
        EXPECT_EQ(::pipe2(in, O_CLOEXEC), 0);
        EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        std::vector<std::string> argv_text = {cli_program()};
        argv_text.insert(argv_text.end(), args.begin(), args.end());
        std::vector<char*> argv;
        // The pointers are taken only once argv_text is complete. Adding a string later could move
        // the others and leave the pointers dangling. The environment below is built in the same
        // two steps, and both arrays end with a null pointer as posix_spawn requires.
        for (std::string& a : argv_text) argv.push_back(a.data());
        argv.push_back(nullptr);
        std::vector<std::string> env_text;
        for (char** e = environ; *e != nullptr; ++e) env_text.emplace_back(*e);
        for (const auto& [name, value] : env) env_text.push_back(name + "=" + value);
        std::vector<char*> envp;
        for (std::string& e : env_text) envp.push_back(e.data());
        envp.push_back(nullptr);
        EXPECT_EQ(::posix_spawn(&_pid, cli_program(), &actions, nullptr, argv.data(), envp.data()),
                  0);
        // The child has its own copies of in[0] and out[1] by now, so the parent closes its own.
        // While the parent kept out[1] open, read_lines would not see the end of the output after
        // the child had gone.
        posix_spawn_file_actions_destroy(&actions);
        ::close(in[0]);
        ::close(out[1]);
        _in = in[1];
        _out = out[0];
    }
    // Also cleans up after a test that stopped early: a child that wait() has not collected is
    // killed and then reaped, so no process or zombie stays behind. After wait() the pid is -1 and
    // this part is skipped.
    ~PipedChild() {
        close_input();
        if (_out >= 0) ::close(_out);
        if (_pid > 0) {
            ::kill(_pid, SIGKILL);
            ::waitpid(_pid, nullptr, 0);
        }
    }

    void write(const std::string& text) {
        // A single call has to take the whole text. That holds for the short lines written here,
        // which fit in an empty pipe. The ASSERT leaves only this function, so the test itself
        // goes on after a failure.
        ASSERT_EQ(::write(_in, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    }
    void close_input() {
        if (_in >= 0) ::close(_in);
        // The -1 makes a second call harmless, which matters because the destructor calls this
        // again after a test has closed the input. Otherwise it could close a descriptor that has
        // been given to something else since.
        _in = -1;
    }

    // Reads until `lines` line feeds have come; what came, within 60 s at most.
    std::string read_lines(std::size_t lines) {
        std::string got;
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        // A read takes whatever is there, so the result can hold more lines than were asked for.
        // The tests compare the whole text, and a row that comes too early or twice therefore
        // fails them.
        while (static_cast<std::size_t>(std::count(got.begin(), got.end(), '\n')) < lines &&
               std::chrono::steady_clock::now() < until) {
            pollfd p{_out, POLLIN, 0};
            // The poll waits 200 ms at most, so the deadline is looked at even when nothing
            // arrives. A timeout or an interrupted poll just starts the next round.
            if (::poll(&p, 1, 200) <= 0) continue;
            char buffer[4096];
            const ssize_t n = ::read(_out, buffer, sizeof buffer);
            // Zero means that the child has closed its output and a negative value is an error.
            // Either ends the wait at once with what has come so far.
            if (n <= 0) break;
            got.append(buffer, static_cast<std::size_t>(n));
        }
        return got;
    }

    // Blocks until the child ends, so the input must be closed first or a child that is still
    // reading would hang the test. A child ended by a signal gives -1, which no normal exit status
    // can be.
    int wait() {
        int status = 0;
        ::waitpid(_pid, &status, 0);
        // The number may be given to another process once the child is reaped, so it is forgotten
        // here and the destructor has nothing left to kill.
        _pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

  private:
    // For all three members -1 means that there is nothing to close or to collect.
    pid_t _pid = -1;
    int _in = -1;
    int _out = -1;
};

// The reader keeps the pipe open: each row arrives before the next line is written.
TEST_F(CliEnrich, RowsArriveWhileThePipeStaysOpen) {
    struct Case {
        std::vector<std::string> command;
        std::string first_line, second_line;
        std::string first_row_start, second_row_start;
    };
    // One short line is far less than a block of work, so the program has to pass it on without
    // waiting for more, with two threads as well. In the first case an error row has to arrive
    // just as promptly as a good one.
    const Case cases[] = {
        {{"enrich", "-f", "ip,geo_country"},
         "81.2.69.160\n",
         "nope\n",
         "81.2.69.160\tGB\n",
         "nope\t\n"},
        {{"enrich", "--jobs", "2", "--jsonl", "-f", "ip"},
         "81.2.69.160\n",
         "1.128.0.1\n",
         "{\"ip\":\"81.2.69.160\"}\n",
         "{\"ip\":\"1.128.0.1\"}\n"},
        {{"lookup", "--no-rdap", "--jsonl", "-f", "ip"},
         "81.2.69.160\n",
         "1.128.0.1\n",
         "{\"ip\":\"81.2.69.160\"}\n",
         "{\"ip\":\"1.128.0.1\"}\n"},
        {{"lookup", "--no-rdap", "--csv", "-f", "ip,geo_country"},
         "81.2.69.160\n",
         "1.128.0.1\n",
         "ip,geo_country\n81.2.69.160,GB\n",
         "1.128.0.1,\n"},
    };
    for (const Case& c : cases) {
        PipedChild child(args(c.command), cache_env());
        child.write(c.first_line);
        // With --csv the header comes together with the first row, so two lines are awaited there
        // and one in the other cases.
        const std::size_t first_rows =
            std::count(c.first_row_start.begin(), c.first_row_start.end(), '\n');
        EXPECT_EQ(child.read_lines(first_rows), c.first_row_start) << c.command[0];
        child.write(c.second_line);
        EXPECT_EQ(child.read_lines(1), c.second_row_start) << c.command[0];
        child.close_input();
        // Closing the input must not bring out anything that was held back: the child ends, the
        // read sees the end of file, and the result is empty without the 60 s running out.
        EXPECT_EQ(child.read_lines(1), "");
        EXPECT_EQ(child.wait(), 0);
    }
}

// The state of enrich counts what the batch run's state counts whatever enrich writes: a
// place that is only its country's stand-in point (2001:220::/32 in the City test database)
// included.
TEST_F(CliEnrich, StateOfEveryOutputFormIsTheBatchRunsState) {
    // The country-only address comes twice, with another between, so a state that counts addresses
    // once or loses the mark of such a place differs from the batch run's.
    const std::string list = "2001:220::1\n81.2.69.160\n2001:220::1\n";
    const std::string batch_state = folder.file("batch.state");
    const CliRun batch = run({"batch", "--no-rdap", folder.write("list.txt", list), "--csv",
                              folder.file("batch.csv"), "--state", batch_state});
    ASSERT_EQ(batch.status, 0) << batch.err;
    // Makes sure that the list really produces such a place. Without the mark in the batch state,
    // the comparisons below could agree without testing it.
    ASSERT_NE(read_file(batch_state).find("\"country_only\":true"), std::string::npos);
    for (const std::vector<std::string>& form :
         {std::vector<std::string>{}, {"--ip-csv"}, {"-f", "ip,geo_country"}}) {
        // All forms write to the same path, so a state file that is already there has to be
        // replaced and not added to.
        const std::string state = folder.file("enrich.state");
        std::vector<std::string> command = {"enrich", "--state", state};
        command.insert(command.end(), form.begin(), form.end());
        const CliRun enriched = run(command, list);
        ASSERT_EQ(enriched.status, 0) << enriched.err;
        EXPECT_EQ(read_file(state), read_file(batch_state)) << ::testing::PrintToString(form);
    }
}

// A list cut into three shards: enrich --ip-csv --state on each, then merge, in three
// groupings, gives the batch run's outputs byte for byte; so do batch --state shards.
TEST_F(CliEnrich, ShardsMergedInAnyGroupingGiveTheBatchRunsOutputs) {
    { std::ofstream(assets() / "tor_exit_nodes.txt") << "81.2.69.160\n"; }
    const std::vector<std::string> some = {
        "81.2.69.160", "2001:218::1",  "1.128.0.1",     "216.160.83.56", "89.160.20.112",
        "67.43.156.1", "175.16.199.1", "2.125.160.216", "23.32.0.1",     "50.114.0.1"};
    std::vector<std::string> shards(3);
    std::string list;
    for (std::size_t i = 0; i < 300; ++i) {
        // Steps of 7 over ten entries reach them all, and i / 13 shifts the pattern: i = 13 gives
        // (91 + 1) % 10 = 2 where the plain step would give 1. The same addresses recur in
        // different shards, so merge has to add up their counts.
        const std::string line = some[(i * 7 + i / 13) % some.size()] + "\n";
        list += line;
        shards[i < 40 ? 0 : (i < 190 ? 1 : 2)] += line;
    }
    // These two lines go into the middle shard after the list was built, so the list is put
    // together again below. With --ip-csv they give no row, unlike in the other output forms, or
    // the joined shards would not match the batch CSV.
    shards[1] += "# a comment\n\n";
    list = shards[0] + shards[1] + shards[2];
    const std::string list_file = folder.write("list.txt", list);
    const std::string clusters = folder.file("clusters.csv");
    const std::string rows = folder.file("rows.jsonl");
    const std::string map = folder.file("map.svg");
    const CliRun batch = run(
        {"batch", "--no-rdap", list_file, "--clusters", clusters, "--rows", rows, "--map", map});
    ASSERT_EQ(batch.status, 0) << batch.err;
    const CliRun summary = run({"summary", rows});
    ASSERT_EQ(summary.status, 0);

    // enrich --ip-csv writes no header, so that the outputs of shards can simply be joined. The
    // header is put in front once, and the parts must be added in the order of the shards.
    std::string ip_csv = std::string(IP_CSV_HEADER) + "\n";
    std::string shard_rows;
    std::vector<std::string> states;
    std::vector<std::string> batch_states;
    for (std::size_t i = 0; i < shards.size(); ++i) {
        const std::string state = folder.file("shard" + std::to_string(i) + ".state");
        const std::string rows_part = folder.file("shard" + std::to_string(i) + ".jsonl");
        const CliRun part =
            run({"enrich", "--ip-csv", "--state", state, "--rows", rows_part}, shards[i]);
        ASSERT_EQ(part.status, 0) << part.err;
        ip_csv += part.out;
        shard_rows += read_file(rows_part);
        states.push_back(state);
        const std::string shard_file = folder.write("shard" + std::to_string(i), shards[i]);
        const std::string batch_state = folder.file("batch" + std::to_string(i) + ".state");
        const CliRun part_batch = run({"batch", "--no-rdap", shard_file, "--csv",
                                       folder.file("part.csv"), "--state", batch_state});
        ASSERT_EQ(part_batch.status, 0) << part_batch.err;
        batch_states.push_back(batch_state);
    }
    EXPECT_EQ(ip_csv, batch.out);
    EXPECT_EQ(shard_rows, read_file(rows));

    // Merging two states into a new one must lose nothing that a later merge needs. The middle
    // shard is joined once with the first and once with the last, and in both cases the shards
    // keep their order from left to right.
    const std::string first_two = folder.file("01.state");
    const std::string last_two = folder.file("12.state");
    ASSERT_EQ(run({"merge", states[0], states[1], "--state", first_two}).status, 0);
    ASSERT_EQ(run({"merge", states[1], states[2], "--state", last_two}).status, 0);
    const std::vector<std::vector<std::string>> groupings = {
        {states[0], states[1], states[2]},
        {first_two, states[2]},
        {states[0], last_two},
        {batch_states[0], batch_states[1], batch_states[2]}};
    for (const auto& grouping : groupings) {
        std::vector<std::string> command = {"merge"};
        command.insert(command.end(), grouping.begin(), grouping.end());
        const std::string merged_map = folder.file("merged.svg");
        const std::string merged_summary = folder.file("merged.txt");
        // The clusters go to standard output and are compared there with the file of the batch
        // run. The summary is compared with what the summary command made from the batch run's
        // rows.
        command.insert(command.end(),
                       {"--summary", merged_summary, "--map", merged_map, "--clusters", "-"});
        const CliRun merged = run(command);
        EXPECT_EQ(merged.status, 0) << merged.err;
        EXPECT_EQ(merged.out, read_file(clusters)) << grouping.size();
        EXPECT_EQ(read_file(merged_map), read_file(map));
        EXPECT_EQ(read_file(merged_summary), summary.out);
    }
    // The clusters say something: the exit list's address flags its AS, several ASes appear.
    EXPECT_GT(lines_of(read_file(clusters)).size(), 4u);
}

// Offline by default: no registry is asked and the rows are batch's --no-rdap rows; with
// --registry the registries are asked and the rows are those of the batch run against them.
TEST(CliEnrichRegistry, AsksTheRegistriesOnlyWithRegistry) {
    TempFolder folder;
    // Both addresses of the list lie in this one prefix. The ASN 64500 in a row is therefore the
    // sign that the registry's answer was used.
    SimulatedRegistries sim{{{"arin", "23.10.0.0/24", "64500", "ARIN-ONE, US", "US"}}};
    std::vector<std::string> common = database_args();
    common.insert(common.end(), {"--assets", folder.path().string(), "--rdap-test-endpoints",
                                 write_endpoints(folder, sim.options())});
    const auto with = [&common](std::vector<std::string> more) {
        std::vector<std::string> all = common;
        all.insert(all.end(), more.begin(), more.end());
        return all;
    };
    const std::string list = "23.10.0.1\n23.10.0.2\n";
    const CliRun batch = run_cli(with({"batch", "-"}), list);
    ASSERT_EQ(batch.status, 0) << batch.err;
    ASSERT_NE(batch.out.find(",64500,"), std::string::npos) << batch.out;
    const CliRun offline_batch = run_cli(with({"--no-rdap", "batch", "-"}), list);
    // The count is taken after the offline batch, so requests by that run would be part of it. The
    // check for 2 * asked at the end then could not hold, as the live enrich asks only as often as
    // the live batch.
    const std::size_t asked = sim.requests("arin");
    ASSERT_GT(asked, 0u);

    const CliRun offline = run_cli(with({"enrich", "--ip-csv"}), list);
    EXPECT_EQ(offline.status, 0) << offline.err;
    EXPECT_EQ(std::string(IP_CSV_HEADER) + "\n" + offline.out, offline_batch.out);
    EXPECT_EQ(sim.requests("arin"), asked);

    const CliRun live = run_cli(with({"enrich", "--ip-csv", "--registry"}), list);
    EXPECT_EQ(live.status, 0) << live.err;
    EXPECT_EQ(std::string(IP_CSV_HEADER) + "\n" + live.out, batch.out);
    // The common options name no cache, so the live enrich has to ask again, exactly as many times
    // as the batch did.
    EXPECT_EQ(sim.requests("arin"), 2 * asked);
}

// Offline, the registry cache answers what it holds: after a batch has kept the answers, enrich
// gives that batch's rows without asking anyone; --no-cache gives the offline rows.
TEST(CliEnrichRegistry, OfflineRowsTakeTheCachedAnswers) {
    TempFolder folder;
    SimulatedRegistries sim{{{"arin", "23.10.0.0/24", "64500", "ARIN-ONE, US", "US"}}};
    std::vector<std::string> common = database_args();
    common.insert(common.end(), {"--assets", folder.path().string(), "--rdap-test-endpoints",
                                 write_endpoints(folder, sim.options()), "--cache",
                                 folder.file("registry.sqlite")});
    const auto with = [&common](std::vector<std::string> more) {
        std::vector<std::string> all = common;
        all.insert(all.end(), more.begin(), more.end());
        return all;
    };
    const std::string list = "23.10.0.1\n23.10.0.2\n";
    // This run has to come first: it asks the registry and fills the cache file that the later
    // runs are given as well.
    const CliRun batch = run_cli(with({"batch", "-"}), list);
    ASSERT_EQ(batch.status, 0) << batch.err;
    ASSERT_NE(batch.out.find(",64500,"), std::string::npos) << batch.out;
    // The cache is already filled here, yet --no-rdap is expected to give the same rows as enrich
    // with --no-cache below, so this run supplies the text to compare with.
    const CliRun offline_batch = run_cli(with({"--no-rdap", "batch", "-"}), list);
    const std::size_t asked = sim.requests("arin");

    const CliRun cached = run_cli(with({"enrich", "--ip-csv"}), list);
    EXPECT_EQ(cached.status, 0) << cached.err;
    EXPECT_EQ(std::string(IP_CSV_HEADER) + "\n" + cached.out, batch.out);
    const CliRun uncached = run_cli(with({"--no-cache", "enrich", "--ip-csv"}), list);
    EXPECT_EQ(uncached.status, 0) << uncached.err;
    EXPECT_EQ(std::string(IP_CSV_HEADER) + "\n" + uncached.out, offline_batch.out);
    EXPECT_EQ(sim.requests("arin"), asked);
}

TEST_F(CliEnrich, MergeRefusesAFileThatIsNoState) {
    // The file is valid JSON and only its format value is wrong, so merge has to check that value
    // and not just whether the line parses. The refusal exits with 1, not with the 2 of a usage
    // error, and comes before any cluster is written.
    const std::string bad = folder.write("bad.state", "{\"format\":\"other\"}\n");
    const CliRun merged = run({"merge", bad, "--clusters", "-"});
    EXPECT_EQ(merged.status, 1);
    EXPECT_NE(merged.err.find("bad.state: not a batch state"), std::string::npos) << merged.err;
    EXPECT_TRUE(merged.out.empty());
}

}  // namespace
}  // namespace tarvelin::testing
