/*
 * Checks both directions of the conversion between a BatchRow and its JSON form. One test parses
 * JSON texts and compares the rows read from them, the other renders rows, checks the result and
 * reads it back. The AS number gets the closest look, since it can be missing, a 64-bit integer or
 * a text.
 */
#include "analysis_engine/asn_cluster.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/json_text.h"

namespace tarvelin {
namespace {

TEST(AsnClusterRows, ReadFromJsonWithMissingAndOddValues) {
    struct Case {
        const char* name;
        const char* json;
        // Filled by position, so a change in the field order of BatchRow breaks these tables. An
        // expected {} is a row with empty texts and no AS number.
        BatchRow expected;
    };
    // 18446744073709551615 is above 9223372036854775807, the largest int64, so it is expected as
    // text; 15169.0 is expected to be dropped although it is whole.
    const std::vector<Case> cases = {
        {"full row",
         R"({"ip": "192.0.2.1", "geo_country": "DE", "asn": 15169, "asn_org": "Google",
             "asn_country": "US", "rir_country": "US", "best_cidr": "192.0.2.0/24"})",
         {"192.0.2.1", "DE", std::int64_t{15169}, "Google", "US", "US", "192.0.2.0/24"}},
        {"any key order, other keys ignored",
         R"({"best_cidr": "c", "extra": 1, "asn": "AS1", "ip": "i"})",
         {"i", "", std::string("AS1"), "", "", "", "c"}},
        {"empty asn text stays text", R"({"asn": ""})", {"", "", std::string(), "", "", "", ""}},
        {"null asn", R"({"asn": null})", {}},
        {"float asn reads as missing", R"({"asn": 15169.0})", {}},
        {"boolean asn reads as missing", R"({"asn": true})", {}},
        {"negative asn", R"({"asn": -7})", {"", "", std::int64_t{-7}, "", "", "", ""}},
        {"asn beyond 64 signed bits kept as its digits",
         R"({"asn": 18446744073709551615})",
         {"", "", std::string("18446744073709551615"), "", "", "", ""}},
        {"texts of other kinds read as missing",
         R"({"ip": 1, "geo_country": null, "asn_org": ["x"], "best_cidr": {"a": 1}})",
         {}},
        {"not an object", R"(["192.0.2.1", "DE"])", {}},
        {"null", "null", {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(BatchRow::from_value(ValueTree::parse(c.json)), c.expected) << c.name;
    }
}

TEST(AsnClusterRows, RenderInKeyOrderAndReadBack) {
    const std::vector<BatchRow> rows = {
        {"192.0.2.1", "DE", std::int64_t{15169}, "Example  Inc.", "US", "US", "192.0.2.0/24"},
        {"2001:db8::1", "", std::string(""), "", "", "", ""},
        {"192.0.2.2", "", std::monostate{}, "", "", "", ""},
    };
    // The exact text pins the key order, the two-space indent and the doubled blank in the
    // organisation.
    EXPECT_EQ(safe_json(rows[0].to_value()),
              "{\n"
              "  \"ip\": \"192.0.2.1\",\n"
              "  \"geo_country\": \"DE\",\n"
              "  \"asn\": 15169,\n"
              "  \"asn_org\": \"Example  Inc.\",\n"
              "  \"asn_country\": \"US\",\n"
              "  \"rir_country\": \"US\",\n"
              "  \"best_cidr\": \"192.0.2.0/24\"\n"
              "}");
    // An empty text and a missing number must render differently, as "" and null, or reading back
    // could not tell them apart.
    EXPECT_EQ(rows[1].to_value()["asn"], ValueTree(""));
    EXPECT_TRUE(rows[2].to_value()["asn"].is_null());
    for (const BatchRow& r : rows) EXPECT_EQ(BatchRow::from_value(r.to_value()), r) << r.ip;
}

}  // namespace
}  // namespace tarvelin
