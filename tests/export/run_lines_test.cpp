// The lines of a run: the fast reader gives the full parser's answer for every line it takes,
// takes the lines the batch writes (escapes, Unicode, other key orders, CRLF), and leaves to
// the full parser every line it cannot read exactly as that parser does.
#include "export/run_lines.h"

#include <gtest/gtest.h>

#include <string>

namespace tarvelin {
namespace {

// The row of a view, as the full reader gives it.
RunRow owned(const RunRowView& view) {
    RunRow row;
    row.ip = std::string(view.ip);
    for (std::size_t i = 0; i < row.fields.size(); ++i) {
        row.fields[i] = std::string(view.fields[i]);
        row.carried[i] = view.carried[i];
    }
    return row;
}

std::string shown(const RunRow& row) {
    std::string out = row.ip;
    for (std::size_t i = 0; i < row.fields.size(); ++i) {
        out += " | ";
        out += row.carried[i] ? row.fields[i] : "(none)";
    }
    return out;
}

struct Scanned {
    LineScan scan = LineScan::Full;
    RunRow row;
};

Scanned scan(const std::string& line, RunFormat format = RunFormat::Rows) {
    std::string scratch;
    scratch.reserve(line.size());
    RunRowView view;
    Scanned out;
    out.scan = scan_run_line(line, format, view, scratch);
    if (out.scan == LineScan::Row) out.row = owned(view);
    return out;
}

const char* const WRITTEN =
    R"({"ip":"81.2.69.160","geo_country":"GB","asn":20712,"asn_org":"Andrews & Arnold Ltd",)"
    R"("asn_country":"GB","rir_country":"GB","best_cidr":"81.2.69.160/27","lat":51.5142,)"
    R"("lon":-0.0931,"confidence_rating":"MEDIUM","tor_flags":["HOSTING_PROVIDER_ASN",)"
    R"("EXIT_DENSE_ASN"],"registry_status":"answered","registry_fetched_at":"2026-01-02T03:04:05Z"})";

// The lines the batch writes, and others like them that the fast reader takes: what it reads
// is what the full parser reads.
TEST(RunLines, TheFastReaderTakesWrittenLinesAndReadsThemAsTheParserDoes) {
    const struct {
        std::string line;
        std::string row;  // the row both readers give
    } cases[] = {
        {WRITTEN,
         "81.2.69.160 | 20712 | Andrews & Arnold Ltd | GB | GB | 81.2.69.160/27 | MEDIUM | "
         "HOSTING_PROVIDER_ASN;EXIT_DENSE_ASN"},
        // Without registry data: an empty AS text, null rating members, no flags.
        {R"({"ip":"2001:db8::1","geo_country":"","asn":"","asn_org":"","asn_country":"",)"
         R"("rir_country":"","best_cidr":"","lat":null,"lon":null,"confidence_rating":"LOW",)"
         R"("tor_flags":[],"registry_status":"not asked","registry_fetched_at":null})",
         "2001:db8::1 |  |  |  |  |  | LOW | "},
        // Escaped texts, decoded.
        {R"({"ip":"192.0.2.1","asn_org":"A \"quoted\" org\\ with \/ and\ttab\n","asn":null})",
         "192.0.2.1 |  | A \"quoted\" org\\ with / and\ttab\n | (none) | (none) | (none) | "
         "(none) | (none)"},
        // Unicode as it stands and escaped (the separator of the old packing among them).
        {R"({"ip":"192.0.2.2","asn_org":"Soci\u00e9t\u00E9 \u20ac T\u00fcrk \u001f end",)"
         R"("geo_country":"Sverige – Åland"})",
         "192.0.2.2 | (none) | Soci\xC3\xA9t\xC3\xA9 \xE2\x82\xAC T\xC3\xBCrk \x1F end | "
         "Sverige \xE2\x80\x93 \xC3\x85land | (none) | (none) | (none) | (none)"},
        // Another key order, spaces around the tokens, CRLF.
        {"{ \"tor_flags\" : [ \"A\" , \"B\" ] , \"asn\" : 64500 , \"ip\" : \"192.0.2.3\" }\r",
         "192.0.2.3 | 64500 | (none) | (none) | (none) | (none) | (none) | A;B"},
        // Arrays joined as the full reader joins them: an empty text adds no ';' before the
        // next; numbers, booleans and null as dump() writes them.
        {R"({"ip":"192.0.2.4","tor_flags":["","a","","b"],"best_cidr":[1,true,null,-7]})",
         "192.0.2.4 | (none) | (none) | (none) | (none) | 1;true;null;-7 | (none) | a;;b"},
        // Booleans and nulls of compared members; other members of any scalar kind.
        {R"({"ip":"192.0.2.5","asn":true,"asn_org":null,"x":-1.5e+3,"y":[0.25,"z",false]})",
         "192.0.2.5 | true |  | (none) | (none) | (none) | (none) | (none)"},
    };
    for (const auto& c : cases) {
        const Scanned fast = scan(c.line);
        const RunLine full = read_run_line(c.line, RunFormat::Rows);
        ASSERT_EQ(full.error, "") << c.line;
        ASSERT_TRUE(full.row.has_value()) << c.line;
        EXPECT_EQ(fast.scan, LineScan::Row) << c.line;
        EXPECT_EQ(shown(fast.row), c.row) << c.line;
        EXPECT_EQ(shown(*full.row), c.row) << c.line;
    }
}

// Lines the fast reader leaves to the full parser, which reads them: a row where the parser
// sees one (with its texts), the parser's refusal where it refuses.
TEST(RunLines, OddLinesGoToTheFullParser) {
    const struct {
        std::string line;
        std::string row;  // the full parser's row, or empty when it refuses the line
    } cases[] = {
        // A member nested deeper than an array of scalars.
        {R"({"ip":"192.0.2.1","sources":{"geo":"City"},"asn":1})",
         "192.0.2.1 | 1 | (none) | (none) | (none) | (none) | (none) | (none)"},
        // An escaped key, a repeated member (the last one counts), a byte-order mark.
        {R"({"\u0069p":"192.0.2.2"})",
         "192.0.2.2 | (none) | (none) | (none) | (none) | (none) | (none) | (none)"},
        {R"({"ip":"192.0.2.3","asn":1,"asn":2})",
         "192.0.2.3 | 2 | (none) | (none) | (none) | (none) | (none) | (none)"},
        {"\xEF\xBB\xBF{\"ip\":\"192.0.2.4\"}",
         "192.0.2.4 | (none) | (none) | (none) | (none) | (none) | (none) | (none)"},
        // Numbers whose text dump() does not give back.
        {R"({"ip":"192.0.2.5","asn":-0,"asn_org":1.5e3,"tor_flags":[2.50]})",
         "192.0.2.5 | 0 | 1500.0 | (none) | (none) | (none) | (none) | 2.5"},
        {R"({"ip":"192.0.2.6","asn":123456789012345678901})",
         "192.0.2.6 | 1.2345678901234568e+20 | (none) | (none) | (none) | (none) | (none) | "
         "(none)"},
        // A surrogate pair, and bytes that are not UTF-8 (replaced before the parser reads).
        {R"({"ip":"192.0.2.7","asn_org":"\ud83d\ude00"})",
         "192.0.2.7 | (none) | \xF0\x9F\x98\x80 | (none) | (none) | (none) | (none) | (none)"},
        {"{\"ip\":\"192.0.2.8\",\"asn_org\":\"A\xFF\"}",
         "192.0.2.8 | (none) | A\xEF\xBF\xBD | (none) | (none) | (none) | (none) | (none)"},
        // No rows at all.
        {"[1]", ""},
        {"{}", ""},
        {R"({"ip":""})", ""},
        {R"({"ip":192})", ""},
        {R"({"ip":"192.0.2.9",})", ""},
        {R"({"ip":"192.0.2.9"} x)", ""},
        {"{\"ip\":\"192.0.2.9\",\"asn_org\":\"raw\ttab\"}", ""},
        {R"({"ip":"192.0.2.9","asn":01})", ""},
        {R"({"ip":"192.0.2.9","asn":"\x"})", ""},
        {R"({"ip":"192.0.2.9","asn":"\ud800"})", ""},
        {R"({"ip":"192.0.2.9","tor_flags":[1,]})", ""},
        {R"({"ip":"192.0.2.9","asn":nul})", ""},
        {R"({"ip":"192.0.2.9")", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(scan(c.line).scan, LineScan::Full) << c.line;
        const RunLine full = read_run_line(c.line, RunFormat::Rows);
        if (c.row.empty()) {
            EXPECT_EQ(full.error, "not a batch row (a JSON object with its ip)") << c.line;
            EXPECT_FALSE(full.row.has_value()) << c.line;
        } else {
            ASSERT_TRUE(full.row.has_value()) << c.line << ": " << full.error;
            EXPECT_EQ(shown(*full.row), c.row) << c.line;
        }
    }
}

TEST(RunLines, BlankLinesTheCsvHeaderAndCsvRowsReadAlike) {
    const std::string header =
        "ip,geo_country,geo_region,geo_city,lat,lon,tz,asn,asn_org,asn_country,rir_country,"
        "best_cidr,confidence_score,confidence_rating,tor_flags";
    EXPECT_EQ(run_format_of(header + "\r"), RunFormat::IpCsv);
    for (const std::string& blank : {std::string(), std::string(" \t"), std::string("\r")}) {
        EXPECT_EQ(scan(blank).scan, LineScan::Blank);
        EXPECT_EQ(scan(blank, RunFormat::IpCsv).scan, LineScan::Blank);
        EXPECT_FALSE(read_run_line(blank, RunFormat::Rows).row.has_value());
    }
    EXPECT_EQ(scan(header + "\r", RunFormat::IpCsv).scan, LineScan::Blank);

    const std::string line =
        "23.32.0.1,US,,,,,,35994,Akamai,,US,23.32.0.0/11,0.2,MEDIUM,HOSTING_PROVIDER_ASN\r";
    const Scanned fast = scan(line, RunFormat::IpCsv);
    ASSERT_EQ(fast.scan, LineScan::Row);
    const RunLine full = read_run_line(line, RunFormat::IpCsv);
    ASSERT_TRUE(full.row.has_value());
    EXPECT_EQ(shown(fast.row),
              "23.32.0.1 | 35994 | Akamai | US | US | 23.32.0.0/11 | MEDIUM | "
              "HOSTING_PROVIDER_ASN");
    EXPECT_EQ(shown(*full.row), shown(fast.row));
    // Too few or too many fields, or no address: no row of the IP CSV.
    for (const std::string bad : {"1.2.3.4,US", ",,,,,,,,,,,,,,", "1,,,,,,,,,,,,,,,"}) {
        EXPECT_EQ(scan(bad, RunFormat::IpCsv).scan, LineScan::Full) << bad;
        EXPECT_EQ(read_run_line(bad, RunFormat::IpCsv).error, "not a line of the IP CSV") << bad;
    }
}

TEST(RunLines, EscapedTextsGoIntoTheScratchTextWithoutMovingEarlierOnes) {
    const std::string first = R"({"ip":"192.0.2.1","asn_org":"one\u00e9"})";
    const std::string second = R"({"ip":"192.0.2.2","asn_org":"two\""})";
    std::string scratch;
    scratch.reserve(first.size() + second.size());
    RunRowView a;
    RunRowView b;
    ASSERT_EQ(scan_run_line(first, RunFormat::Rows, a, scratch), LineScan::Row);
    ASSERT_EQ(scan_run_line(second, RunFormat::Rows, b, scratch), LineScan::Row);
    EXPECT_EQ(a.fields[1], "one\xC3\xA9");
    EXPECT_EQ(b.fields[1], "two\"");
    // Without room for the line the full parser reads it, and the scratch text is untouched.
    const std::size_t used = scratch.size();
    RunRowView c;
    EXPECT_EQ(
        scan_run_line(std::string(scratch.capacity(), ' ') + first, RunFormat::Rows, c, scratch),
        LineScan::Full);
    EXPECT_EQ(scratch.size(), used);
    EXPECT_EQ(a.fields[1], "one\xC3\xA9");
}

}  // namespace
}  // namespace tarvelin
