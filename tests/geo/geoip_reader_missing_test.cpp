// The build without a MaxMind DB reader: nothing opens, and every answer says how to fix it.
#include <gtest/gtest.h>

#include <string>

#include "geo/geo_test_support.h"
#include "geo/geoip_engine.h"

namespace tarvelin {
namespace {

using geo_test::mmdb;

TEST(GeoIPReaderMissing, LookupIsNotOkAndSaysHowToInstallTheReader) {
    GeoIPEngine engine;
    ASSERT_EQ(engine.set_paths(mmdb("GeoLite2-City-Test.mmdb"), "", ""), std::nullopt);
    // The address is not even validated.
    for (const char* ip : {"81.2.69.160", "not an address"}) {
        const GeoIPResult r = engine.lookup(ip);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.error, READER_MISSING_TEXT);
        EXPECT_NE(r.error.find("sudo apt install libmaxminddb0"), std::string::npos);
        EXPECT_NE(r.error.find("libmaxminddb-dev"), std::string::npos);
        EXPECT_EQ(r.details.dump(), "{}");
    }
}

TEST(GeoIPReaderMissing, ReloadOnlyClosesAndKeepsThePaths) {
    GeoIPEngine engine;
    // Even a folder, which fails with a reader, opens nothing and fails nothing here.
    EXPECT_EQ(
        engine.set_paths(mmdb("GeoLite2-City-Test.mmdb"), mmdb(""), mmdb("GeoLite2-ASN-Test.mmdb")),
        std::nullopt);
    EXPECT_EQ(engine.reload(), std::nullopt);
    EXPECT_EQ(engine.city_path(), mmdb("GeoLite2-City-Test.mmdb"));
    EXPECT_EQ(engine.asn_path(), mmdb("GeoLite2-ASN-Test.mmdb"));
}

TEST(GeoIPReaderMissing, MetadataIsOneEntryNamingTheMissingComponent) {
    GeoIPEngine engine;
    const ValueTree meta = engine.metadata();
    ASSERT_EQ(meta.size(), 1u);
    ASSERT_TRUE(meta.contains("libmaxminddb"));
    const std::string text = meta["libmaxminddb"].get<std::string>();
    EXPECT_NE(text.find("missing"), std::string::npos);
    EXPECT_NE(text.find("sudo apt install libmaxminddb0"), std::string::npos);
}

}  // namespace
}  // namespace tarvelin
