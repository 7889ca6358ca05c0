/*
 * Checks the CSV text of batch results, one line per address and one per cluster. An analysis and
 * a summary tree go into make_batch_row, and append_ip_csv_line then joins that row, the geo
 * record and the analysis into a line at the end of the caller's string. Fields are never quoted:
 * a byte that would break the layout becomes a blank, so a line can be split at its commas again.
 * ip_csv_values and split_csv_lines give the tests a second view of the same fields.
 */
#include "export/batch_csv.h"

#include <gtest/gtest.h>

#include <limits>

#include "common/json_text.h"
#include "common/utf8.h"

namespace tarvelin {
namespace {

// All three countries are fixed to US, so the country columns are the same in each expected line
// and only the arguments vary.
AnalysisResult analysed(std::optional<std::int64_t> asn, std::string org, double score,
                        std::string rating, std::vector<std::string> flags) {
    AnalysisResult r;
    r.tor_flags = std::move(flags);
    r.confidence.score = score;
    r.confidence.rating = rating;
    r.confidence.geo_country = "US";
    r.confidence.asn_country = "US";
    r.confidence.rir_country = "US";
    r.summary.asn = asn;
    r.summary.asn_org = std::move(org);
    return r;
}

// Latitude is a tree, not a double, so that a test can pass null. The city name holds a comma on
// purpose.
ValueTree city_record(ValueTree latitude) {
    ValueTree geo = ValueTree::object();
    geo["ip"] = "192.0.2.1";
    geo["city"] = {
        {"country_iso", "US"},
        {"subdivision_iso", "CA"},
        {"city", "Mountain View, North"},
        {"location",
         {{"latitude", latitude}, {"longitude", -122.0}, {"time_zone", "America/Los_Angeles"}}}};
    return geo;
}

// The comma in "Example, Inc." becomes a blank beside the one already there, hence two blanks.
// Latitude 0.0 is a real value and is written, best_cidr wins over asn_cidr, and the empty flags
// field leaves a comma at the line's end.
TEST(BatchCsv, IpLineFieldsCommasAndFloatForms) {
    const AnalysisResult a = analysed(15169, "Example, Inc.", 1.0, "HIGH", {});
    ValueTree summary = {{"best_cidr", "192.0.2.0/24"}, {"query", {{"asn_cidr", "192.0.0.0/16"}}}};
    const BatchRow row = make_batch_row("192.0.2.1", a, summary);
    EXPECT_EQ(row.asn_org, "Example  Inc.");
    EXPECT_EQ(row.best_cidr, "192.0.2.0/24");
    std::string out;
    append_ip_csv_line(out, row, city_record(0.0), a);
    EXPECT_EQ(out,
              "192.0.2.1,US,CA,Mountain View  North,0.0,-122.0,America/Los_Angeles,15169,"
              "Example  Inc.,US,US,192.0.2.0/24,1.0,HIGH,\n");
}

// The score column is the score's text form: every score of three places within [0, 1], and
// values no analysis gives.
TEST(BatchCsv, ScoreColumnIsTheScoresTextForm) {
    std::vector<double> scores;
    for (int k = 0; k <= 1000; ++k) scores.push_back(k / 1000.0);
    for (const double odd : {-0.0, 0.1234, 0.6000000000000001, 1e-7, 1.5, -0.2, 1e300,
                             std::numeric_limits<double>::quiet_NaN()}) {
        scores.push_back(odd);
    }
    for (const double score : scores) {
        const AnalysisResult a = analysed(64500, "Org", score, "LOW", {});
        std::string out;
        append_ip_csv_line(out, make_batch_row("192.0.2.1", a, ValueTree::object()),
                           city_record(1.0), a);
        // Counting from 0, field 12 is the score: it follows best_cidr at 11 and comes before the
        // rating at 13. Comparing texts also lets the NaN case pass, which a comparison of doubles
        // could not.
        EXPECT_EQ(split_csv_lines(out, 1).at(0).at(12), float_text(score)) << score;
    }
}

// An AS number of 0 and a missing one give the same line. An empty best_cidr counts as missing, so
// asn_cidr fills the column, and several flags share one field, joined by ';'.
TEST(BatchCsv, AsZeroOrNullIsEmptyAndBestCidrFallsBackToAsnCidr) {
    for (std::optional<std::int64_t> asn :
         {std::optional<std::int64_t>(0), std::optional<std::int64_t>()}) {
        const AnalysisResult a =
            analysed(asn, "", 0.6, "MEDIUM", {"EXIT_DENSE_ASN", "HOSTING_PROVIDER_ASN"});
        const BatchRow row = make_batch_row(
            "2001:db8::1", a, {{"best_cidr", ""}, {"query", {{"asn_cidr", "2001:db8::/32"}}}});
        // The row holds an empty string here, not the number 0, which would be printed.
        ASSERT_TRUE(std::holds_alternative<std::string>(row.asn));
        EXPECT_EQ(std::get<std::string>(row.asn), "");
        std::string out;
        append_ip_csv_line(out, row, ValueTree::object(), a);
        EXPECT_EQ(out,
                  "2001:db8::1,US,,,,,,,,US,US,2001:db8::/"
                  "32,0.6,MEDIUM,EXIT_DENSE_ASN;HOSTING_PROVIDER_ASN\n");
    }
}

// The country column comes from the analysis, not the geo record: the line says US although the
// record says DE.
TEST(BatchCsv, CountryOnlyRecordLeavesCityColumnsEmpty) {
    const AnalysisResult a = analysed(std::nullopt, "", 0.0, "LOW", {});
    ValueTree geo = {{"ip", "192.0.2.1"},
                     {"country", {{"country", "Germany"}, {"country_iso", "DE"}}}};
    std::string out;
    append_ip_csv_line(out, make_batch_row("192.0.2.1", a, ValueTree::object()), geo, a);
    EXPECT_EQ(out, "192.0.2.1,US,,,,,,,,US,US,,0.0,LOW,\n");
    // 14 commas make 15 fields, however many of them are empty.
    EXPECT_EQ(std::count(out.begin(), out.end(), ','), 14);
}

TEST(BatchCsv, LineBreaksInsideValuesNeverSplitALine) {
    const AnalysisResult a = analysed(64500, "Evil\nCorp\r, Ltd", 0.0, "LOW", {});
    std::string out;
    append_ip_csv_line(out, make_batch_row("192.0.2.1", a, {{"best_cidr", "10.0.0.0/8\n1"}}),
                       city_record(nullptr), a);
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1);
    // Each replaced byte gives its own blank and runs are not merged: CR, comma and the blank
    // after it leave three.
    EXPECT_NE(out.find("Evil Corp   Ltd"), std::string::npos);
    EXPECT_NE(out.find(",CA,Mountain View  North,,-122.0,"), std::string::npos);  // null latitude
}

// A field is copied whole when nothing in it becomes a blank, and byte by byte otherwise: at
// every place of short and long fields, only ',' (in a free-text column), CR and LF change,
// and the bytes beside the bounds of that test stay as they are.
TEST(BatchCsv, EachByteOfAFieldAtEveryPlaceIsWrittenAsItsColumnSays) {
    struct Case {
        char byte;
        char in_free_text;  // the city column
        char in_plain;      // the best_cidr column
    };
    // '+' and '-' are the codes on either side of ',', 0x0e follows CR and tab comes just before
    // LF, so a test that is off by one shows. 0xc3 is negative where char is signed.
    const Case cases[] = {{',', ' ', ','},    {'\r', ' ', ' '},        {'\n', ' ', ' '},
                          {'+', '+', '+'},    {'-', '-', '-'},         {'\x0e', '\x0e', '\x0e'},
                          {'\t', '\t', '\t'}, {'\xc3', '\xc3', '\xc3'}};
    const AnalysisResult a = analysed(64500, "Org", 0.0, "LOW", {});
    for (std::size_t size = 1; size <= 20; ++size) {
        for (std::size_t at = 0; at < size; ++at) {
            for (const Case& c : cases) {
                std::string value(size, 'a');
                value[at] = c.byte;
                ValueTree geo = city_record(0.0);
                geo["city"]["city"] = value;
                std::string out;
                append_ip_csv_line(out, make_batch_row("192.0.2.1", a, {{"best_cidr", value}}), geo,
                                   a);
                // The expected fields are built by changing the one byte in place, so the length
                // must stay the same too.
                std::string city = value;
                city[at] = c.in_free_text;
                std::string cidr = value;
                cidr[at] = c.in_plain;
                EXPECT_EQ(out, "192.0.2.1,US,CA," + city +
                                   ",0.0,-122.0,America/Los_Angeles,64500,Org,US,US," + cidr +
                                   ",0.0,LOW,\n")
                    << "size " << size << ", place " << at << ", byte " << int(c.byte);
            }
        }
    }
}

// A line longer than the one put together at once goes on in the output itself: lines of long
// fields around that length, each holding a ',' and a LF near its ends, read as their values
// joined by ','.
TEST(BatchCsv, LongLinesAreTheirValuesJoined) {
    for (const std::size_t size : {100u, 240u, 250u, 255u, 256u, 257u, 300u, 511u, 512u, 700u}) {
        std::string value(size, 'x');
        // The value goes into four fields: city, organisation, best_cidr and flags. Its comma
        // survives only where the column is not free text.
        value[1] = ',';
        value[size - 2] = '\n';
        const AnalysisResult a = analysed(64500, value, 0.5, "MEDIUM", {"EXIT_DENSE_ASN", value});
        ValueTree geo = city_record(1.5);
        geo["city"]["city"] = value;
        const BatchRow row = make_batch_row("192.0.2.1", a, {{"best_cidr", value}});
        // Text already in the output must stay in front of the new line.
        std::string out = "before\n";
        append_ip_csv_line(out, row, geo, a);
        std::string joined = "before\n";
        for (const std::string& v : ip_csv_values(row, geo, a)) {
            // "before\n" is 7 bytes long, so the first value gets no comma before it.
            if (joined.size() > 7) joined += ',';
            joined += v;
        }
        EXPECT_EQ(out, joined + "\n") << "fields of " << size << " bytes";
        // One LF from "before" and one that ends the line; those inside the values are gone.
        EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 2);
    }
}

// Lists keep the order shown and their duplicates, as the repeated sample address does. Counts
// left unset are written as 0, while an unset name or list gives an empty field.
TEST(BatchCsv, ClusterLines) {
    AsnCluster c;
    c.asn = "15169";
    c.asn_org = "Google, LLC";
    c.ip_count = 5;
    c.distinct_geo_countries = 4;
    c.distinct_asn_countries = 1;
    c.distinct_rir_countries = 2;
    c.flags = {"EXIT_DENSE_ASN", "MULTI_COUNTRY_DENSITY"};
    c.cidrs = {"10.0.0.0/8", "9.0.0.0/8"};
    c.sample_ips = {"10.0.0.1", "10.0.0.1"};
    AsnCluster unknown;
    unknown.asn = "UNKNOWN";
    unknown.ip_count = 1;
    EXPECT_EQ(cluster_csv({c, unknown}),
              "asn,asn_org,ip_count,distinct_geo_countries,distinct_asn_countries,"
              "distinct_rir_countries,flags,cidrs,sample_ips\n"
              "15169,Google  LLC,5,4,1,2,EXIT_DENSE_ASN;MULTI_COUNTRY_DENSITY,10.0.0.0/8;9.0.0.0/8,"
              "10.0.0.1;10.0.0.1\n"
              "UNKNOWN,,1,0,0,0,,,\n");
}

TEST(BatchCsv, SplitLinesGivesTheFieldsOfTheFirstLines) {
    using Lines = std::vector<std::vector<std::string>>;
    // Empty text has no lines at all, not one line with an empty field. Likewise, the LF that ends
    // the last line below does not start another.
    EXPECT_EQ(split_csv_lines("", 5), Lines{});
    EXPECT_EQ(split_csv_lines("ip,asn\n192.0.2.1,\n,64500\n", 5),
              (Lines{{"ip", "asn"}, {"192.0.2.1", ""}, {"", "64500"}}));
    // A last line without LF, and the cap on lines.
    EXPECT_EQ(split_csv_lines("a,b\nc,d", 5), (Lines{{"a", "b"}, {"c", "d"}}));
    // The second argument is the most lines to return; the rest of the text is ignored.
    EXPECT_EQ(split_csv_lines("a\nb\nc\n", 2), (Lines{{"a"}, {"b"}}));
    // Lines of the IP CSV keep their 15 fields, empty ones included.
    const Lines header = split_csv_lines(std::string(IP_CSV_HEADER) + "\n", 1);
    ASSERT_EQ(header.size(), 1u);
    EXPECT_EQ(header[0].size(), 15u);
}

}  // namespace
}  // namespace tarvelin
