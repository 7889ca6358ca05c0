/*
 * Runs analyze_ip on hand-built GeoIP and RDAP summary records and checks the score, rating,
 * signals, flags and JSON text. Two builders make complete records, so that a test changes only
 * the members it is about. The score tests give the engine a folder that does not exist, so no
 * exit list plays a part. The flag tests use a fixture that writes a small exit list to a
 * temporary folder before it builds the engine. The last test shares one engine between four
 * threads and compares each result with one made beforehand.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "analysis_engine/analysis_engine.h"
#include "analysis_engine/temp_folder.h"
#include "common/json_text.h"

namespace tarvelin {
namespace {

using testing::TempFolder;
using Texts = std::vector<std::string>;

// Keeps the order of the signals, so the comparisons below also check the order in which the
// engine reports them.
Texts names(const std::vector<Signal>& signals) {
    Texts out;
    for (Signal signal : signals) out.emplace_back(signal_name(signal));
    return out;
}

// A GeoIP details record shaped as the GeoIP engine makes it from a City and an ASN answer.
ValueTree city_record(const std::string& country, bool anonymous_proxy = false,
                      const std::string& traits_org = "") {
    ValueTree traits = {{"is_anonymous_proxy", anonymous_proxy},
                        {"is_satellite_provider", false},
                        {"is_legitimate_proxy", false},
                        {"autonomous_system_number", nullptr},
                        {"autonomous_system_organization",
                         traits_org.empty() ? ValueTree(nullptr) : ValueTree(traits_org)}};
    // An empty country stands for an unknown one. Both arms are written as ValueTree because a
    // bare nullptr beside a std::string would not yield a JSON null.
    ValueTree city = {{"country", nullptr},
                      {"country_iso", country.empty() ? ValueTree(nullptr) : ValueTree(country)},
                      {"subdivision", nullptr},
                      {"subdivision_iso", nullptr},
                      {"city", nullptr},
                      {"postal", nullptr},
                      {"location",
                       {{"latitude", 52.5},
                        {"longitude", 13.4},
                        {"time_zone", "Europe/Berlin"},
                        {"accuracy_radius_km", 100}}},
                      {"traits", traits}};
    return {{"ip", "192.0.2.1"}, {"city", city}};
}

// An RDAP summary record shaped as the registry engine makes it.
ValueTree rdap_summary(const ValueTree& asn, const std::string& asn_country,
                       const std::vector<std::string>& net_countries,
                       const std::string& description = "EXAMPLE-AS") {
    // Makes one net per country, in the order given; an empty text makes a net whose country is
    // null. `asn` is a ValueTree so that tests can pass the number as text or as a number.
    ValueTree nets = ValueTree::array();
    for (const std::string& country : net_countries) {
        nets.push_back({{"name", "NET"},
                        {"handle", "NET-1"},
                        {"cidr", "192.0.2.0/24"},
                        {"range", "192.0.2.0 - 192.0.2.255"},
                        {"description", nullptr},
                        {"country", country.empty() ? ValueTree(nullptr) : ValueTree(country)},
                        {"created", nullptr},
                        {"updated", nullptr}});
    }
    return {
        {"query",
         {{"ip", "192.0.2.1"},
          {"asn_registry", "ripencc"},
          {"asn", asn},
          {"asn_cidr", "192.0.2.0/24"},
          {"asn_country_code", asn_country.empty() ? ValueTree(nullptr) : ValueTree(asn_country)},
          {"asn_date", nullptr},
          {"asn_description", description}}},
        {"nets", nets},
        {"best_cidr", "192.0.2.0/24"},
        {"contacts", ValueTree::array()}};
}

// Every reachable score: all three countries agree, one pair agrees, only GeoIP with the network
// block agrees, nothing agrees; each with no penalty, one of each kind, and both.
TEST(AnalysisScore, ReachableResults) {
    // `hosting` and `exit_dense` are not handed to the engine: the loop below turns them into an
    // AS description and an AS number that the engine has to recognise.
    struct Case {
        const char* name;
        std::string geo, asn, rir;
        bool anonymous_proxy;
        bool hosting;
        bool exit_dense;
        double score;
        const char* rating;
        Texts signals;
    };
    const Texts all_agree = {"GEOIP_ASN_COUNTRY_AGREE", "ASN_RIR_COUNTRY_AGREE",
                             "GEOIP_RIR_COUNTRY_AGREE"};
    // Takes the first list by value, so the shared lists stay unchanged. Penalties are appended
    // because they are expected after the country signals.
    const auto with = [](Texts signals, const Texts& more) {
        signals.insert(signals.end(), more.begin(), more.end());
        return signals;
    };
    const Texts geo_asn_only = {"GEOIP_ASN_COUNTRY_AGREE", "ASN_RIR_COUNTRY_MISMATCH",
                                "GEOIP_RIR_COUNTRY_MISMATCH"};
    const Texts asn_rir_only = {"GEOIP_ASN_COUNTRY_MISMATCH", "ASN_RIR_COUNTRY_AGREE",
                                "GEOIP_RIR_COUNTRY_MISMATCH"};
    // A mismatch needs both countries of a pair. With DE, US, FR all three pairs differ; with DE,
    // none, DE only the GeoIP and network block pair gives a signal, and the other two stay
    // silent.
    const Texts mismatches = {"GEOIP_ASN_COUNTRY_MISMATCH", "ASN_RIR_COUNTRY_MISMATCH",
                              "GEOIP_RIR_COUNTRY_MISMATCH"};
    const Texts both = {"PENALTY_ANON_PROXY", "PENALTY_HOSTING_OR_EXIT_DENSE"};
    // The expected scores fit 0.4 for GeoIP with AS, 0.4 for AS with network block and 0.2 for
    // GeoIP with network block, less 0.2 for each kind of penalty and not below 0. For example,
    // DE, US, US with an exit-dense AS gives 0.4 - 0.2 = 0.2, and 0.2 with both penalties ends at
    // 0.0.
    const std::vector<Case> cases = {
        {"all agree", "DE", "DE", "DE", false, false, false, 1.0, "HIGH", all_agree},
        {"all agree, hosting", "DE", "DE", "DE", false, true, false, 0.8, "HIGH",
         with(all_agree, {"PENALTY_HOSTING_OR_EXIT_DENSE"})},
        {"all agree, hosting and exit-dense: one penalty", "DE", "DE", "DE", false, true, true, 0.8,
         "HIGH", with(all_agree, {"PENALTY_HOSTING_OR_EXIT_DENSE"})},
        {"all agree, anonymous proxy", "DE", "DE", "DE", true, false, false, 0.8, "HIGH",
         with(all_agree, {"PENALTY_ANON_PROXY"})},
        // 1.0 - 0.2 - 0.2 is 0.6000000000000001: MEDIUM, stored as 0.6.
        {"all agree, both penalties", "DE", "DE", "DE", true, false, true, 0.6, "MEDIUM",
         with(all_agree, both)},
        {"GeoIP with AS only", "DE", "DE", "US", false, false, false, 0.4, "LOW", geo_asn_only},
        {"AS with network block only", "DE", "US", "US", false, false, false, 0.4, "LOW",
         asn_rir_only},
        {"AS with network block only, exit-dense", "DE", "US", "US", false, false, true, 0.2, "LOW",
         with(asn_rir_only, {"PENALTY_HOSTING_OR_EXIT_DENSE"})},
        {"GeoIP with AS only, both penalties", "DE", "DE", "US", true, true, false, 0.0, "LOW",
         with(geo_asn_only, both)},
        {"GeoIP with network block only",
         "DE",
         "",
         "DE",
         false,
         false,
         false,
         0.2,
         "LOW",
         {"GEOIP_RIR_COUNTRY_AGREE"}},
        {"GeoIP with network block only, one penalty",
         "DE",
         "",
         "DE",
         true,
         false,
         false,
         0.0,
         "LOW",
         {"GEOIP_RIR_COUNTRY_AGREE", "PENALTY_ANON_PROXY"}},
        {"GeoIP with network block only, both penalties",
         "DE",
         "",
         "DE",
         true,
         true,
         false,
         0.0,
         "LOW",
         {"GEOIP_RIR_COUNTRY_AGREE", "PENALTY_ANON_PROXY", "PENALTY_HOSTING_OR_EXIT_DENSE"}},
        {"no countries", "", "", "", false, false, false, 0.0, "LOW", {}},
        {"one country", "DE", "", "", false, false, false, 0.0, "LOW", {}},
        {"mismatches only", "DE", "US", "FR", false, false, false, 0.0, "LOW", mismatches},
        {"nothing agrees, one penalty",
         "",
         "",
         "",
         false,
         true,
         false,
         0.0,
         "LOW",
         {"PENALTY_HOSTING_OR_EXIT_DENSE"}},
        {"nothing agrees, both penalties", "DE", "US", "FR", true, false, true, 0.0, "LOW",
         with(mismatches, both)},
        {"compared after trimming and upper-casing", " de", "DE ", "de", false, false, false, 1.0,
         "HIGH", all_agree},
    };
    // The engine has to work without its asset folder: every row must score although no file can
    // be read from there.
    const AnalysisEngine engine("/nonexistent-assets");
    for (const Case& c : cases) {
        const ValueTree geo = city_record(c.geo, c.anonymous_proxy);
        // The first net has no country and the second carries the row's, so each row with a
        // network country also checks that the engine looks past a net without one. AS 64496 is
        // reserved for documentation.
        const ValueTree rdap =
            rdap_summary(c.exit_dense ? ValueTree("15169") : ValueTree("64496"), c.asn, {"", c.rir},
                         c.hosting ? "EXAMPLE-HOSTING" : "EXAMPLE-AS");
        const AnalysisResult r = engine.analyze_ip("192.0.2.1", geo, rdap);
        // Compares the doubles exactly, so a score left with its rounding error would fail here.
        EXPECT_EQ(r.confidence.score, c.score) << c.name;
        EXPECT_EQ(r.confidence.rating, c.rating) << c.name;
        EXPECT_EQ(names(r.confidence.signals), c.signals) << c.name;
        // The rating appears twice in the result, and both places must agree.
        EXPECT_EQ(r.to_value()["summary"]["confidence_rating"], c.rating) << c.name;
    }
}

TEST(AnalysisScore, EmptyRecordsGiveAnEmptyButCompleteResult) {
    const AnalysisEngine engine("/nonexistent-assets");
    // Both a null record and an empty object must read as nothing known, for GeoIP and registry
    // alike.
    for (const ValueTree& nothing : {ValueTree(nullptr), ValueTree::object()}) {
        const AnalysisResult r = engine.analyze_ip("192.0.2.1", nothing, nothing);
        // The exact text pins the member order and the difference between an unknown AS number,
        // which is null, and unknown texts, which are empty.
        EXPECT_EQ(safe_json(r.to_value()),
                  "{\n"
                  "  \"tor_flags\": [],\n"
                  "  \"confidence\": {\n"
                  "    \"score\": 0.0,\n"
                  "    \"rating\": \"LOW\",\n"
                  "    \"geo_country\": \"\",\n"
                  "    \"asn_country\": \"\",\n"
                  "    \"rir_country\": \"\",\n"
                  "    \"signals\": []\n"
                  "  },\n"
                  "  \"summary\": {\n"
                  "    \"ip\": \"192.0.2.1\",\n"
                  "    \"asn\": null,\n"
                  "    \"asn_org\": \"\",\n"
                  "    \"tor_flags\": [],\n"
                  "    \"confidence_rating\": \"LOW\"\n"
                  "  }\n"
                  "}");
    }
}

TEST(AnalysisScore, WholeResultRendersAsJsonWithFloatScore) {
    const AnalysisEngine engine("/nonexistent-assets");
    const AnalysisResult r =
        engine.analyze_ip("192.0.2.1", city_record("DE"),
                          rdap_summary(ValueTree(64496), "DE", {"DE"}, "Example, Inc."));
    // The AS number went in as a number and must come out without quotes, and a whole score must
    // be written as 1.0, not 1.
    EXPECT_EQ(safe_json(r.to_value()),
              "{\n"
              "  \"tor_flags\": [],\n"
              "  \"confidence\": {\n"
              "    \"score\": 1.0,\n"
              "    \"rating\": \"HIGH\",\n"
              "    \"geo_country\": \"DE\",\n"
              "    \"asn_country\": \"DE\",\n"
              "    \"rir_country\": \"DE\",\n"
              "    \"signals\": [\n"
              "      \"GEOIP_ASN_COUNTRY_AGREE\",\n"
              "      \"ASN_RIR_COUNTRY_AGREE\",\n"
              "      \"GEOIP_RIR_COUNTRY_AGREE\"\n"
              "    ]\n"
              "  },\n"
              "  \"summary\": {\n"
              "    \"ip\": \"192.0.2.1\",\n"
              "    \"asn\": 64496,\n"
              "    \"asn_org\": \"Example, Inc.\",\n"
              "    \"tor_flags\": [],\n"
              "    \"confidence_rating\": \"HIGH\"\n"
              "  }\n"
              "}");
    // Checks the type as well as the text: a score of 1.0 must not be held as an integer.
    EXPECT_TRUE(r.to_value()["confidence"]["score"].is_number_float());
}

// Gives each test a fresh engine whose exit list holds one IPv4 and one IPv6 address.
class AnalysisFlags : public ::testing::Test {
  protected:
    AnalysisFlags() {
        // Written before the engine gets the folder, so the list is there however early the engine
        // reads it. The IPv6 entry is in upper case on purpose: the tests ask for it in other
        // spellings.
        assets_.write("tor_exit_nodes.txt", "192.0.2.66\n2001:DB8::A\n");
        engine_.emplace(assets_.path());
    }
    const AnalysisEngine& engine() const { return *engine_; }

    // Declared before the engine and so destroyed after it: the folder object outlives the engine
    // that was given its path.
    TempFolder assets_;

  private:
    // Optional because the engine can be built only once the constructor body has written the
    // list; engine() relies on that having happened.
    std::optional<AnalysisEngine> engine_;
};

TEST_F(AnalysisFlags, AllSixFlagsInTheirFixedOrder) {
    ValueTree geo = city_record("DE", true);
    geo["city"]["traits"]["is_legitimate_proxy"] = true;
    geo["city"]["traits"]["is_satellite_provider"] = true;
    // Each input raises its own flags: the address is on the list, the AS number and description
    // give the exit-dense and hosting flags, and the three traits give the rest.
    const AnalysisResult r = engine().analyze_ip(
        "192.0.2.66", geo, rdap_summary(ValueTree(16509), "DE", {"DE"}, "AMAZON-02"));
    const Texts expected = {"KNOWN_TOR_EXIT_LIST_MATCH", "EXIT_DENSE_ASN",
                            "HOSTING_PROVIDER_ASN",      "GEOIP_ANONYMOUS_PROXY",
                            "GEOIP_LEGITIMATE_PROXY",    "GEOIP_SATELLITE_PROVIDER"};
    EXPECT_EQ(r.tor_flags, expected);
    EXPECT_EQ(r.to_value()["summary"]["tor_flags"], ValueTree(expected));
    // The three countries agree, which gives 1.0. The anonymous proxy takes off 0.2, and hosting
    // and exit-dense together take off 0.2 once, which leaves 0.6; the other three flags cost
    // nothing.
    EXPECT_EQ(r.confidence.score, 0.6);
    EXPECT_EQ(r.confidence.rating, "MEDIUM");
}

TEST_F(AnalysisFlags, ExitListMatchAndTraitFlagsLeaveTheScore) {
    ValueTree geo = city_record("DE");
    geo["city"]["traits"]["is_legitimate_proxy"] = true;
    geo["city"]["traits"]["is_satellite_provider"] = true;
    // The list holds 2001:DB8::A, so this lower-case spelling must match regardless of letter
    // case.
    const AnalysisResult r =
        engine().analyze_ip("2001:db8::a", geo, rdap_summary(ValueTree("64496"), "DE", {"DE"}));
    EXPECT_EQ(r.tor_flags, (Texts{"KNOWN_TOR_EXIT_LIST_MATCH", "GEOIP_LEGITIMATE_PROXY",
                                  "GEOIP_SATELLITE_PROVIDER"}));
    EXPECT_EQ(r.confidence.score, 1.0);
    // The three signals are the three country agreements; a fourth would mean that one of these
    // flags had been counted as a penalty.
    EXPECT_EQ(r.confidence.signals.size(), 3u);
}

TEST_F(AnalysisFlags, AddressIsParsedWithoutCleanUp) {
    struct Case {
        const char* ip;
        const char* summary_ip;
        bool listed;
    };
    // The first two rows parse, and the summary shows their canonical form. The others, with a
    // space, brackets, a port, no text or a byte that is not UTF-8, do not count as addresses:
    // they match nothing, and the summary repeats them unchanged.
    const std::vector<Case> cases = {
        {"192.0.2.66", "192.0.2.66", true},
        {"2001:DB8:0:0:0:0:0:a", "2001:db8::a", true},
        {" 192.0.2.66", " 192.0.2.66", false},
        {"[2001:db8::a]", "[2001:db8::a]", false},
        {"192.0.2.66:443", "192.0.2.66:443", false},
        {"", "", false},
        {"\xFF", "\xFF", false},
    };
    for (const Case& c : cases) {
        // With both records empty, the list match is the only flag that can arise, so a non-empty
        // flag list means that the address was found.
        const AnalysisResult r = engine().analyze_ip(c.ip, {}, {});
        EXPECT_EQ(r.summary.ip, c.summary_ip) << c.ip;
        EXPECT_EQ(!r.tor_flags.empty(), c.listed) << c.ip;
    }
}

TEST_F(AnalysisFlags, TraitsComeFromTheCityEntryOnly) {
    const ValueTree country_only = ValueTree::parse(R"({"ip": "192.0.2.1", "country": {
        "country": "Germany", "country_iso": "DE",
        "traits": {"is_anonymous_proxy": true, "is_satellite_provider": true}}})");
    // The traits under "country" are both true and still must raise no flag.
    const AnalysisResult r = engine().analyze_ip("192.0.2.1", country_only, {});
    EXPECT_TRUE(r.tor_flags.empty());
    EXPECT_TRUE(r.confidence.signals.empty());
    // The country itself does come from the "country" entry when there is no city entry; only its
    // traits are ignored.
    EXPECT_EQ(r.confidence.geo_country, "DE");

    // Only a JSON true counts as a set trait: the text "true" and the number 1 do not. A city or
    // traits member of the wrong type must read as absent and not throw.
    for (const char* odd : {R"({"city": "Berlin"})", R"({"city": {"traits": "yes"}})",
                            R"({"city": {"traits": {"is_anonymous_proxy": "true"}}})",
                            R"({"city": {"traits": {"is_anonymous_proxy": 1}}})",
                            R"({"city": {"traits": null}})", R"({"city": null})"}) {
        const AnalysisResult odd_result =
            engine().analyze_ip("192.0.2.1", ValueTree::parse(odd), {});
        EXPECT_TRUE(odd_result.tor_flags.empty()) << odd;
    }
}

// Without a registry answer the ASN database's number counts, as its organisation does: it
// fills the summary and can mark the AS as exit-dense.
TEST_F(AnalysisFlags, WithoutARegistryTheAsnDatabaseGivesTheAsNumber) {
    ValueTree geo = city_record("US", false, "Google LLC");
    geo["asn"] = {{"asn", 15169}, {"org", "GOOGLE"}, {"network", "8.8.8.0/24"}};
    // Deliberately differs from the number in the "asn" entry: the summary must show 15169 and
    // GOOGLE, not 7 and Google LLC.
    geo["city"]["traits"]["autonomous_system_number"] = 7;
    const AnalysisResult r = engine().analyze_ip("8.8.8.8", geo, ValueTree::object());
    EXPECT_EQ(r.tor_flags, (Texts{"EXIT_DENSE_ASN", "HOSTING_PROVIDER_ASN"}));
    // Only the GeoIP country is known, so no pair can be compared and the penalty is the only
    // signal.
    EXPECT_EQ(names(r.confidence.signals), Texts{"PENALTY_HOSTING_OR_EXIT_DENSE"});
    // Nothing agrees, so the score starts at 0, and the penalty must not push it below.
    EXPECT_EQ(r.confidence.score, 0.0);
    EXPECT_EQ(r.confidence.rating, "LOW");
    EXPECT_EQ(r.summary.asn, 15169);
    EXPECT_EQ(r.summary.asn_org, "GOOGLE");
}

// The engine is shared by the window and a batch task without a lock.
TEST_F(AnalysisFlags, ConcurrentCallsGiveTheSameResults) {
    const AnalysisEngine& shared = engine();
    const ValueTree geo = city_record("DE", true);
    const ValueTree rdap = rdap_summary(ValueTree(24940), "DE", {"DE"}, "Hetzner Online GmbH");
    // Computed before any thread starts, so the threads compare against results of undisturbed
    // calls.
    const AnalysisResult expected = shared.analyze_ip("192.0.2.66", geo, rdap);
    std::vector<BatchRow> rows(
        200, BatchRow{"192.0.2.66", "DE", std::int64_t{24940}, "Hetzner", "DE", "DE", ""});
    const std::vector<AsnCluster> expected_clusters = shared.cluster_asn(rows);
    std::vector<std::thread> threads;
    // One counter per thread: each thread writes only its own element, so the counting itself
    // needs no lock.
    std::vector<int> mismatches(4, 0);
    for (int t = 0; t < 4; ++t) {
        // `t` is copied because the loop goes on changing it. The rest is captured by reference,
        // which holds because every thread is joined before these locals go away.
        threads.emplace_back([&, t] {
            for (int i = 0; i < 200; ++i) {
                if (!(shared.analyze_ip("192.0.2.66", geo, rdap) == expected)) ++mismatches[t];
                // Runs in rounds 0, 50, 100 and 150, so that the clustering of 200 rows overlaps
                // with the lookups of other threads without dominating the run time.
                if (i % 50 == 0 && !(shared.cluster_asn(rows) == expected_clusters))
                    ++mismatches[t];
            }
        });
    }
    // All threads must have ended before the counters are read.
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(mismatches, std::vector<int>(4, 0));
}

}  // namespace
}  // namespace tarvelin
