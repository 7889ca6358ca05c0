/*
 * Builds flat entries by way of the IP CSV, for single lookups and batches alike. A single lookup
 * is written as a header plus one CSV line and read back by the parser that also reads batch text,
 * so both routes give the same values for the same fields. The lookup route then adds from its
 * records what the CSV has no column for. Numbers that don't parse become absent values, not
 * errors.
 */
#include "export/exchange_entry.h"

#include <charconv>
#include <chrono>
#include <cstdio>
#include <ctime>

#include "analysis_engine/asn_cluster.h"
#include "common/json_text.h"
#include "export/batch_csv.h"

namespace tarvelin {
namespace {

// IP CSV columns, in the order of IP_CSV_HEADER.
enum Column : std::size_t {
    IP,
    GEO_COUNTRY,
    GEO_REGION,
    GEO_CITY,
    LAT,
    LON,
    TZ,
    ASN,
    ASN_ORG,
    ASN_COUNTRY,
    RIR_COUNTRY,
    BEST_CIDR,
    SCORE,
    RATING,
    FLAGS,
    // Equals 15, the number of names above it. Lines with another field count are rejected against
    // it, so a column added to the CSV must be added here at the same position.
    COLUMNS
};

// The whole text must be a number: "12.5" gives 12.5, while "12.5x", " 12.5" and "" give nullopt.
std::optional<double> number_of(const std::string& text) {
    if (text.empty()) return std::nullopt;
    double value = 0.0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// As number_of, for integers: "AS64500" gives nullopt, and so does a value too large for 64 bits.
std::optional<std::int64_t> integer_of(const std::string& text) {
    if (text.empty()) return std::nullopt;
    std::int64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

std::vector<std::string> split_flags(const std::string& text) {
    std::vector<std::string> out;
    std::size_t from = 0;
    while (from < text.size()) {
        // Without a further ';' find returns npos, which min cuts to the text's end; from then
        // passes the end and the loop stops. "a;;b" gives "a" and "b".
        const std::size_t to = std::min(text.find(';', from), text.size());
        if (to > from) out.push_back(text.substr(from, to - from));
        from = to + 1;
    }
    return out;
}

// `f` must hold COLUMNS fields, as the indexes are not checked here.
ExchangeEntry entry_of_fields(const std::vector<std::string>& f, const std::string& observed) {
    ExchangeEntry e;
    e.ip = f[IP];
    e.country = f[GEO_COUNTRY];
    e.region = f[GEO_REGION];
    e.city = f[GEO_CITY];
    e.latitude = number_of(f[LAT]);
    e.longitude = number_of(f[LON]);
    e.asn = integer_of(f[ASN]);
    e.asn_org = f[ASN_ORG];
    e.rir_country = f[RIR_COUNTRY];
    e.network = f[BEST_CIDR];
    // The score is not optional, so an unreadable one becomes 0.0.
    e.score = number_of(f[SCORE]).value_or(0.0);
    e.rating = f[RATING];
    e.flags = split_flags(f[FLAGS]);
    e.observed = observed;
    return e;
}

// A null record gives null again, so calls can be nested along a path and tested once at the end.
const ValueTree* at(const ValueTree* record, std::string_view key) {
    return record ? find_member(*record, key) : nullptr;
}

std::string text_at(const ValueTree* value) {
    return value && value->is_string() ? value->get<std::string>() : std::string();
}

}  // namespace

ExchangeEntry exchange_entry_of_lookup(std::string_view ip, const ValueTree& geo,
                                       const ValueTree& rdap_summary,
                                       const AnalysisResult& analysis, std::string observed_utc) {
    // The IP CSV line is the one home of the flat fields; the entry reads it back.
    std::string line;
    append_ip_csv_line(line, make_batch_row(ip, analysis, rdap_summary), geo, analysis);
    line.insert(0, std::string(IP_CSV_HEADER) + "\n");
    std::vector<ExchangeEntry> entries = exchange_entries_of_ip_csv(line, observed_utc);
    ExchangeEntry e = entries.empty() ? ExchangeEntry{} : std::move(entries.front());
    // If the line did not parse, the entry still carries its address.
    if (entries.empty()) e.ip = std::string(ip);

    const ValueTree* radius = at(at(at(&geo, "city"), "location"), "accuracy_radius_km");
    if (radius && radius->is_number_integer()) e.accuracy_radius_km = radius->get<std::int64_t>();
    e.asn_registry = text_at(at(at(&rdap_summary, "query"), "asn_registry"));
    const ValueTree* nets = at(&rdap_summary, "nets");
    // The name comes from the first network only.
    if (nets && nets->is_array() && !nets->empty())
        e.network_name = text_at(at(&(*nets)[0], "name"));
    return e;
}

std::vector<ExchangeEntry> exchange_entries_of_ip_csv(std::string_view ip_csv,
                                                      const std::string& observed_utc) {
    std::vector<ExchangeEntry> out;
    const auto lines = split_csv_lines(ip_csv, static_cast<std::size_t>(-1));
    for (std::size_t i = 1; i < lines.size(); ++i) {
        // Checks the size before IP is indexed; a line without an address is dropped.
        if (lines[i].size() != COLUMNS || lines[i][IP].empty()) continue;
        out.push_back(entry_of_fields(lines[i], observed_utc));
    }
    return out;
}

std::string utc_timestamp_now() {
    const auto now = std::chrono::system_clock::now();
    const std::time_t t = std::chrono::system_clock::to_time_t(now);
    const auto millis =
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() %
        1000;
    std::tm tm{};
    gmtime_r(&t, &tm);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &tm);
    char out[40];
    // Padded to three digits: 7 milliseconds become ".007Z".
    std::snprintf(out, sizeof out, "%s.%03dZ", text, static_cast<int>(millis));
    return out;
}

}  // namespace tarvelin
