// The difference between two runs: rows or IP CSV lines read, addresses that appeared, vanished
// or changed field by field, clusters that appeared, vanished or gained a flag, in both forms.
#include "export/run_diff.h"

#include <gtest/gtest.h>

#include <sstream>

namespace tarvelin {
namespace {

// The outcome of diffing two runs held in memory: the same changes in both written forms, appended
// in the order they were reported, and the verdict that finish() returned.
struct Compared {
    std::string table;
    std::string jsonl;
    bool differ = false;
};

// Drives a RunDiff as a caller would: the whole old run first, then the whole new run, then
// finish(), whose answer becomes `differ`. `out` is declared before the diff because the callback
// holds a reference to it and may still be called from finish().
Compared compare(const std::string& old_run, const std::string& new_run) {
    Compared out;
    RunDiff diff([&out](const RunChange& change) {
        out.table += run_change_text(change);
        out.jsonl += run_change_json(change);
    });
    const auto feed = [](const std::string& text, auto add) {
        std::istringstream lines(text);
        std::string line;
        RunFormat format = RunFormat::Rows;
        for (bool first = true; std::getline(lines, line); first = false) {
            // Only the first line decides the format, and that same line is then read like the
            // others. A rows run therefore loses no row, while a CSV header has to come back with
            // neither a row nor an error.
            if (first) format = run_format_of(line);
            const RunLine read = read_run_line(line, format);
            EXPECT_EQ(read.error, "") << line;
            // Blank lines and the CSV header give no row and are passed over; an error has already
            // failed the expectation above.
            if (read.row) add(*read.row);
        }
    };
    feed(old_run, [&diff](const RunRow& row) { diff.add_old(row); });
    feed(new_run, [&diff](const RunRow& row) { diff.add_new(row); });
    out.differ = diff.finish();
    return out;
}

// Two addresses in AS 64500 and one whose asn is null. The null reads as an empty text, and that
// address is counted in the cluster named UNKNOWN.
const std::string OLD_ROWS =
    R"({"ip":"192.0.2.1","geo_country":"US","asn":64500,"asn_org":"Example Net","asn_country":"US","rir_country":"US","best_cidr":"192.0.2.0/24"})"
    "\n"
    R"({"ip":"192.0.2.2","geo_country":"US","asn":64500,"asn_org":"Example Net","asn_country":"US","rir_country":"US","best_cidr":"192.0.2.0/24"})"
    "\n"
    R"({"ip":"198.51.100.7","geo_country":"DE","asn":null,"asn_org":"","asn_country":"","rir_country":"","best_cidr":""})"
    "\n";
const std::string NEW_ROWS =
    R"({"ip":"198.51.100.7","geo_country":"DE","asn":64501,"asn_org":"Other AS","asn_country":"DE","rir_country":"DE","best_cidr":"198.51.100.0/24"})"
    "\n\n"
    R"({"ip":"192.0.2.1","geo_country":"US","asn":64500,"asn_org":"Example Net","asn_country":"US","rir_country":"US","best_cidr":"192.0.2.0/24"})"
    "\n"
    R"({"ip":"203.0.113.9","geo_country":"FR","asn":64500,"asn_org":"Example Net","asn_country":"US","rir_country":"US","best_cidr":"203.0.113.0/24"})"
    "\n";

TEST(RunDiff, RowsGiveAppearedVanishedChangedAndClusterChanges) {
    const Compared c = compare(OLD_ROWS, NEW_ROWS);
    EXPECT_TRUE(c.differ);
    // Changed and appeared addresses follow the new run's order, then come the vanished ones, then
    // the clusters. asn_country also went from empty to DE but gives no line, as it is not a
    // compared field. AS 64500 lost one address and gained another, so the cluster itself is in
    // both runs.
    EXPECT_EQ(c.table,
              "changed           198.51.100.7  asn: - -> 64501\n"
              "changed           198.51.100.7  asn_org: - -> Other AS\n"
              "changed           198.51.100.7  rir_country: - -> DE\n"
              "changed           198.51.100.7  best_cidr: - -> 198.51.100.0/24\n"
              "appeared          203.0.113.9\n"
              "vanished          192.0.2.2\n"
              "cluster appeared  64501 (Other AS)\n"
              "cluster vanished  UNKNOWN\n");
    EXPECT_EQ(c.jsonl,
              R"({"change":"changed","ip":"198.51.100.7","fields":{"asn":{"old":"","new":"64501"},)"
              R"("asn_org":{"old":"","new":"Other AS"},"rir_country":{"old":"","new":"DE"},)"
              R"("best_cidr":{"old":"","new":"198.51.100.0/24"}}})"
              "\n"
              R"({"change":"appeared","ip":"203.0.113.9"})"
              "\n"
              R"({"change":"vanished","ip":"192.0.2.2"})"
              "\n"
              R"({"change":"cluster_appeared","asn":"64501","asn_org":"Other AS"})"
              "\n"
              R"({"change":"cluster_vanished","asn":"UNKNOWN","asn_org":""})"
              "\n");
}

TEST(RunDiff, TheSameRunInAnotherOrderAgrees) {
    // Moves the first row to the end. The + 1 keeps each LF with its own row, so the pieces join
    // into whole lines: 1, 2, 7 becomes 2, 7, 1.
    const std::string reordered =
        OLD_ROWS.substr(OLD_ROWS.find('\n') + 1) + OLD_ROWS.substr(0, OLD_ROWS.find('\n') + 1);
    const Compared c = compare(OLD_ROWS, reordered);
    EXPECT_FALSE(c.differ);
    EXPECT_EQ(c.table, "");
}

const std::string CSV_HEADER =
    "ip,geo_country,geo_region,geo_city,lat,lon,tz,asn,asn_org,asn_country,rir_country,"
    "best_cidr,confidence_score,confidence_rating,tor_flags\n";

TEST(RunDiff, IpCsvsCompareRatingAndExitFlagsAndRowsAgainstCsvSkipThem) {
    // Fifteen columns, as in the header; the empty ones still need their commas, since a line with
    // another field count is refused.
    const std::string old_csv = CSV_HEADER + "23.32.0.1,US,,,,,,,,,,,0.0,LOW,\n";
    const std::string new_csv =
        CSV_HEADER +
        "23.32.0.1,US,,,,,,35994,Akamai,,,,0.2,MEDIUM,HOSTING_PROVIDER_ASN;EXIT_DENSE_ASN\n";
    const Compared c = compare(old_csv, new_csv);
    // confidence_score moved from 0.0 to 0.2 without giving a line: the rating is compared, the
    // score is not.
    EXPECT_EQ(c.table,
              "changed           23.32.0.1  asn: - -> 35994\n"
              "changed           23.32.0.1  asn_org: - -> Akamai\n"
              "changed           23.32.0.1  confidence_rating: LOW -> MEDIUM\n"
              "changed           23.32.0.1  tor_flags: - -> HOSTING_PROVIDER_ASN;EXIT_DENSE_ASN\n"
              "cluster appeared  35994 (Akamai)\n"
              "cluster vanished  UNKNOWN\n");

    // A rows file carries no rating or flags: against the CSV only the shared fields count.
    const std::string rows =
        R"({"ip":"23.32.0.1","geo_country":"US","asn":35994,"asn_org":"Akamai","asn_country":"","rir_country":"","best_cidr":""})"
        "\n";
    EXPECT_FALSE(compare(rows, new_csv).differ);
}

TEST(RunDiff, LinesThatAreNoRowsAreNamed) {
    // Valid JSON without an ip gets the same message as text that is no JSON.
    EXPECT_EQ(read_run_line("{\"asn\": 1}", RunFormat::Rows).error,
              "not a batch row (a JSON object with its ip)");
    EXPECT_EQ(read_run_line("not json", RunFormat::Rows).error,
              "not a batch row (a JSON object with its ip)");
    EXPECT_EQ(read_run_line("1.2.3.4,US", RunFormat::IpCsv).error, "not a line of the IP CSV");
    EXPECT_FALSE(read_run_line("   ", RunFormat::Rows).row);
    // The header's LF is replaced by a CR, which is what getline leaves of a CRLF line; the format
    // must still be recognised.
    EXPECT_EQ(run_format_of(CSV_HEADER.substr(0, CSV_HEADER.size() - 1) + "\r"), RunFormat::IpCsv);
}

TEST(RunDiff, AClusterThatGainsAFlagIsNamed) {
    // Addresses of one AS spread over more countries than before.
    std::string old_rows;
    std::string new_rows;
    const char* countries[] = {"US", "DE", "FR", "GB", "NL", "SE", "JP", "BR"};
    for (int i = 0; i < 8; ++i) {
        const std::string ip = "192.0.2." + std::to_string(i + 1);
        const auto row = [&ip](const std::string& country) {
            return R"({"ip":")" + ip + R"(","geo_country":")" + country +
                   R"(","asn":64500,"asn_org":"Spread","asn_country":"US","rir_country":"US","best_cidr":"192.0.2.0/24"})"
                   "\n";
        };
        old_rows += row("US");
        new_rows += row(countries[i]);
    }
    const Compared c = compare(old_rows, new_rows);
    // Searched for rather than compared whole, because the table also holds the geo_country
    // changes of the other seven addresses.
    EXPECT_NE(c.table.find("cluster flagged   64500 (Spread)  +MULTI_COUNTRY_DENSITY\n"),
              std::string::npos)
        << c.table;
    EXPECT_NE(c.jsonl.find(R"("change":"cluster_flag","asn":"64500")"), std::string::npos);
}

TEST(RunDiff, ARepeatedAddressKeepsItsFirstOldRowAndIsComparedOnce) {
    const std::string old_rows =
        "{\"ip\":\"192.0.2.1\",\"asn_org\":\"First\"}\n"
        "{\"ip\":\"192.0.2.1\",\"asn_org\":\"Second\"}\n";
    const std::string new_rows =
        "{\"ip\":\"192.0.2.1\",\"asn_org\":\"Second\"}\n"
        "{\"ip\":\"192.0.2.1\",\"asn_org\":\"Third\"}\n";
    const Compared c = compare(old_rows, new_rows);
    EXPECT_TRUE(c.differ);
    // First -> Second shows both rules at once. Had the later old row replaced the first, Second
    // would equal Second and nothing would be reported; had the repeated new row been compared
    // too, a line ending in Third would follow.
    EXPECT_EQ(c.table, "changed           192.0.2.1  asn_org: First -> Second\n");
}

TEST(RunDiff, AnyCharacterMayStandInAField) {
    // Control characters of every kind in the held old row, beside the field that changed.
    const std::string old_rows =
        R"({"ip":"192.0.2.2","asn_org":"a\u001fb\u001e\u0000c","geo_country":"US"})"
        "\n";
    const std::string new_rows =
        R"({"ip":"192.0.2.2","asn_org":"a\u001fb\u001e\u0000c","geo_country":"DE"})"
        "\n";
    const Compared c = compare(old_rows, new_rows);
    EXPECT_EQ(c.table, "changed           192.0.2.2  geo_country: US -> DE\n");
}

// Two runs of many rows (several pieces of the reader), with changes of every kind and lines
// for both readers: the texts' diff on any number of threads is the line-by-line diff.
TEST(RunDiff, TextsDiffOnThreadsIsTheLineByLineDiff) {
    std::string old_run;
    std::string new_run;
    for (int i = 0; i < 30000; ++i) {
        const std::string ip = "10.1." + std::to_string(i / 256) + "." + std::to_string(i % 256);
        const std::string asn = std::to_string(64500 + i % 40);
        // The quotes in asn_org are escaped in the JSON, so the decoded name is Org "64503". Each
        // 13th row carries a nested object, which the fast reader leaves to the full parser.
        const auto row = [&](const std::string& country, const std::string& rating) {
            return "{\"ip\":\"" + ip + "\",\"geo_country\":\"" + country + "\",\"asn\":" + asn +
                   ",\"asn_org\":\"Org \\\"" + asn + "\\\"\",\"rir_country\":\"US\"," +
                   "\"best_cidr\":\"10.1.0.0/16\",\"lat\":1.25,\"lon\":null," +
                   "\"confidence_rating\":\"" + rating + "\",\"tor_flags\":[]" +
                   (i % 13 == 0 ? ",\"x\":{\"y\":1}" : "") + "}\n";
        };
        if (i % 1000 != 1) old_run += row("US", "LOW");
        if (i % 1000 == 2) continue;  // vanished
        const char* countries[] = {"US", "DE", "FR", "GB", "NL"};
        // i % 40 == 3 picks the addresses of AS 64503 and spreads them over five countries, where
        // the old run had only US; that earns the cluster its flag. Each 50th row changes its
        // rating as well.
        new_run += row(i % 40 == 3 ? countries[(i / 40) % 5] : "US", i % 50 == 0 ? "HIGH" : "LOW");
    }
    const Compared lines = compare(old_run, new_run);
    // These checks make sure the reference text really holds an appeared, a vanished and a flagged
    // entry before the threaded results are measured against it.
    ASSERT_TRUE(lines.differ);
    ASSERT_NE(lines.table.find("appeared          10.1.3.233\n"), std::string::npos);
    ASSERT_NE(lines.table.find("vanished          10.1.3.234\n"), std::string::npos);
    ASSERT_NE(lines.table.find("cluster flagged   64503 (Org \"64503\")  +MULTI_COUNTRY_DENSITY"),
              std::string::npos);
    for (const unsigned jobs : {1u, 2u, 3u}) {
        std::string table;
        // The callback appends to a plain string without a lock, so this relies on changes being
        // handed over one at a time, and the equality below on their order being the same for each
        // job count.
        const RunTextsDiff diff = diff_run_texts(
            old_run, new_run, [&table](const RunChange& c) { table += run_change_text(c); }, jobs);
        EXPECT_EQ(diff.error, "");
        EXPECT_TRUE(diff.differ);
        EXPECT_EQ(table, lines.table) << jobs << " jobs";
    }
    const RunTextsDiff bad = diff_run_texts(
        old_run, new_run + "[1]\n", [](const RunChange&) {}, 2);
    // The new run has 30000 - 30 = 29970 rows, so the appended line is number 29971, counted from
    // 1. The message also tells which of the two runs it stands in.
    EXPECT_EQ(bad.error, "new line 29971: not a batch row (a JSON object with its ip)");
}

}  // namespace
}  // namespace tarvelin
