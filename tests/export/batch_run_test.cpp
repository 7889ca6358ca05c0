#include "export/batch_run.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "export/batch_list.h"
#include "support/test_data.h"

namespace tarvelin {
namespace {

namespace fs = std::filesystem;

std::string testdata() {
    return testing::testdata_dir().string();
}

// Gives each test an assets folder named after the process id, so test programs running at the
// same time do not share one. Removing it afterwards keeps an exit list or cache from reaching the
// next test.
class BatchRun : public ::testing::Test {
  protected:
    void SetUp() override {
        assets_ =
            fs::temp_directory_path() / ("tarvelin-batch-assets-" + std::to_string(::getpid()));
        fs::create_directories(assets_);
    }
    void TearDown() override { fs::remove_all(assets_); }
    fs::path assets_;
};

// The engine has no database paths and the null pointer stands for no registry lookups, so just
// the address, score and rating are filled. The repeated address is kept: it gives two lines and
// counts twice in the cluster.
TEST_F(BatchRun, NoDatabaseAndNoNetworkGivesEmptyFieldsAndOneUnknownCluster) {
    GeoIPEngine geo;
    AnalysisEngine analysis(assets_);
    BatchAccumulator acc(analysis, BatchAccumulator::Rows::Drop);
    run_batch_lookups(parse_batch_list("192.0.2.1\n192.0.2.1\n"), {geo, nullptr, analysis}, acc);
    EXPECT_EQ(acc.ip_csv(),
              "ip,geo_country,geo_region,geo_city,lat,lon,tz,asn,asn_org,asn_country,rir_country,"
              "best_cidr,confidence_score,confidence_rating,tor_flags\n"
              "192.0.2.1,,,,,,,,,,,,0.0,LOW,\n"
              "192.0.2.1,,,,,,,,,,,,0.0,LOW,\n");
    EXPECT_EQ(acc.cluster_csv(),
              "asn,asn_org,ip_count,distinct_geo_countries,distinct_asn_countries,"
              "distinct_rir_countries,flags,cidrs,sample_ips\n"
              "UNKNOWN,,2,0,0,0,,,192.0.2.1;192.0.2.1\n");
    // With Rows::Drop the CSV and clusters are still built, but no row objects are held.
    EXPECT_TRUE(acc.rows().empty());
    // Taking the IP CSV leaves the clusters in place.
    const std::string csv = acc.take_ip_csv();
    // Three line ends are the header and the two addresses.
    EXPECT_EQ(std::count(csv.begin(), csv.end(), '\n'), 3);
    EXPECT_NE(acc.cluster_csv().find("\nUNKNOWN,,2,"), std::string::npos);
}

TEST_F(BatchRun, CityAndAsnDatabasesFillTheGeoColumns) {
    GeoIPEngine geo;
    ASSERT_EQ(geo.set_paths(testdata() + "/mmdb/GeoIP2-City-Test.mmdb", "",
                            testdata() + "/mmdb/GeoLite2-ASN-Test.mmdb"),
              std::nullopt);
    AnalysisEngine analysis(assets_);
    BatchAccumulator acc(analysis);
    run_batch_lookups({"81.2.69.160"}, {geo, nullptr, analysis}, acc);
    // A list of one address gives exactly two lines.
    const std::string& csv = acc.ip_csv();
    EXPECT_EQ(std::count(csv.begin(), csv.end(), '\n'), 2);
    // The five fields after the time zone, from asn to best_cidr, are empty here even with an ASN
    // database loaded, as no registry engine takes part.
    EXPECT_TRUE(
        csv.ends_with("\n81.2.69.160,GB,ENG,London,51.5142,-0.0931,Europe/London,,,,,,0.0,LOW,\n"))
        << csv;
    ASSERT_EQ(acc.rows().size(), 1u);
    EXPECT_EQ(acc.rows()[0].geo_country, "GB");
}

// Through the decoded view of the databases a batch writes the same texts, byte for byte, as
// through the tree walk: every column, the clusters, the rows and the summary.
TEST_F(BatchRun, DecodedViewGivesTheSameCsvRowsAndSummary) {
    { std::ofstream(assets_ / "tor_exit_nodes.txt") << "81.2.69.160\n"; }
    GeoIPEngine geo;
    ASSERT_EQ(geo.set_paths(testdata() + "/mmdb/GeoIP2-City-Test.mmdb",
                            testdata() + "/mmdb/GeoLite2-Country-Test.mmdb",
                            testdata() + "/mmdb/GeoLite2-ASN-Test.mmdb"),
              std::nullopt);
    GeoViewOptions options;
    options.use_cache = false;
    const auto view = GeoDecodedView::open(geo, options);
    ASSERT_NE(view, nullptr);
    AnalysisEngine analysis(assets_);
    const BatchList list = read_batch_list(
        "81.2.69.160\n2001:218::1\n1.128.0.1\n::ffff:81.2.69.142\n89.160.20.112\n"
        "2.125.160.216\n10.0.0.1\n2a02:cf80::1\n 216.160.83.56\n67.43.156.1\n"
        "2001:480::1\n175.16.199.1\n81.2.69.160\n");
    const std::vector<std::string>& ips = list.ips;
    BatchAccumulator walked(analysis);
    run_batch_lookups(ips, {geo, nullptr, analysis}, walked);
    // Through the view, the texts parsed for it, or taken with the IPv4 addresses the list's
    // reader knew (on one thread and on two).
    for (const auto& [known, jobs] :
         {std::pair<const std::vector<KnownIpv4>*, unsigned>{nullptr, 1},
          {&list.ipv4, 1},
          {&list.ipv4, 2}}) {
        SCOPED_TRACE(jobs);
        BatchAccumulator viewed(analysis);
        run_batch_lookups(ips, {geo, nullptr, analysis, view.get(), jobs, known}, viewed);
        EXPECT_EQ(viewed.ip_csv(), walked.ip_csv());
        EXPECT_EQ(viewed.cluster_csv(), walked.cluster_csv());
        EXPECT_EQ(viewed.rows_jsonl(), walked.rows_jsonl());
        EXPECT_EQ(viewed.summary().to_value().dump(), walked.summary().to_value().dump());
    }
    // The lines say something: located addresses and the exit list match are in them.
    EXPECT_NE(walked.ip_csv().find(",London,51.5142,-0.0931,Europe/London,"), std::string::npos)
        << walked.ip_csv();
    EXPECT_NE(walked.ip_csv().find("KNOWN_TOR_EXIT"), std::string::npos) << walked.ip_csv();
}

// Several worker threads give what one gives, byte for byte, through the tree walk and the
// view alike, for a list of many blocks (more than are ever in flight, so that blocks reuse the
// buffers of delivered ones); streamed to sinks, the texts are the held ones, and an
// accumulator that takes only the IP CSV and the clusters gives them too.
TEST_F(BatchRun, WorkerThreadsGiveTheTextsOfOne) {
    { std::ofstream(assets_ / "tor_exit_nodes.txt") << "81.2.69.160\n"; }
    GeoIPEngine geo;
    ASSERT_EQ(geo.set_paths(testdata() + "/mmdb/GeoIP2-City-Test.mmdb",
                            testdata() + "/mmdb/GeoLite2-Country-Test.mmdb",
                            testdata() + "/mmdb/GeoLite2-ASN-Test.mmdb"),
              std::nullopt);
    GeoViewOptions options;
    options.use_cache = false;
    const auto view = GeoDecodedView::open(geo, options);
    ASSERT_NE(view, nullptr);
    AnalysisEngine analysis(assets_);
    const std::vector<std::string> some = {"81.2.69.160",   "2001:218::1",   "1.128.0.1",
                                           "89.160.20.112", "2.125.160.216", "10.0.0.1",
                                           "216.160.83.56", "67.43.156.1",   "175.16.199.1"};
    std::string text;
    for (std::size_t i = 0; i < 9000; ++i) text += some[(i * 5 + i / 7) % some.size()] + "\n";
    // With the IPv4 addresses the list's reader knew, which the lean runs below take.
    const BatchList list = read_batch_list(text);
    const std::vector<std::string>& ips = list.ips;
    ASSERT_EQ(ips.size(), 9000u);

    BatchAccumulator one(analysis, BatchAccumulator::Rows::Keep);
    one.keep_state();
    run_batch_lookups(ips, {geo, nullptr, analysis}, one);
    for (const GeoDecodedView* v : {static_cast<const GeoDecodedView*>(nullptr), view.get()}) {
        for (const unsigned jobs : {2u, 3u}) {
            BatchAccumulator many(analysis, BatchAccumulator::Rows::Keep);
            many.keep_state();
            std::string csv;
            std::string rows;
            many.stream_to([&csv](std::string_view t) { csv += t; },
                           [&rows](std::string_view t) { rows += t; });
            std::size_t last_done = 0;
            run_batch_lookups(ips, {geo, nullptr, analysis, v, jobs}, many,
                              [&last_done](std::size_t done) {
                                  EXPECT_GT(done, last_done);
                                  last_done = done;
                              });
            EXPECT_EQ(last_done, ips.size());
            EXPECT_EQ(csv, one.ip_csv());
            EXPECT_EQ(rows, one.rows_jsonl());
            EXPECT_TRUE(many.rows().empty());
            EXPECT_EQ(many.cluster_csv(), one.cluster_csv());
            EXPECT_EQ(many.summary().to_value().dump(), one.summary().to_value().dump());
            EXPECT_EQ(many.state()->to_text(), one.state()->to_text());
            // An accumulator that takes only the IP CSV and the clusters is handed the rows
            // alone.
            BatchAccumulator lean(analysis, BatchAccumulator::Rows::Drop,
                                  BatchAccumulator::Summary::Skip);
            ASSERT_FALSE(lean.takes_whole_lines());
            std::string lean_csv;
            lean.stream_to([&lean_csv](std::string_view t) { lean_csv += t; }, {});
            run_batch_lookups(ips, {geo, nullptr, analysis, v, jobs, &list.ipv4}, lean);
            EXPECT_EQ(lean_csv, one.ip_csv());
            EXPECT_EQ(lean.cluster_csv(), one.cluster_csv());
        }
    }
    EXPECT_EQ(std::count(one.ip_csv().begin(), one.ip_csv().end(), '\n'), 9001);
    EXPECT_NE(one.ip_csv().find("KNOWN_TOR_EXIT"), std::string::npos);
}

TEST_F(BatchRun, AShortListTakesTheViewOnlyFromTheCache) {
    GeoIPEngine geo;
    ASSERT_EQ(geo.set_paths(testdata() + "/mmdb/GeoIP2-City-Test.mmdb", "", ""), std::nullopt);
    const fs::path cache = assets_ / "cache";
    struct CacheHome {
        explicit CacheHome(const fs::path& p) { setenv("XDG_CACHE_HOME", p.c_str(), 1); }
        ~CacheHome() { unsetenv("XDG_CACHE_HOME"); }
    } cache_home(cache);
    const auto views = [&cache] {
        std::size_t n = 0;
        if (fs::exists(cache / "tarvelin")) {
            // The databases' digests are kept in the same folder.
            for (const auto& e : fs::directory_iterator(cache / "tarvelin")) {
                n += e.path().extension() == ".view" ? 1 : 0;
            }
        }
        return n;
    };
    EXPECT_EQ(open_batch_view(geo, 10), nullptr);
    EXPECT_EQ(views(), 0u) << "nothing built for a short list";
    std::size_t told = 0;
    const auto built = open_batch_view(geo, BATCH_VIEW_BUILD_ADDRESSES,
                                       [&told](std::size_t, std::size_t) { ++told; });
    ASSERT_NE(built, nullptr);
    EXPECT_TRUE(built->sources().at(0).written);
    EXPECT_GT(told, 0u);
    const auto cached = open_batch_view(geo, 10);
    ASSERT_NE(cached, nullptr);
    EXPECT_TRUE(cached->sources().at(0).from_cache);
    EXPECT_EQ(views(), 1u);
}

TEST_F(BatchRun, ExitListMatchAndRdapThatFailsFast) {
    fs::create_directories(assets_);
    { std::ofstream(assets_ / "tor_exit_nodes.txt") << "192.0.2.7\n"; }
    GeoIPEngine geo;
    AnalysisEngine analysis(assets_);
    // Every registry address leads to port 1 on the local host, where no answer is expected, and
    // the deadline limits the wait to two seconds.
    RegistryOptions unreachable;
    unreachable.dns_server = "127.0.0.1:1";
    unreachable.cymru_whois_host = "127.0.0.1";
    unreachable.cymru_whois_port = 1;
    unreachable.deadline = std::chrono::milliseconds(2000);
    const WhoisEngine who(unreachable);
    BatchAccumulator acc(analysis);
    std::size_t progress = 0;
    run_batch_lookups({"192.0.2.7", "198.51.100.1"}, {geo, &who, analysis}, acc,
                      [&](std::size_t done) { progress = done; });
    // Failed lookups still count as done, so both addresses are reported.
    EXPECT_EQ(progress, 2u);
    // The exit list match needs no registry answer, so its flag appears although the other columns
    // stay empty.
    EXPECT_NE(acc.ip_csv().find("\n192.0.2.7,,,,,,,,,,,,0.0,LOW,KNOWN_TOR_EXIT_LIST_MATCH\n"),
              std::string::npos)
        << acc.ip_csv();
    EXPECT_NE(acc.ip_csv().find("\n198.51.100.1,,,,,,,,,,,,0.0,LOW,\n"), std::string::npos);
}

}  // namespace
}  // namespace tarvelin
