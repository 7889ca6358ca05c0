// Reading a whole run: the rows in the order of the run whatever the number of threads and
// wherever the pieces end, the kind told by the first line, CRLF and a last line without LF,
// the first bad line named by its number, a source that fails.
#include "export/run_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarvelin {
namespace {

struct Read {
    RunReading reading;
    std::vector<std::string> rows;  // "ip asn_org", in the order they came
};

Read read_all(std::string_view text, unsigned jobs) {
    Read out;
    out.reading = read_run_text(text, jobs, [&out](std::span<const RunRowView> rows) {
        for (const RunRowView& row : rows)
            out.rows.push_back(std::string(row.ip) + " " + std::string(row.fields[1]));
    });
    return out;
}

// A run of `count` rows, every 7th with an escape and every 11th only for the full parser.
std::string rows_run(std::size_t count, const char* line_end) {
    std::string text;
    for (std::size_t i = 0; i < count; ++i) {
        const std::string ip = "10." + std::to_string(i / 65536) + "." +
                               std::to_string((i / 256) % 256) + "." + std::to_string(i % 256);
        std::string org = "org " + std::to_string(i);
        if (i % 7 == 0) org += "\\u00e9";
        text += "{\"ip\":\"" + ip + "\",\"asn_org\":\"" + org + "\"" +
                (i % 11 == 0 ? ",\"n\":{\"deep\":1}" : "") +
                ",\"lat\":1.5,\"registry_status\":\"not asked\"}" + line_end;
    }
    return text;
}

TEST(RunReader, RowsComeInTheRunsOrderWhateverTheThreadsAndPieces) {
    // Far more than one piece (a megabyte), with CRLF line ends.
    const std::string text = rows_run(40000, "\r\n");
    ASSERT_GT(text.size(), std::size_t{3} << 20);
    const Read one = read_all(text, 1);
    ASSERT_TRUE(one.reading.ok());
    ASSERT_EQ(one.rows.size(), 40000u);
    EXPECT_EQ(one.rows[0], "10.0.0.0 org 0\xC3\xA9");
    EXPECT_EQ(one.rows[12345], "10.0.48.57 org 12345");
    EXPECT_EQ(one.rows[39999], "10.0.156.63 org 39999");
    for (const unsigned jobs : {2u, 3u, 8u}) {
        const Read many = read_all(text, jobs);
        EXPECT_TRUE(many.reading.ok());
        EXPECT_EQ(many.rows, one.rows) << jobs << " jobs";
    }
}

TEST(RunReader, LinesAreTheTextsLinesWithOrWithoutTheLastLf) {
    const std::string csv_header =
        "ip,geo_country,geo_region,geo_city,lat,lon,tz,asn,asn_org,asn_country,rir_country,"
        "best_cidr,confidence_score,confidence_rating,tor_flags";
    const struct {
        std::string text;
        std::vector<std::string> rows;
    } cases[] = {
        {"{\"ip\":\"192.0.2.1\"}\n\n{\"ip\":\"192.0.2.2\",\"asn_org\":\"x\"}",
         {"192.0.2.1 ", "192.0.2.2 x"}},
        {"{\"ip\":\"192.0.2.1\"}\r\n \t\r\n", {"192.0.2.1 "}},
        {csv_header + "\r\n1.2.3.4,US,,,,,,1,Org,,,,0.0,LOW,\r\n" + csv_header +
             "\n5.6.7.8,US,,,,,,1,Other,,,,0.0,LOW,",
         {"1.2.3.4 Org", "5.6.7.8 Other"}},
        {"", {}},
        {"\n", {}},
    };
    for (const auto& c : cases) {
        const Read read = read_all(c.text, 2);
        EXPECT_TRUE(read.reading.ok()) << c.text;
        EXPECT_EQ(read.rows, c.rows) << c.text;
    }
}

TEST(RunReader, TheFirstBadLineIsNamedAndTheRowsBeforeItCame) {
    std::string text = rows_run(30000, "\n");
    // A bad line in a later piece: line 25 001.
    std::size_t at = 0;
    for (int line = 0; line < 25000; ++line) at = text.find('\n', at) + 1;
    text.insert(at, "[1]\n");
    text += "not json either\n";
    for (const unsigned jobs : {1u, 3u}) {
        const Read read = read_all(text, jobs);
        EXPECT_FALSE(read.reading.ok());
        EXPECT_FALSE(read.reading.unreadable);
        EXPECT_EQ(read.reading.bad_line, 25001u) << jobs;
        EXPECT_EQ(read.reading.error, "not a batch row (a JSON object with its ip)");
        EXPECT_EQ(read.rows.size(), 25000u) << jobs;
    }
    // A CSV run's bad line.
    const Read csv = read_all(
        "ip,geo_country,geo_region,geo_city,lat,lon,tz,asn,asn_org,asn_country,rir_country,"
        "best_cidr,confidence_score,confidence_rating,tor_flags\n\n1.2.3.4,US\n",
        1);
    EXPECT_EQ(csv.reading.bad_line, 3u);
    EXPECT_EQ(csv.reading.error, "not a line of the IP CSV");
}

TEST(RunReader, ASourceThatFailsIsTold) {
    int calls = 0;
    std::vector<std::string> rows;
    const RunReading reading = read_run(
        [&calls](char* into, std::size_t room) -> std::optional<std::size_t> {
            if (++calls > 1) return std::nullopt;
            const std::string first = "{\"ip\":\"192.0.2.1\"}\n{\"ip\":\"192.0";
            EXPECT_GE(room, first.size());
            first.copy(into, first.size());
            return first.size();
        },
        2,
        [&rows](std::span<const RunRowView> read) {
            for (const RunRowView& row : read) rows.push_back(std::string(row.ip));
        });
    EXPECT_TRUE(reading.unreadable);
    EXPECT_EQ(reading.bad_line, 0u);
    EXPECT_EQ(rows, std::vector<std::string>{"192.0.2.1"});
}

}  // namespace
}  // namespace tarvelin
