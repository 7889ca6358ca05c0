/*
 * Checks how origin AS questions are put to the Cymru service and how its answers are read,
 * without any network. The DNS route is covered by the two query name builders and by the parsers
 * for origin and AS name texts; the port-43 route by the parser for verbose whois tables, fed from
 * captured files. Both routes give an OriginRecord, or nothing when the address has no usable
 * origin. The larger tests are tables of cases in which an empty optional means that no record may
 * come back.
 */
#include "registry/rdap/cymru_origin.h"

#include <gtest/gtest.h>

#include "registry/rdap/testdata.h"

namespace tarvelin::rdap {
namespace {

using tarvelin::testing::rdap_testdata;
using tarvelin::testing::read_bytes;

// Throws on a text that is no address, so a mistyped case fails its test with that text instead of
// reading an empty optional.
IpAddress address(const std::string& text) {
    auto a = parse_ip_address(text);
    if (!a) throw std::invalid_argument(text);
    return *a;
}

TEST(CymruOrigin, QueryNamesReverseOctetsAndNibbles) {
    EXPECT_EQ(origin_query_name(address("216.90.108.31")), "31.108.90.216.origin.asn.cymru.com");
    EXPECT_EQ(origin_query_name(address("2001:4860:b002::68")),
              "8.6.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.2.0.0.b.0.6.8.4.1.0.0.2."
              "origin6.asn.cymru.com");
    EXPECT_EQ(as_query_name("15169"), "AS15169.asn.cymru.com");
}

// One set of TXT strings and the origin they should give. With asn empty no record is expected,
// and cidr is then not compared.
struct OriginCase {
    std::string label;
    std::vector<std::string> texts;
    std::optional<std::string> asn;
    std::string cidr;
};

// The longest prefix wins whatever the order of the records: in "several records" the two /24
// entries beat the /14 that comes first. Between equal lengths the earlier one stays, so 23028 is
// taken and not 64500. Within a record, "701 1239 3549" gives 701. An "NA" origin and unreadable
// texts give no record.
TEST(CymruOrigin, OriginTextPicksTheFirstAsOfTheMostSpecificPrefix) {
    const std::vector<OriginCase> cases = {
        {"plain", {"3561 | 216.88.0.0/14 | US | arin | 1998-09-25"}, "3561", "216.88.0.0/14"},
        {"quoted as dig shows it",
         {"\"15169 | 74.125.225.0/24 | US | arin | 2007-03-13\""},
         "15169",
         "74.125.225.0/24"},
        {"several origins",
         {"701 1239 3549 | 216.90.108.0/24 | US | arin | 1998-09-25"},
         "701",
         "216.90.108.0/24"},
        {"several records",
         {"3561 | 216.88.0.0/14 | US | arin | 1998-09-25",
          "23028 | 216.90.108.0/24 | US | arin | 1998-09-25",
          "64500 | 216.90.108.0/24 | US | arin | 1998-09-25"},
         "23028",
         "216.90.108.0/24"},
        {"not announced", {"NA | NA | CO | lacnic | 2013-10-29"}, std::nullopt, ""},
        {"garbage", {"", "|||", "\xff\xfe", "hello"}, std::nullopt, ""},
        {"none", {}, std::nullopt, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const auto record = parse_origin_txt(c.texts);
        ASSERT_EQ(record.has_value(), c.asn.has_value());
        if (!record) continue;
        EXPECT_EQ(record->asn, *c.asn);
        EXPECT_EQ(record->cidr, c.cidr);
    }
}

// Nothing follows the last bar here. The date must come back as an empty string, and its absence
// must not cost the rest of the record.
TEST(CymruOrigin, OriginTextFieldsAndEmptyDate) {
    const auto r = parse_origin_txt({"3786 | 210.107.0.0/17 | KR | apnic | "});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->country_code, "KR");
    EXPECT_EQ(r->registry, "apnic");
    EXPECT_EQ(r->date, "");
}

// The first four bars separate fields and the rest is the name, so "A | B" stays whole. With three
// fields there is no name to return, which differs from an empty name.
TEST(CymruOrigin, AsNameKeepsCommasAndBars) {
    EXPECT_EQ(parse_as_name_txt({"15169 | US | arin | 2007-03-13 | GOOGLE - Google Inc., US"}),
              "GOOGLE - Google Inc., US");
    EXPECT_EQ(parse_as_name_txt({"1 | US | arin | 2000-01-01 | A | B"}), "A | B");
    EXPECT_EQ(parse_as_name_txt({"1 | US | arin"}), std::nullopt);
    EXPECT_EQ(parse_as_name_txt({}), std::nullopt);
}

// One address looked up in one captured table; an empty expected means that the table gives it no
// origin.
struct WhoisRowCase {
    std::string file;
    std::string ip;
    std::optional<OriginRecord> expected;
};

TEST(CymruOrigin, VerboseWhoisRowsOfTheRealCaptures) {
    const std::vector<WhoisRowCase> cases = {
        {"bulk-whois-ipwhois-2024.txt", "62.239.237.1",
         OriginRecord{"2856", "62.239.0.0/16", "GB", "ripencc", "2001-01-02",
                      "BT-UK-AS BTnet UK Regional network, GB", ""}},
        {"bulk-whois-ipwhois-2024.txt", "2001:4860:4860::8888",
         OriginRecord{"15169", "2001:4860::/32", "US", "arin", "2005-03-14", "GOOGLE, US", ""}},
        {"bulk-whois-ipwhois-2024.txt", "200.57.141.161",
         OriginRecord{"19373", "200.57.128.0/20", "MX", "lacnic", "2000-12-04",
                      "Triara.com S.A. de C.V., MX", ""}},
        {"bulk-whois-ipwhois-2017.txt", "210.107.73.73",
         OriginRecord{"3786", "210.107.0.0/17", "KR", "apnic", "",
                      "LGDACOM LG DACOM Corporation, KR", ""}},
        {"bulk-whois-ipwhois-2017.txt", "115.1.2.3",
         OriginRecord{"4134", "115.0.0.0/14", "KR", "apnic", "2008-07-01",
                      "CHINANET-BACKBONE No.31,Jin-rong Street, CN", ""}},
        {"bulk-whois-ipwhois-2017.txt", "2801:10:c000::", std::nullopt},  // not announced
        // An address the answer does not list: no other row's AS stands for it.
        {"bulk-whois-ipwhois-2020.txt", "192.0.2.1", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file + " " + c.ip);
        const auto record =
            parse_whois_verbose(read_bytes(rdap_testdata("cymru/" + c.file)), address(c.ip));
        ASSERT_EQ(record.has_value(), c.expected.has_value());
        if (!record) continue;
        EXPECT_EQ(record->asn, c.expected->asn);
        EXPECT_EQ(record->cidr, c.expected->cidr);
        EXPECT_EQ(record->country_code, c.expected->country_code);
        EXPECT_EQ(record->registry, c.expected->registry);
        EXPECT_EQ(record->date, c.expected->date);
        EXPECT_EQ(record->description, c.expected->description);
    }
}

// A header, an error line or binary noise must not be taken for a row. The last part adds a real
// row to the same header and shows that column padding and the closing carriage return are
// stripped: "23028   " gives "23028".
TEST(CymruOrigin, VerboseAnswerWithHeaderAndNoRows) {
    const std::string header =
        "AS      | IP               | BGP Prefix          | CC | Registry | Allocated  | AS Name\n";
    EXPECT_EQ(parse_whois_verbose(header, address("192.0.2.1")), std::nullopt);
    EXPECT_EQ(parse_whois_verbose("Error: no ASN or IP match on line 1.\n", address("192.0.2.1")),
              std::nullopt);
    // The explicit length is needed because the text begins with a NUL byte, at which a plain C
    // string would end and leave nothing to parse.
    EXPECT_EQ(parse_whois_verbose(std::string("\0\xff|||||||\n", 11), address("192.0.2.1")),
              std::nullopt);
    const auto r = parse_whois_verbose(
        header +
            "23028   | 216.90.108.31    | 216.90.108.0/24     | US | arin     | 1998-09-25 "
            "| TEAMCYMRU - SAUNET\r\n",
        address("216.90.108.31"));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->asn, "23028");
    EXPECT_EQ(r->description, "TEAMCYMRU - SAUNET");
}

}  // namespace
}  // namespace tarvelin::rdap
