// The summary and map layers of a batch: counts and order on a fixed set of rows, the map's
// places, and the palette that turns counts into shades and sizes.
#include "export/batch_summary.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>

#include "analysis_engine/analysis_result.h"
#include "common/json_text.h"
#include "export/world_map.h"

namespace tarvelin {

void PrintTo(const SummaryCount& c, std::ostream* os) {
    *os << "{" << c.key << ", " << c.label << ", " << c.count << "}";
}
void PrintTo(const MapDot& d, std::ostream* os) {
    *os << "{" << d.where.lat << "/" << d.where.lon << ", " << d.count << ", " << d.worst_rating
        << ", " << d.top_asn << "}";
}
void PrintTo(const MapCountry& c, std::ostream* os) {
    *os << "{" << c.code << ", " << c.count << ", " << c.top_asn << "}";
}

namespace {

struct Row {
    const char* ip;
    const char* country;
    BatchAsn asn;
    const char* org;
    std::optional<GeoPoint> where;
    const char* rating;
    std::vector<std::string> flags;
};

const GeoPoint BERLIN{52.5, 13.4};
const GeoPoint PARIS{48.86, 2.35};
const GeoPoint NEW_YORK{40.71, -74.0};

// Three places: Berlin with three addresses (two ASes, one LOW), Paris with two, New York
// with one; one address without location, one without AS number and country.
std::vector<Row> fixed_rows() {
    return {
        {"192.0.2.1", "DE", std::int64_t{24940}, "Hetzner Online GmbH", BERLIN, "HIGH", {}},
        {"192.0.2.2",
         "DE",
         std::int64_t{24940},
         "Hetzner Online GmbH",
         BERLIN,
         "LOW",
         {"EXIT_DENSE_ASN", "HOSTING_PROVIDER_ASN"}},
        {"192.0.2.3", "DE", std::int64_t{3320}, "Deutsche Telekom AG", BERLIN, "HIGH", {}},
        {"198.51.100.1", "FR", std::int64_t{3215}, "Orange", PARIS, "MEDIUM", {}},
        {"198.51.100.2", "FR", std::string("24940"), "", PARIS, "MEDIUM", {"HOSTING_PROVIDER_ASN"}},
        {"203.0.113.5", "US", std::int64_t{64496}, "Example", NEW_YORK, "HIGH", {}},
        {"203.0.113.6", "US", std::int64_t{64496}, "Example", std::nullopt, "MEDIUM", {}},
        {"203.0.113.7", "", std::monostate{}, "", std::nullopt, "LOW", {}},
    };
}

BatchSummary summarise(const std::vector<Row>& rows, const std::vector<AsnCluster>& clusters = {}) {
    BatchSummaryBuilder builder;
    for (const Row& r : rows) {
        BatchRow row;
        row.ip = r.ip;
        row.geo_country = r.country;
        row.asn = r.asn;
        row.asn_org = r.org;
        row.rir_country = r.country;  // a registry answered: the rating colours the place
        builder.add(row, r.where, r.rating, r.flags);
    }
    return builder.finish(clusters);
}

// A place whose every address lacks registry data keeps no rating (the map draws it neutral);
// one address there with registry data gives the place its rating. A place is country only
// while every address there is placed by its country alone.
TEST(BatchSummary, PlacesWithoutRegistryDataHaveNoRatingAndCountryOnlyIsKept) {
    BatchSummaryBuilder builder;
    BatchRow offline;
    offline.geo_country = "US";
    const GeoPoint kansas{37.751, -97.822};
    const GeoPoint paris{48.86, 2.35};
    builder.add(offline, kansas, "LOW", {}, true);
    builder.add(offline, kansas, "LOW", {}, true);
    builder.add(offline, paris, "LOW", {}, true);
    BatchRow answered = offline;
    answered.best_cidr = "192.0.2.0/24";
    builder.add(answered, paris, "MEDIUM", {}, false);
    const BatchSummary s = builder.finish({});
    ASSERT_EQ(s.dots.size(), 2u);
    EXPECT_EQ(s.dots[0].where, kansas);
    EXPECT_EQ(s.dots[0].worst_rating, "");
    EXPECT_TRUE(s.dots[0].country_only);
    EXPECT_EQ(s.dots[1].where, paris);
    EXPECT_EQ(s.dots[1].worst_rating, "MEDIUM");
    EXPECT_FALSE(s.dots[1].country_only);
    // The ratings still count every row.
    EXPECT_EQ(s.ratings[2].count, 3u);
    EXPECT_EQ(shown_rating("LOW", false), "LOW (no registry data)");
    EXPECT_EQ(shown_rating("LOW", true), "LOW");
}

TEST(BatchSummary, CountsAndOrdersAFixedSetOfRows) {
    AsnCluster flagged;
    flagged.asn = "24940";
    flagged.ip_count = 3;
    flagged.flags = {"EXIT_DENSE_ASN"};
    AsnCluster plain;
    plain.asn = "64496";
    plain.ip_count = 2;
    const BatchSummary s = summarise(fixed_rows(), {flagged, plain});

    EXPECT_EQ(s.addresses, 8u);
    EXPECT_EQ(s.located, 6u);
    EXPECT_EQ(s.not_located(), 2u);
    EXPECT_EQ(s.without_asn, 1u);
    EXPECT_EQ(s.without_country, 1u);
    // The AS number given as an integer and as its text count as one AS, as in the clusters;
    // its organisation is the first one seen. Ties keep first-seen order.
    EXPECT_EQ(s.top_asns, (std::vector<SummaryCount>{{"24940", "Hetzner Online GmbH", 3},
                                                     {"64496", "Example", 2},
                                                     {"3320", "Deutsche Telekom AG", 1},
                                                     {"3215", "Orange", 1}}));
    EXPECT_EQ(s.top_countries, (std::vector<SummaryCount>{{"DE", "Germany", 3},
                                                          {"FR", "France", 2},
                                                          {"US", "United States of America", 2}}));
    EXPECT_EQ(s.tor_flags, (std::vector<SummaryCount>{{"HOSTING_PROVIDER_ASN", "", 2},
                                                      {"EXIT_DENSE_ASN", "", 1}}));
    EXPECT_EQ(s.ratings,
              (std::vector<SummaryCount>{{"HIGH", "", 3}, {"MEDIUM", "", 3}, {"LOW", "", 2}}));
    ASSERT_EQ(s.flagged_clusters.size(), 1u);
    EXPECT_EQ(s.flagged_clusters[0].asn, "24940");

    const ValueTree v = s.to_value();
    EXPECT_EQ(v["not_located"], 2);
    EXPECT_EQ(v["top_asns"][0]["asn_org"], "Hetzner Online GmbH");
    EXPECT_EQ(v["flagged_clusters"][0]["flags"][0], "EXIT_DENSE_ASN");
}

TEST(BatchSummary, MapHasOneDotPerPlaceWithItsCountWorstRatingAndTopAs) {
    // Paris holds one address of AS3215 and one of AS24940: a tie goes to the AS seen first in
    // the batch.
    const BatchSummary s = summarise(fixed_rows());
    EXPECT_EQ(s.dots,
              (std::vector<MapDot>{{BERLIN, 3, "LOW", "24940", "Hetzner Online GmbH", false},
                                   {PARIS, 2, "MEDIUM", "24940", "Hetzner Online GmbH", false},
                                   {NEW_YORK, 1, "HIGH", "64496", "Example", false}}));
    EXPECT_EQ(s.countries, (std::vector<MapCountry>{{"DE", 3, "24940", "Hetzner Online GmbH"},
                                                    {"FR", 2, "24940", "Hetzner Online GmbH"},
                                                    {"US", 2, "64496", "Example"}}));
}

// Thousands of places (the table of places grows many times on the way): each keeps its count
// and the place where it was first seen (-0.0 and 0.0 are one place, shown as first seen), the
// dots come most first with ties in the order first seen, and the counts read back from their
// value, or made in two halves and merged, give the same summary.
TEST(BatchSummary, ManyPlacesKeepTheirCountsAndOrderThroughValuesAndMerges) {
    constexpr int PLACES = 3000;
    const auto place = [](int k) { return GeoPoint{k * 0.01 - 15.0, k == 6 ? -0.0 : k * 0.02}; };
    std::vector<GeoPoint> rows;
    for (int round = 0; round < 7; ++round) {
        for (int k = 0; k < PLACES; ++k) {
            if (k % 7 < round) continue;
            rows.push_back(k == 6 && round > 0 ? GeoPoint{place(k).lat, 0.0} : place(k));
        }
    }
    BatchSummaryBuilder whole;
    BatchSummaryBuilder first;
    BatchSummaryBuilder second;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        whole.add(BatchRow{}, rows[i], "LOW", {});
        (i < rows.size() / 2 ? first : second).add(BatchRow{}, rows[i], "LOW", {});
    }
    const BatchSummary s = whole.finish({});
    ASSERT_EQ(s.dots.size(), std::size_t{PLACES});
    std::vector<MapDot> expected;
    for (int count = 7; count >= 1; --count) {
        for (int k = 0; k < PLACES; ++k) {
            if (k % 7 + 1 == count)
                expected.push_back({place(k), std::size_t(count), "", {}, {}, false});
        }
    }
    EXPECT_EQ(s.dots, expected);
    EXPECT_TRUE(std::signbit(s.dots[0].where.lon));  // place 6, first seen at -0.0
    std::string error;
    const std::optional<BatchSummaryBuilder> read =
        BatchSummaryBuilder::from_value(whole.to_value(), error);
    ASSERT_TRUE(read) << error;
    EXPECT_EQ(read->finish({}).dots, expected);
    first.merge(second);
    EXPECT_EQ(first.finish({}).dots, expected);
}

// What a row brings to its place (its AS, its rating, whether a registry answered, whether it
// is placed by its country alone) is the same whenever the builder is read: a builder read
// every few rows, one read once at the end, and one read halfway and then fed on give one
// summary and one value. Thousands of rows, at places that keep being seen first on the way.
TEST(BatchSummary, ReadingTheCountsAtAnyRowChangesNothing) {
    constexpr int ROWS = 5000;
    const char* ratings[] = {"HIGH", "MEDIUM", "LOW"};
    std::vector<std::pair<BatchRow, bool>> rows(ROWS);
    for (int i = 0; i < ROWS; ++i) {
        auto& [row, country_only] = rows[static_cast<std::size_t>(i)];
        row.geo_country = i % 4 == 0 ? "DE" : "FR";
        row.asn = std::int64_t{64496 + i % 3};
        row.asn_org = "AS " + std::to_string(i % 3);
        if (i % 5 != 0) row.rir_country = "DE";  // a registry answered
        country_only = i % 6 == 0;
    }
    // Five places at first, one more every 125 rows.
    const auto where = [](int i) {
        const int k = (i * 7 + i / 20) % (5 + i / 125);
        return GeoPoint{k * 1.5 - 40.0, k * 2.5 - 90.0};
    };
    BatchSummaryBuilder at_once;
    BatchSummaryBuilder every_few_rows;
    BatchSummaryBuilder halfway;
    // Each place's count, worst rating among rows with registry data (the ratings' order,
    // worst first), and whether every row there was placed by its country alone.
    struct Place {
        std::size_t count = 0;
        int worst = 3;
        bool country_only = true;
    };
    std::map<std::pair<double, double>, Place> places_so_far;
    const std::vector<std::string> worst_first = {"LOW", "MEDIUM", "HIGH", ""};
    for (int i = 0; i < ROWS; ++i) {
        const auto& [row, country_only] = rows[static_cast<std::size_t>(i)];
        const std::optional<GeoPoint> at =
            i % 9 == 4 ? std::nullopt : std::optional<GeoPoint>(where(i));
        for (BatchSummaryBuilder* b : {&at_once, &every_few_rows, &halfway}) {
            b->add(row, at, ratings[i % 3], {}, country_only);
        }
        if (at) {
            Place& p = places_so_far[{at->lat, at->lon}];
            ++p.count;
            const int rank = 2 - i % 3;  // HIGH, MEDIUM, LOW by i % 3
            if (!row.rir_country.empty()) p.worst = std::min(p.worst, rank);
            p.country_only = p.country_only && country_only;
        }
        if (i % 3 == 0) {
            // The places of every row so far are there, the last one's included.
            ASSERT_EQ(every_few_rows.to_value()["dots"].size(), places_so_far.size()) << i;
        }
        if (i == ROWS / 2) {
            EXPECT_EQ(halfway.finish({}).dots.size(), places_so_far.size());
        }
    }
    const BatchSummary summary = at_once.finish({});
    EXPECT_EQ(every_few_rows.finish({}).dots, summary.dots);
    EXPECT_EQ(halfway.finish({}).dots, summary.dots);
    EXPECT_EQ(halfway.finish({}).countries, summary.countries);
    EXPECT_EQ(compact_json(halfway.to_value()), compact_json(at_once.to_value()));
    EXPECT_EQ(compact_json(every_few_rows.to_value()), compact_json(at_once.to_value()));
    ASSERT_EQ(summary.dots.size(), places_so_far.size());
    for (const MapDot& d : summary.dots) {
        const Place& p = places_so_far.at({d.where.lat, d.where.lon});
        EXPECT_EQ(d.count, p.count) << d.where.lat;
        EXPECT_EQ(d.worst_rating, worst_first[static_cast<std::size_t>(p.worst)]) << d.where.lat;
        EXPECT_EQ(d.country_only, p.country_only) << d.where.lat;
    }
}

// Places with many addresses against few places (sorted by comparing, not by counting) come
// before the others, ties in the order first seen.
TEST(BatchSummary, PlacesWithManyAddressesComeFirstTiesInTheOrderFirstSeen) {
    const struct {
        GeoPoint where;
        std::size_t count;
    } places[] = {{{1, 1}, 5}, {{2, 2}, 100}, {{3, 3}, 80}, {{4, 4}, 100}, {{5, 5}, 5}};
    BatchSummaryBuilder builder;
    for (std::size_t round = 0; round < 100; ++round) {
        for (const auto& p : places) {
            if (round < p.count) builder.add(BatchRow{}, p.where, "LOW", {});
        }
    }
    std::vector<GeoPoint> order;
    for (const MapDot& d : builder.finish({}).dots) order.push_back(d.where);
    EXPECT_EQ(order, (std::vector<GeoPoint>{{2, 2}, {4, 4}, {3, 3}, {1, 1}, {5, 5}}));
}

TEST(BatchSummary, TakesTheLocationOfTheCityRecordOnlyWhenItIsWhole) {
    const struct {
        const char* label;
        const char* json;
        std::optional<GeoPoint> where;
    } cases[] = {
        {"city location", R"({"city":{"location":{"latitude":51.5,"longitude":-0.13}}})",
         GeoPoint{51.5, -0.13}},
        {"integers", R"({"city":{"location":{"latitude":0,"longitude":0}}})", GeoPoint{0, 0}},
        {"null latitude", R"({"city":{"location":{"latitude":null,"longitude":1.0}}})",
         std::nullopt},
        {"country record only", R"({"country":{"iso_code":"DE"}})", std::nullopt},
        {"out of range", R"({"city":{"location":{"latitude":91.0,"longitude":1.0}}})",
         std::nullopt},
        {"text", R"({"city":{"location":{"latitude":"1","longitude":"1"}}})", std::nullopt},
        {"not an object", "[]", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(geo_location(ValueTree::parse(c.json)), c.where);
    }
}

TEST(BatchSummary, RowsRoundTripThroughTheirJsonLines) {
    BatchRow row;
    row.ip = "192.0.2.1";
    row.geo_country = "DE";
    row.asn = std::int64_t{24940};
    const std::vector<std::string> flags{"EXIT_DENSE_ASN"};
    const ValueTree v = summary_row_value(row, BERLIN, "LOW", flags);
    EXPECT_EQ(v["lat"], 52.5);
    const SummaryRowInput back = summary_row_from_value(v);
    EXPECT_EQ(back.row, row);
    EXPECT_EQ(back.where, BERLIN);
    EXPECT_EQ(back.rating, "LOW");
    EXPECT_EQ(back.tor_flags, flags);

    const SummaryRowInput unlocated =
        summary_row_from_value(summary_row_value(row, std::nullopt, "HIGH", {}));
    EXPECT_FALSE(unlocated.where.has_value());
}

TEST(WorldMap, ShadesFollowTheCountsOnALogScale) {
    EXPECT_EQ(country_shade(0, 100).hex(), MAP_LAND.hex());
    EXPECT_EQ(country_shade(1, 100).hex(), MAP_SHADE_LOW.hex());
    EXPECT_EQ(country_shade(100, 100).hex(), MAP_SHADE_HIGH.hex());
    EXPECT_DOUBLE_EQ(shade_level(10, 100), 0.5);
    // More addresses, never a darker shade.
    for (std::size_t n = 1; n < 100; ++n) {
        EXPECT_LT(shade_level(n, 100), shade_level(n + 1, 100));
        EXPECT_LE(country_shade(n, 100).b, country_shade(n + 1, 100).b);
    }
    EXPECT_LT(dot_radius(1, 50), dot_radius(2, 50));
    EXPECT_DOUBLE_EQ(dot_radius(50, 50), 12.0);
}

TEST(WorldMap, OutlinesCoverTheWorldWithClosedRings) {
    std::size_t points = 0;
    for (const OutlineCountry& c : world_countries()) {
        ASSERT_GT(c.ring_count, 0u) << c.code;
        for (std::uint32_t r = 0; r < c.ring_count; ++r) {
            const auto ring = outline_ring(c, r);
            ASSERT_GE(ring.size(), 3u) << c.code;
            for (const OutlinePoint& p : ring) {
                ASSERT_LE(std::abs(p.lon), 36000) << c.code;
                ASSERT_LE(std::abs(p.lat), 9000) << c.code;
            }
            points += ring.size();
            // No edge runs across the map: a ring that crosses longitude 180 comes as two
            // continuous copies.
            for (std::size_t i = 1; i < ring.size(); ++i) {
                ASSERT_LE(std::abs(ring[i].lon - ring[i - 1].lon), 18000) << c.code;
            }
        }
    }
    EXPECT_GT(world_countries().size(), 170u);
    EXPECT_GT(points, 9000u);
    EXPECT_EQ(country_name("JP"), "Japan");
    EXPECT_EQ(country_name("ZZ"), "");
}

}  // namespace
}  // namespace tarvelin
