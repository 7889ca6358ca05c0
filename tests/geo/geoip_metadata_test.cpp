// The metadata record of the open databases.
#include <gtest/gtest.h>

#include <string>

#include "geo/geo_test_support.h"
#include "geo/geoip_engine.h"

namespace tarvelin {
namespace {

using geo_test::mmdb;

// Three databases of different kinds are opened at once and the complete record is compared, so
// the entries also show how the slots differ. The Country entry fills four fields where City fills
// fifteen, and the ASN entry has its own family name and field names.
TEST(GeoIPMetadata, DescribesTheOpenDatabasesInSlotOrder) {
    GeoIPEngine engine;
    // Each slot is described by what the file declares and by what it holds for that slot.
    ASSERT_EQ(engine.set_paths(mmdb("GeoIP2-City-Test.mmdb"), mmdb("GeoLite2-Country-Test.mmdb"),
                               mmdb("GeoLite2-ASN-Test.mmdb")),
              std::nullopt);
    const ValueTree meta = engine.metadata();
    // Both sides are dumped to text, so the spacing of the literal does not count, while a
    // missing, extra or changed field fails. The build_date must be the UTC day of build_epoch:
    // 1770245369 is 22:49:29 on 2026-02-04, which a clock two hours ahead would already show as
    // the 5th.
    EXPECT_EQ(meta.dump(), ValueTree::parse(R"({
        "City": {"database_type": "GeoIP2-City", "build_epoch": 1770245369,
                 "languages": ["en", "zh"], "node_count": 1547, "record_size": 28,
                 "family": "GeoIP2 layout", "build_date": "2026-02-04",
                 "ip_versions": "IPv4 and IPv6",
                 "fills": ["country", "country_iso", "subdivision", "subdivision_iso", "city",
                           "postal", "location.latitude", "location.longitude",
                           "location.time_zone", "location.accuracy_radius_km",
                           "traits.is_anonymous_proxy", "traits.is_satellite_provider",
                           "traits.is_legitimate_proxy", "traits.autonomous_system_number",
                           "traits.autonomous_system_organization"],
                 "hint": null},
        "Country": {"database_type": "GeoLite2-Country", "build_epoch": 1770245369,
                    "languages": ["en"], "node_count": 1505, "record_size": 28,
                    "family": "GeoIP2 layout", "build_date": "2026-02-04",
                    "ip_versions": "IPv4 and IPv6",
                    "fills": ["country", "country_iso", "traits.is_anonymous_proxy",
                              "traits.is_satellite_provider"],
                    "hint": null},
        "ASN": {"database_type": "GeoLite2-ASN", "build_epoch": 1770245369,
                "languages": ["en"], "node_count": 1341, "record_size": 28,
                "family": "GeoIP2 ASN layout", "build_date": "2026-02-04",
                "ip_versions": "IPv4 and IPv6", "fills": ["asn", "org", "network"],
                "hint": null}})")
                               .dump());
}

TEST(GeoIPMetadata, ListsOnlyOpenSlotsAndEmptyLanguages) {
    GeoIPEngine engine;
    // An empty path is no failure. It leaves its slot closed, and a closed slot gets no entry at
    // all.
    ASSERT_EQ(engine.set_paths("", "", geo_test::custom_db("asn-ipv4.mmdb")), std::nullopt);
    const ValueTree meta = engine.metadata();
    ASSERT_EQ(meta.size(), 1u);
    const ValueTree& asn = meta["ASN"];
    EXPECT_EQ(asn["database_type"], "Tarvelin-Test-ASN");
    // The type is checked apart from the emptiness, so the value must be a list with nothing in
    // it.
    EXPECT_TRUE(asn["languages"].is_array());
    EXPECT_TRUE(asn["languages"].empty());
    EXPECT_EQ(asn["record_size"], 24);
}

}  // namespace
}  // namespace tarvelin
