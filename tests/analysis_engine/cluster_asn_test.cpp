/*
 * Checks how batch rows are grouped into clusters by AS number, and how those clusters are named,
 * counted, flagged, sorted and cut to size. The smaller tests build a few rows with row() and send
 * them through the fixture, which runs the engine's batch call and an AsnClusterBuilder on the
 * same input. For large inputs, mixed_rows() generates rows from a seed and plain_clusters() works
 * out the expected answer with ordinary containers. A builder can be asked for clusters() between
 * additions, but take() has to come last because it leaves the builder empty.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "analysis_engine/analysis_engine.h"
#include "analysis_engine/cluster_builder.h"
#include "analysis_engine/intel_tables.h"
#include "common/json_text.h"

namespace tarvelin {
namespace {

using Texts = std::vector<std::string>;

// The parameters are ordered by how often tests set them, not as in BatchRow: the AS number and
// organisation come before the GeoIP country here. Swapping two text arguments still compiles.
BatchRow row(std::string ip, BatchAsn asn, std::string org = "", std::string geo = "",
             std::string asn_country = "", std::string rir = "", std::string cidr = "") {
    return BatchRow{std::move(ip),          std::move(geo), std::move(asn), std::move(org),
                    std::move(asn_country), std::move(rir), std::move(cidr)};
}

class AsnClusterTest : public ::testing::Test {
  protected:
    // Every case also checks that a builder fed one row at a time forms the same clusters,
    // before and after they are taken.
    std::vector<AsnCluster> cluster(const std::vector<BatchRow>& rows) const {
        std::vector<AsnCluster> clusters = engine_.cluster_asn(rows);
        AsnClusterBuilder builder;
        for (const BatchRow& r : rows) builder.add(r);
        // clusters() has to be compared before take(), which empties the builder; the third check
        // relies on that.
        EXPECT_EQ(builder.clusters(), clusters);
        EXPECT_EQ(builder.take(), clusters);
        EXPECT_TRUE(builder.clusters().empty());
        return clusters;
    }
    // For inputs that must form exactly one cluster. ASSERT_EQ cannot be used in a function that
    // returns a value, so after a failed count an empty input falls back to a blank cluster
    // instead of calling front() on an empty vector.
    AsnCluster only(const std::vector<BatchRow>& rows) const {
        const std::vector<AsnCluster> clusters = cluster(rows);
        EXPECT_EQ(clusters.size(), 1u);
        return clusters.empty() ? AsnCluster{} : clusters.front();
    }
    const AnalysisEngine engine_{"/nonexistent-assets"};
};

// Through the fixture this also covers a builder that never received a row, for both clusters()
// and take().
TEST_F(AsnClusterTest, NoRowsGiveNoClusters) {
    EXPECT_TRUE(cluster({}).empty());
}

// A missing number, an empty text and the literal text UNKNOWN all end up under one key. The
// hosting flag comes from the organisation of the first row, so it does not depend on having a
// number.
TEST_F(AsnClusterTest, RowsWithoutAnAsNumberShareTheUnknownCluster) {
    const AsnCluster c =
        only({row("192.0.2.1", std::monostate{}, "Google"), row("192.0.2.2", std::string()),
              row("192.0.2.3", std::string("UNKNOWN"))});
    EXPECT_EQ(c.asn, "UNKNOWN");
    EXPECT_EQ(c.asn_org, "Google");
    EXPECT_EQ(c.ip_count, 3u);
    EXPECT_EQ(c.flags, Texts{"HOSTING_PROVIDER_ASN"});  // never EXIT_DENSE_ASN
}

// Clusters are keyed by the text of the AS number, so the integer 15169 and the text "15169" meet,
// while the padded and the prefixed spelling each get their own cluster. The organisation
// "Example" adds no flag, which leaves only the effect of the number visible. With counts of 2, 1
// and 1, the tied clusters stay in order of appearance.
TEST_F(AsnClusterTest, IntegerAndTextOfOneNumberShareACluster) {
    const auto clusters = cluster({row("192.0.2.1", std::int64_t{15169}, "Example"),
                                   row("192.0.2.2", std::string("15169"), "Example"),
                                   row("192.0.2.3", std::string(" 15169 "), "Example"),
                                   row("192.0.2.4", std::string("AS15169"), "Example")});
    ASSERT_EQ(clusters.size(), 3u);
    EXPECT_EQ(clusters[0].asn, "15169");
    EXPECT_EQ(clusters[0].ip_count, 2u);
    EXPECT_EQ(clusters[0].flags, Texts{"EXIT_DENSE_ASN"});
    EXPECT_EQ(clusters[1].asn, " 15169 ");  // the key keeps the blanks, the number still counts
    EXPECT_EQ(clusters[1].flags, Texts{"EXIT_DENSE_ASN"});
    EXPECT_EQ(clusters[2].asn, "AS15169");
    EXPECT_TRUE(clusters[2].flags.empty());
}

// The second row does not name the cluster, yet its "Cloud" is enough to flag it, so the
// organisation of each row has to be examined and not just the one kept.
TEST_F(AsnClusterTest, FirstRowNamesTheOrganisationAndAnyRowFlagsHosting) {
    const AsnCluster c = only({row("192.0.2.1", std::int64_t{64496}, "Example Telecom"),
                               row("192.0.2.2", std::int64_t{64496}, "Example Cloud"),
                               row("192.0.2.3", std::int64_t{64496}, "Other")});
    EXPECT_EQ(c.asn_org, "Example Telecom");
    EXPECT_EQ(c.flags, Texts{"HOSTING_PROVIDER_ASN"});
}

TEST_F(AsnClusterTest, MultiCountryDensityNeedsFiveRowsAndFourGeoIpOrNetworkCountries) {
    struct Case {
        const char* name;
        Texts geo, asn_country, rir;
        bool dense;
    };
    // Countries are compared as exact text: de, DE, fr and FR make four, and so do Germany, DE,
    // France and FR. In the case on AS countries, those reach five distinct values, but GeoIP and
    // network countries stay at three, so the flag is not set.
    const std::vector<Case> cases = {
        {"five rows, four GeoIP countries", {"DE", "FR", "GB", "US", "US"}, {}, {}, true},
        {"five rows, two GeoIP and four network countries",
         {"DE", "FR", "DE", "FR", "DE"},
         {},
         {"DE", "FR", "GB", "US", "US"},
         true},
        {"four rows, four GeoIP countries", {"DE", "FR", "GB", "US"}, {}, {}, false},
        {"AS countries take no part",
         {"DE", "FR", "GB", "DE", "FR"},
         {"DE", "FR", "GB", "US", "NL"},
         {"DE", "FR", "GB", "DE", "FR"},
         false},
        {"empty countries are not counted",
         {"", "", "DE", "FR", "GB"},
         {},
         {"", "", "", "", ""},
         false},
        {"case matters when counting", {"de", "DE", "fr", "FR", "FR"}, {}, {}, true},
        {"long texts counted beside short ones",
         {"Germany", "Germany", "DE", "France", "FR"},
         {"Deutschland", "DE", "D", "DEU", "Deutschland"},
         {},
         true},
        {"many distinct values counted once each",
         {"A1", "A2", "A3", "A4", "A5", "A6", "A7", "A8", "A9", "B1", "B2", "B3", "B4",
          "B5", "B6", "B7", "B8", "B9", "C1", "C2", "A1", "B1", "C1", "C2", "A9"},
         {},
         {"A1", "A1", "A1"},
         true},
    };
    for (const Case& c : cases) {
        std::vector<BatchRow> rows;
        // The GeoIP list decides the number of rows. The other two lists may be shorter, and rows
        // past their end get an empty country, which is not counted.
        for (std::size_t i = 0; i < c.geo.size(); ++i) {
            rows.push_back(row("192.0.2." + std::to_string(i), std::int64_t{64496}, "Example",
                               c.geo[i], i < c.asn_country.size() ? c.asn_country[i] : "",
                               i < c.rir.size() ? c.rir[i] : ""));
        }
        const AsnCluster result = only(rows);
        // The whole flag list is compared, so a dense case also fails if a second flag turns up
        // beside the expected one.
        EXPECT_EQ(result.flags == Texts{"MULTI_COUNTRY_DENSITY"}, c.dense) << c.name;
        // The expected counts are worked out from the input lists, so a new case needs no numbers
        // written by hand. The AS countries are still counted here although they have no say in
        // the flag.
        std::set<std::string> distinct_geo, distinct_asn, distinct_rir;
        for (const auto& v : c.geo)
            if (!v.empty()) distinct_geo.insert(v);
        for (const auto& v : c.asn_country)
            if (!v.empty()) distinct_asn.insert(v);
        for (const auto& v : c.rir)
            if (!v.empty()) distinct_rir.insert(v);
        EXPECT_EQ(result.distinct_geo_countries, distinct_geo.size()) << c.name;
        EXPECT_EQ(result.distinct_asn_countries, distinct_asn.size()) << c.name;
        EXPECT_EQ(result.distinct_rir_countries, distinct_rir.size()) << c.name;
    }
}

// Each flag has its own cause: the number 16276, the organisation OVH SAS, and five rows with five
// different GeoIP countries.
TEST_F(AsnClusterTest, AllThreeFlagsInTextOrder) {
    std::vector<BatchRow> rows;
    for (const char* country : {"DE", "FR", "GB", "US", "NL"}) {
        rows.push_back(row("192.0.2.1", std::int64_t{16276}, "OVH SAS", country));
    }
    EXPECT_EQ(only(rows).flags,
              (Texts{"EXIT_DENSE_ASN", "HOSTING_PROVIDER_ASN", "MULTI_COUNTRY_DENSITY"}));
}

TEST_F(AsnClusterTest, RepeatedAddressesCountEachTimeAndSamplesStopAtTwentyFive) {
    std::vector<BatchRow> rows = {row("192.0.2.200", std::int64_t{64496}),
                                  row("192.0.2.200", std::int64_t{64496})};
    // Two rows for .200 and then .0 to .27 make 30. The samples follow row order without removing
    // repeats, so sample 2 is .0 and sample 24, the last one kept, is .22.
    for (int i = 0; i < 28; ++i)
        rows.push_back(row("192.0.2." + std::to_string(i), std::int64_t{64496}));
    const AsnCluster c = only(rows);
    EXPECT_EQ(c.ip_count, 30u);
    ASSERT_EQ(c.sample_ips.size(), 25u);
    EXPECT_EQ(c.sample_ips[0], "192.0.2.200");
    EXPECT_EQ(c.sample_ips[1], "192.0.2.200");
    EXPECT_EQ(c.sample_ips[24], "192.0.2.22");
}

TEST_F(AsnClusterTest, CidrsAreDistinctSortedAsTextAndCutAtFifty) {
    std::vector<BatchRow> rows;
    // Fed in descending order, so a list kept in order of arrival would fail the sorted check
    // below.
    for (int i = 60; i >= 1; --i) {
        rows.push_back(
            row("192.0.2.1", std::int64_t{64496}, "", "", "", "", std::to_string(i) + ".0.0.0/8"));
    }
    // A repeated block and an empty one: neither may add an entry to the 60 distinct blocks.
    rows.push_back(row("192.0.2.1", std::int64_t{64496}, "", "", "", "", "10.0.0.0/8"));
    rows.push_back(row("192.0.2.1", std::int64_t{64496}));
    const AsnCluster c = only(rows);
    ASSERT_EQ(c.cidrs.size(), 50u);
    EXPECT_EQ(c.cidrs[0], "1.0.0.0/8");
    EXPECT_EQ(c.cidrs[1], "10.0.0.0/8");
    EXPECT_TRUE(std::is_sorted(c.cidrs.begin(), c.cidrs.end()));
    // Text order, not address order: 10.0.0.0/8 is kept while 9.0.0.0/8 falls beyond fifty.
    EXPECT_EQ(std::find(c.cidrs.begin(), c.cidrs.end(), "9.0.0.0/8"), c.cidrs.end());
    EXPECT_EQ(std::count(c.cidrs.begin(), c.cidrs.end(), "10.0.0.0/8"), 1);
    EXPECT_EQ(c.cidrs.back(), "54.0.0.0/8");
}

// More rows come first, and among equal counts more distinct GeoIP countries. Clusters equal in
// both keep their order of first appearance.
TEST_F(AsnClusterTest, SortedByCountThenGeoIpCountriesStably) {
    std::vector<BatchRow> rows;
    auto add = [&](std::int64_t asn, const char* geo) {
        rows.push_back(row("192.0.2.1", asn, "", geo));
    };
    // First appearances: 100, 200, 300, 400, then UNKNOWN.
    add(100, "DE");
    add(200, "");
    add(300, "DE");
    add(400, "DE");
    // Number 100 gets FR and then DE again, so its three rows hold only two countries and tie with
    // 400 on both sort keys.
    for (int i = 0; i < 2; ++i) add(100, i == 0 ? "FR" : "DE");
    for (int i = 0; i < 3; ++i) add(200, "");
    add(300, "FR");
    add(300, "GB");
    add(400, "FR");
    add(400, "DE");
    rows.push_back(row("192.0.2.1", std::monostate{}, "", ""));
    Texts order;
    for (const AsnCluster& c : cluster(rows)) order.push_back(c.asn);
    // 200: 4 rows, 0 countries; 300: 3 rows, 3 countries; 100 and 400: 3 rows, 2 countries each,
    // in order of first appearance; UNKNOWN: 1 row.
    EXPECT_EQ(order, (Texts{"200", "300", "100", "400", "UNKNOWN"}));
}

// Thousands of keys grow the index many times while rows are looked up ahead of their turn.
TEST_F(AsnClusterTest, ManyKeysInMixedOrderCountEveryRowOnce) {
    std::vector<BatchRow> rows;
    std::uint64_t seed = 12345;
    for (int i = 0; i < 20000; ++i) {
        // A linear congruential step; unsigned overflow wraps by definition, so the fixed seed
        // gives the same rows each run. The low bits of such a generator repeat after short
        // periods, hence the shifts before the remainders.
        seed = seed * 6364136223846793005ull + 1442695040888963407ull;
        const auto as_index = static_cast<std::int64_t>((seed >> 33) % 3000);
        // Multiples of 7 arrive as text and the rest as integers, so both kinds go through the
        // same index. The number 14, for example, is always passed as "14".
        BatchAsn asn = as_index % 7 == 0 ? BatchAsn(std::to_string(as_index))
                                         : BatchAsn(std::int64_t{as_index});
        rows.push_back(row("10.0." + std::to_string(i / 256) + "." + std::to_string(i % 256), asn,
                           "Org " + std::to_string(as_index),
                           std::string(1, static_cast<char>('A' + (seed >> 20) % 26)) + "X"));
    }
    const auto clusters = cluster(rows);
    std::size_t total = 0;
    std::set<std::string> keys;
    for (const AsnCluster& c : clusters) {
        total += c.ip_count;
        // A failed insert means two clusters carry the same key, as could happen if an entry were
        // lost while the index grows.
        EXPECT_TRUE(keys.insert(c.asn).second) << c.asn;
        // Organisation and key come from the same number in each row, so a mismatch shows that a
        // row was filed under a wrong key.
        EXPECT_EQ(c.asn_org, "Org " + c.asn);
    }
    EXPECT_EQ(total, rows.size());
    // Checks only that the counts never rise; ties between equal counts are not looked at here.
    EXPECT_TRUE(std::is_sorted(
        clusters.begin(), clusters.end(),
        [](const AsnCluster& a, const AsnCluster& b) { return a.ip_count > b.ip_count; }));
}

// The clustering rules written out plainly with ordinary containers: the yardstick for inputs
// too large to check by hand.
std::vector<AsnCluster> plain_clusters(const std::vector<BatchRow>& rows) {
    // The sets do two jobs: they drop repeats, and they iterate in text order, which is the order
    // the finished blocks and flags need.
    struct Working {
        AsnCluster cluster;
        std::set<std::string> geo, asn, rir, cidrs, flags;
    };
    std::vector<Working> working;
    // Maps a key to its position in working, which itself stays in order of first appearance.
    // Positions stay valid when the vector grows, where pointers to its elements would not.
    std::map<std::string, std::size_t> by_key;
    for (const BatchRow& row : rows) {
        std::string key = "UNKNOWN";
        // Kept apart from the key: for a missing, empty or UNKNOWN value it stays null while the
        // key is UNKNOWN, so the flag lookup below sees no number.
        ValueTree asn = nullptr;
        if (const auto* n = std::get_if<std::int64_t>(&row.asn)) {
            key = std::to_string(*n);
            asn = *n;
        } else if (const auto* t = std::get_if<std::string>(&row.asn); t && !t->empty()) {
            key = *t;
            if (*t != "UNKNOWN") asn = *t;
        }
        // emplace leaves an existing entry alone. For a new key the stored value is the size
        // before the vector grows, which is the position of the element added next.
        auto [at, fresh] = by_key.emplace(key, working.size());
        if (fresh) {
            working.emplace_back();
            working.back().cluster.asn = key;
            working.back().cluster.asn_org = row.asn_org;
        }
        // Taken only after a possible emplace_back, since growth would leave an earlier reference
        // dangling.
        Working& w = working[at->second];
        ++w.cluster.ip_count;
        w.cluster.sample_ips.push_back(row.ip);
        if (!row.geo_country.empty()) w.geo.insert(row.geo_country);
        if (!row.asn_country.empty()) w.asn.insert(row.asn_country);
        if (!row.rir_country.empty()) w.rir.insert(row.rir_country);
        if (!row.best_cidr.empty()) w.cidrs.insert(row.best_cidr);
        // The number is wrapped as query.asn because that is the shape handed to the engine's own
        // helper, which decides whether a text such as " 15169 " counts as a number.
        const std::optional<std::int64_t> number =
            AnalysisEngine::_get_asn(ValueTree{{"query", {{"asn", asn}}}});
        if (number && is_known_exit_dense_asn(*number)) w.flags.insert("EXIT_DENSE_ASN");
        // Done for each row, not just the one that names the cluster. Keywords are looked for
        // anywhere inside the lower-cased organisation.
        const std::string org = AnalysisEngine::_safe_lower(ValueTree(row.asn_org));
        for (const std::string_view word : HOSTING_KEYWORDS) {
            if (org.find(word) != std::string::npos) w.flags.insert("HOSTING_PROVIDER_ASN");
        }
    }
    std::vector<AsnCluster> out;
    for (Working& w : working) {
        AsnCluster& c = w.cluster;
        c.distinct_geo_countries = w.geo.size();
        c.distinct_asn_countries = w.asn.size();
        c.distinct_rir_countries = w.rir.size();
        // Has to wait until all rows are in, as it depends on the final totals. Five rows with
        // countries DE, FR, GB, US and US qualify; four rows with four countries do not.
        if (c.ip_count >= 5 && (w.geo.size() >= 4 || w.rir.size() >= 4)) {
            w.flags.insert("MULTI_COUNTRY_DENSITY");
        }
        c.cidrs.assign(w.cidrs.begin(), w.cidrs.end());
        // Cut only after sorting, so the fifty first in text order remain, whatever order they
        // came in. The size check matters because resize would pad a shorter list with empty
        // texts.
        if (c.cidrs.size() > 50) c.cidrs.resize(50);
        c.flags.assign(w.flags.begin(), w.flags.end());
        if (c.sample_ips.size() > 25) c.sample_ips.resize(25);
        out.push_back(std::move(c));
    }
    // The sort must be stable: out is still in order of first appearance, and that order settles
    // ties on both keys.
    std::stable_sort(out.begin(), out.end(), [](const AsnCluster& a, const AsnCluster& b) {
        if (a.ip_count != b.ip_count) return a.ip_count > b.ip_count;
        return a.distinct_geo_countries > b.distinct_geo_countries;
    });
    return out;
}

// Rows over `systems` AS numbers with every kind of AS number, countries beyond what fits
// in a cluster's own record, and network blocks that share long beginnings, differ only past
// a zero byte, or hold bytes beyond ASCII.
std::vector<BatchRow> mixed_rows(std::size_t count, std::size_t systems, std::uint64_t seed) {
    // The explicit length keeps the zero byte in "A\0"; built from the bare literal, the text
    // would end after A and repeat the entry before it.
    const std::vector<std::string> countries = {
        "",        "",       "DE",      "FR", "US",
        "GB",      "NL",     "JP",      "BR", "de",
        "Germany", "ABCDEF", "ABCDEFG", "A",  std::string("A\0", 2),
        "\xc3\x9c"};
    // The last-but-one name is split into two literals because a hex escape takes in all hex
    // digits that follow it, and the b and e of "bernet" are hex digits.
    const std::vector<std::string> orgs = {"Example Telecom",
                                           "Example Cloud, Inc.",
                                           "",
                                           "OVH SAS",
                                           "\xc3\x9c"
                                           "bernet GmbH",
                                           "Colo-X"};
    const std::vector<std::string> odd_cidrs = {
        "10.0.0.0/8", "10.0.0.0/16", "10.0.0.0/24",   "10.0.0.0", std::string("10.0.0.0\0", 9),
        "9.0.0.0/8",  "\xc3\xa9/8",  "2001:db8::/32", "1/8",      "ab"};
    // Returns a value from 0 to n - 1, so n must not be zero. Each call advances the shared seed,
    // so adding, removing or moving a call changes the rows generated after it.
    const auto pick = [&seed](std::size_t n) {
        seed = seed * 6364136223846793005ull + 1442695040888963407ull;
        return static_cast<std::size_t>((seed >> 33) % n);
    };
    std::vector<BatchRow> rows;
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t as_index = pick(systems);
        // Indexes 7, 57, 107 and so on all become 16276, so that number collects rows from many
        // indexes; others are offset, for example 8 to 64508. With fewer than eight systems, 16276
        // does not occur.
        const auto number =
            static_cast<std::int64_t>(as_index % 50 == 7 ? 16276 : 64500 + as_index);
        BatchRow row;
        row.ip = "192.0.2." + std::to_string(pick(256));
        // Of sixteen outcomes, three lead to the UNKNOWN cluster, one pads the number with blanks
        // and so gives it a separate key, two write it as plain text, and the other ten keep it an
        // integer.
        switch (pick(16)) {
            case 0:
                row.asn = std::monostate{};
                break;
            case 1:
                row.asn = std::string();
                break;
            case 2:
                row.asn = std::string("UNKNOWN");
                break;
            case 3:
                row.asn = " " + std::to_string(number) + " ";
                break;
            case 4:
            case 5:
                row.asn = std::to_string(number);
                break;
            default:
                row.asn = number;
        }
        // Usually the index fixes the organisation, but about one row in eight draws any of them.
        // Clusters therefore mix names, which exercises both the first-row name and the hosting
        // flag set by later rows.
        row.asn_org = orgs[pick(8) == 0 ? pick(orgs.size()) : as_index % orgs.size()];
        row.geo_country = countries[pick(countries.size())];
        // About three rows in four get entry 2, DE, so AS countries vary less than the GeoIP and
        // network ones.
        row.asn_country = countries[pick(4) == 0 ? pick(countries.size()) : 2];
        row.rir_country = countries[pick(countries.size())];
        const std::size_t cidr_kind = pick(10);
        if (cidr_kind == 0) {
            row.best_cidr = "";
        } else if (cidr_kind == 1) {
            row.best_cidr = odd_cidrs[pick(odd_cidrs.size())];
        } else if (cidr_kind < 6) {
            // The first eight bytes in common with each other and with several of the odd
            // ones, and first in text order: only the rest of the text tells these apart.
            row.best_cidr = "10.0.0.0/" + std::to_string(pick(1000));
        } else {
            // Up to 3000 different texts. The third number can reach 999, which no real address
            // has, but blocks are handled purely as text here.
            row.best_cidr =
                "10." + std::to_string(pick(3)) + "." + std::to_string(pick(1000)) + ".0/24";
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

TEST_F(AsnClusterTest, LargeMixedInputsFollowThePlainRules) {
    struct Case {
        const char* name;
        std::size_t rows, systems;
        std::uint64_t seed;
    };
    // Few clusters with thousands of distinct network blocks each make the kept lists of
    // blocks shrink to fifty per cluster now and then while rows still come.
    const std::vector<Case> cases = {{"few large clusters", 90000, 3, 1},
                                     {"many small clusters", 20000, 5000, 2},
                                     {"one cluster", 3000, 1, 3}};
    // The names describe the number of systems, not of clusters: with one system the keys can
    // still be "64500", the same number with blanks around it, and UNKNOWN.
    for (const Case& c : cases) {
        const std::vector<BatchRow> rows = mixed_rows(c.rows, c.systems, c.seed);
        const std::vector<AsnCluster> expected = plain_clusters(rows);
        // Comparing inside EXPECT_TRUE makes a failure report the case name without printing the
        // contents of two large cluster lists.
        EXPECT_TRUE(engine_.cluster_asn(rows) == expected) << c.name;

        // Fed in two parts, with a look at the clusters in between and the copies of texts
        // that the builder keeps: the look changes nothing.
        const auto half = static_cast<std::ptrdiff_t>(rows.size() * 3 / 4);
        // The first part is three quarters of the rows, despite the name half: 2250 of 3000 in the
        // last case.
        const std::vector<BatchRow> first(rows.begin(), rows.begin() + half);
        AsnClusterBuilder builder;
        {
            const std::vector<BatchRow> scratch = first;  // gone before the builder is asked
            builder.add_all(scratch);
        }
        EXPECT_TRUE(builder.clusters() == plain_clusters(first)) << c.name;
        // The rest goes in row by row after a bulk add_all, so both ways of feeding must update
        // the same state. Clusters begun in the first part have to go on growing here.
        for (auto r = rows.begin() + half; r != rows.end(); ++r) builder.add(*r);
        EXPECT_TRUE(builder.clusters() == expected) << c.name;
        EXPECT_TRUE(builder.take() == expected) << c.name;
    }
}

// The AS number is rendered as text even though the row held an integer, because the cluster
// stores its key. A cluster without flags still writes the key, with an empty list.
TEST_F(AsnClusterTest, ClusterRendersItsKeysInOrder) {
    const AsnCluster c = only(
        {row("192.0.2.1", std::int64_t{64496}, "Example, Inc.", "DE", "DE", "DE", "192.0.2.0/24")});
    EXPECT_EQ(safe_json(c.to_value()),
              "{\n"
              "  \"asn\": \"64496\",\n"
              "  \"asn_org\": \"Example, Inc.\",\n"
              "  \"ip_count\": 1,\n"
              "  \"distinct_geo_countries\": 1,\n"
              "  \"distinct_asn_countries\": 1,\n"
              "  \"distinct_rir_countries\": 1,\n"
              "  \"cidrs\": [\n"
              "    \"192.0.2.0/24\"\n"
              "  ],\n"
              "  \"flags\": [],\n"
              "  \"sample_ips\": [\n"
              "    \"192.0.2.1\"\n"
              "  ]\n"
              "}");
}

}  // namespace
}  // namespace tarvelin
