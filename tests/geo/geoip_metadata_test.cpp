// The metadata record of the open databases.
#include <gtest/gtest.h>

#include <string>

#include "geo/geo_test_support.h"
#include "geo/geoip_engine.h"

namespace tarvelin {
namespace {

using geo_test::mmdb;

TEST(GeoIPMetadata, DescribesTheOpenDatabasesInSlotOrder) {
    GeoIPEngine engine;
    // Slots filled with databases of other kinds: each is described by what it declares.
    ASSERT_EQ(engine.set_paths(mmdb("GeoIP2-City-Test.mmdb"), mmdb("GeoLite2-Country-Test.mmdb"),
                               mmdb("GeoLite2-ASN-Test.mmdb")),
              std::nullopt);
    const ValueTree meta = engine.metadata();
    EXPECT_EQ(meta.dump(), ValueTree::parse(R"({
        "City": {"database_type": "GeoIP2-City", "build_epoch": 1770245369,
                 "languages": ["en", "zh"], "node_count": 1547, "record_size": 28},
        "Country": {"database_type": "GeoLite2-Country", "build_epoch": 1770245369,
                    "languages": ["en"], "node_count": 1505, "record_size": 28},
        "ASN": {"database_type": "GeoLite2-ASN", "build_epoch": 1770245369,
                "languages": ["en"], "node_count": 1341, "record_size": 28}})")
                               .dump());
}

TEST(GeoIPMetadata, ListsOnlyOpenSlotsAndEmptyLanguages) {
    GeoIPEngine engine;
    ASSERT_EQ(engine.set_paths("", "", geo_test::custom_db("asn-ipv4.mmdb")), std::nullopt);
    const ValueTree meta = engine.metadata();
    ASSERT_EQ(meta.size(), 1u);
    const ValueTree& asn = meta["ASN"];
    EXPECT_EQ(asn["database_type"], "Tarvelin-Test-ASN");
    EXPECT_TRUE(asn["languages"].is_array());
    EXPECT_TRUE(asn["languages"].empty());
    EXPECT_EQ(asn["record_size"], 24);
}

}  // namespace
}  // namespace tarvelin
