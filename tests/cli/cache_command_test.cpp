// The registry cache from the command line: a batch asked twice answers the second time from
// the cache and says so per registry; `cache info` counts the answers, `cache clear` drops
// them; a cache that cannot be opened is one warning and the run goes on without it.
#include <gtest/gtest.h>

#include "cli/cli_runner.h"
#include "cli/cli_test_support.h"
#include "support/simulated_registries.h"

namespace tarvelin::testing {
namespace {

// Runs the command-line program as a child process against simulated registries and checks its
// output, its messages and how many requests the registries received. Each batch test starts its
// own simulated registries from the two networks here, writes an endpoints file that leads the
// program to them, and keeps its files in its own temporary folder. The request counts add up over
// a whole test, so a count that stays the same after another run shows that the run was answered
// from the cache.
std::vector<SimulatedNetwork> cli_networks() {
    return {{"arin", "23.10.0.0/24", "64500", "ARIN-ONE, US", "US"},
            {"ripencc", "31.10.0.0/24", "64502", "RIPE-ONE, DE", "DE"}};
}

// Moves on by one character after a match, so overlapping matches count too: "aa" is found twice
// in "aaa".
std::size_t count_of(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (auto pos = text.find(part); pos != std::string::npos; pos = text.find(part, pos + 1)) ++n;
    return n;
}

TEST(CliCache, SecondBatchAnswersFromTheCacheAndCacheInfoCountsTheAnswers) {
    TempFolder folder;
    SimulatedRegistries sim(cli_networks());
    const std::string endpoints = write_endpoints(folder, sim.options());
    // Only the path is built here. The "cache" folder does not exist yet, so the program has to
    // create it on the first run.
    const std::string cache = folder.file("cache/registry.sqlite");
    const std::vector<std::string> batch = {"--assets",
                                            folder.path().string(),
                                            "--rdap-test-endpoints",
                                            endpoints,
                                            "--cache",
                                            cache,
                                            "batch",
                                            "-"};
    // Two addresses fall in the arin network and one in the ripencc network, which gives the
    // counts 2 and 1 below.
    const std::string list = "23.10.0.1\n23.10.0.2\n31.10.0.5\n";
    const CliRun first = run_cli(batch, list);
    ASSERT_EQ(first.status, 0) << first.err;
    EXPECT_NE(first.err.find("registry arin: answered 2, reused 0"), std::string::npos)
        << first.err;
    const CliRun second = run_cli(batch, list);
    ASSERT_EQ(second.status, 0) << second.err;
    EXPECT_EQ(second.out, first.out);
    EXPECT_NE(second.err.find("registry arin: answered 0, from cache 2, reused 0"),
              std::string::npos)
        << second.err;
    // Still the first run's requests: one for each of the two arin addresses, although both lie in
    // the same /24.
    EXPECT_EQ(sim.requests("arin"), 2u);
    EXPECT_EQ(sim.requests("ripencc"), 1u);

    // --refresh asks again.
    std::vector<std::string> refresh = batch;
    // Goes in front because the options here precede the "batch" command word.
    refresh.insert(refresh.begin(), "--refresh");
    ASSERT_EQ(run_cli(refresh, list).status, 0);
    // The two arin addresses are asked again, so the count goes from 2 to 4.
    EXPECT_EQ(sim.requests("arin"), 4u);

    const CliRun info = run_cli({"--cache", cache, "cache", "info"});
    ASSERT_EQ(info.status, 0) << info.err;
    EXPECT_NE(info.out.find("location: " + cache + "\n"), std::string::npos) << info.out;
    EXPECT_NE(info.out.find("answers: 2 (arin 1, ripencc 1)\n"), std::string::npos) << info.out;
    EXPECT_NE(info.out.find("addresses: 3\n"), std::string::npos) << info.out;

    const CliRun clear = run_cli({"--cache", cache, "cache", "clear"});
    ASSERT_EQ(clear.status, 0) << clear.err;
    EXPECT_NE(run_cli({"--cache", cache, "cache", "info"}).out.find("answers: 0\n"),
              std::string::npos);
}

// A list answered wholly from the cache gives the live run's IP CSV, and the same rows (with
// their registry status and time fetched) whether made on one thread beside the registry run's
// or on several, the list long enough to go in blocks.
TEST(CliCache, CachedBatchGivesTheSameRowsOnOneJobOrSeveral) {
    TempFolder folder;
    SimulatedRegistries sim(cli_networks());
    const std::string endpoints = write_endpoints(folder, sim.options());
    const std::string cache = folder.file("cache/registry.sqlite");
    std::string list;
    for (int i = 0; i < 700; ++i) {
        list += i % 3 == 0 ? "31.10.0.5\n" : "23.10.0." + std::to_string(1 + i % 7) + "\n";
    }
    const auto batch = [&](const std::string& jobs, const std::string& rows) {
        return run_cli({"--assets", folder.path().string(), "--rdap-test-endpoints", endpoints,
                        "--cache", cache, "batch", "-j", jobs, "--rows", rows, "-"},
                       list);
    };
    const CliRun live = batch("1", folder.file("rows-live.jsonl"));
    ASSERT_EQ(live.status, 0) << live.err;
    // Taken after the live run has filled the cache; the last check compares against it to show
    // that neither cached run asked a registry.
    const std::size_t asked = sim.requests("arin") + sim.requests("ripencc");
    std::vector<std::string> rows;
    for (const char* jobs : {"1", "3"}) {
        SCOPED_TRACE(std::string("jobs ") + jobs);
        const std::string path = folder.file(std::string("rows-") + jobs + ".jsonl");
        const CliRun cached = batch(jobs, path);
        ASSERT_EQ(cached.status, 0) << cached.err;
        // The 7 counts different addresses, not lines, and the comma after it keeps a number such
        // as 70 from matching.
        EXPECT_NE(cached.err.find("registry arin: answered 0, from cache 7,"), std::string::npos)
            << cached.err;
        // Compared inside EXPECT_TRUE so that a failure does not print both long texts.
        EXPECT_TRUE(cached.out == live.out) << "the IP CSV as the live run's";
        rows.push_back(read_file(path));
        EXPECT_EQ(count_of(rows.back(), "\n"), 700u);
        EXPECT_EQ(count_of(rows.back(), "\"registry_status\":\"answered\""), 700u);
        // An empty or missing time would not match, leaving the count below 700.
        EXPECT_EQ(count_of(rows.back(), "\"registry_fetched_at\":\"20"), 700u);
    }
    // Both entries come from cached runs; the rows of the live run are not compared.
    EXPECT_TRUE(rows[0] == rows[1]) << "the rows of one job and of three";
    EXPECT_EQ(sim.requests("arin") + sim.requests("ripencc"), asked);
}

TEST(CliCache, CacheThatCannotBeOpenedIsOneWarningAndTheRunGoesOn) {
    TempFolder folder;
    SimulatedRegistries sim(cli_networks());
    const std::string endpoints = write_endpoints(folder, sim.options());
    // A folder below a plain file cannot be made, by root either.
    const std::string blocker = folder.write("blocker", "not a folder");
    const std::string cache = blocker + "/registry.sqlite";
    const CliRun run = run_cli({"--assets", folder.path().string(), "--rdap-test-endpoints",
                                endpoints, "--cache", cache, "batch", "-"},
                               "23.10.0.1\n");
    EXPECT_EQ(run.status, 0) << run.err;
    // Exactly one, so a warning repeated for each lookup would fail too.
    EXPECT_EQ(count_of(run.err, "warning: registry cache " + cache), 1u) << run.err;
    EXPECT_NE(run.out.find("23.10.0.1"), std::string::npos);
    EXPECT_EQ(sim.requests("arin"), 1u);
}

TEST(CliCache, WrongAgeIsAUsageError) {
    // "7 days" is passed as a single argument, so the space belongs to the value, and the message
    // must repeat it with its option.
    const CliRun run = run_cli({"cache", "prune", "--older-than", "7 days"});
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.err.find("--older-than 7 days"), std::string::npos) << run.err;
}

}  // namespace
}  // namespace tarvelin::testing
