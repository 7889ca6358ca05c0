/*
 * Flattens one analysed address into a batch row and turns it into CSV text, next to a second CSV
 * for AS clusters. make_batch_row comes first, since its row feeds both append_ip_csv_line and
 * ip_csv_values. Those two share visit_ip_csv_fields, so column order and comma handling are set
 * in one place and the line and the value list agree. split_csv_lines goes the other way and
 * relies on fields being written without quotes.
 */
#include "export/batch_csv.h"

#include "common/json_text.h"
#include "registry/whois_engine.h"

namespace tarvelin {
namespace {

// Keep passes commas through unchanged, so it suits only values that hold none; in unquoted text
// each extra comma would shift the columns after it.
enum class Commas { Keep, ToBlank };

// Appends one field; line breaks always become blanks, commas where the column says so.
void append_field(std::string& out, std::string_view value, Commas commas) {
    for (char c : value) {
        if (c == '\n' || c == '\r' || (c == ',' && commas == Commas::ToBlank)) {
            out += ' ';
        } else {
            out += c;
        }
    }
}

// The separator goes before every value but the first, so an empty list adds nothing. With
// ToBlank, the values "a,b" and "c" become "a b;c".
void append_joined(std::string& out, const std::vector<std::string>& values, Commas commas) {
    bool first = true;
    for (const auto& v : values) {
        if (!first) out += ';';
        first = false;
        append_field(out, v, commas);
    }
}

// The text form of a member, the empty text when it is missing or null.
std::string member_text(const ValueTree& object, const char* key) {
    const ValueTree* v = find_member(object, key);
    if (v == nullptr || v->is_null()) return "";
    // A string is taken as it stands; other kinds, such as a numeric latitude, go through
    // text_form.
    if (v->is_string()) return v->get<std::string>();
    return text_form(*v);
}

}  // namespace

BatchRow make_batch_row(std::string_view ip, const AnalysisResult& analysis,
                        const ValueTree& rdap_summary) {
    BatchRow row;
    row.ip = std::string(ip);
    row.geo_country = analysis.confidence.geo_country;
    // A missing AS number and the number 0 both become the empty text, so the column stays blank
    // instead of showing 0.
    if (analysis.summary.asn && *analysis.summary.asn != 0) {
        row.asn = *analysis.summary.asn;
    } else {
        row.asn = std::string();
    }
    row.asn_org = analysis.summary.asn_org;
    // Commas are blanked in the row itself, so users of the row other than the CSV see the same
    // name: "Example, Inc" becomes "Example  Inc" with two blanks.
    for (char& c : row.asn_org) {
        if (c == ',') c = ' ';
    }
    row.asn_country = analysis.confidence.asn_country;
    row.rir_country = analysis.confidence.rir_country;
    row.best_cidr = best_cidr_text(rdap_summary);
    return row;
}

namespace {

// Calls `field(value, commas)` for each of the 15 columns of the IP CSV, in order.
template <typename Field>
void visit_ip_csv_fields(const BatchRow& row, const ValueTree& geo, const AnalysisResult& analysis,
                         Field&& field) {
    // Static because c and loc below are references that may bind to it; a missing or oddly shaped
    // record then gives empty fields, not fewer columns.
    static const ValueTree EMPTY = ValueTree::object();
    const ValueTree* city = find_member(geo, "city");
    const ValueTree& c = (city != nullptr && city->is_object()) ? *city : EMPTY;
    const ValueTree* location = find_member(c, "location");
    const ValueTree& loc = (location != nullptr && location->is_object()) ? *location : EMPTY;

    field(row.ip, Commas::Keep);
    field(row.geo_country, Commas::Keep);
    field(member_text(c, "subdivision_iso"), Commas::ToBlank);
    field(member_text(c, "city"), Commas::ToBlank);
    field(member_text(loc, "latitude"), Commas::Keep);
    field(member_text(loc, "longitude"), Commas::Keep);
    field(member_text(loc, "time_zone"), Commas::ToBlank);
    // Exactly one field is written whichever type the row's asn holds, which keeps the later
    // columns in place.
    if (const auto* n = std::get_if<std::int64_t>(&row.asn)) {
        field(std::to_string(*n), Commas::Keep);
    } else if (const auto* s = std::get_if<std::string>(&row.asn)) {
        field(*s, Commas::Keep);
    } else {
        field(std::string_view(), Commas::Keep);
    }
    field(row.asn_org, Commas::ToBlank);
    field(row.asn_country, Commas::Keep);
    field(row.rir_country, Commas::Keep);
    field(row.best_cidr, Commas::Keep);
    field(float_text(analysis.confidence.score), Commas::Keep);
    field(analysis.confidence.rating, Commas::Keep);
    std::string flags;
    // Commas are blanked while joining, so the joined text can pass as one field with Keep.
    append_joined(flags, analysis.tor_flags, Commas::ToBlank);
    field(flags, Commas::Keep);
}

}  // namespace

void append_ip_csv_line(std::string& out, const BatchRow& row, const ValueTree& geo,
                        const AnalysisResult& analysis) {
    bool first = true;
    visit_ip_csv_fields(row, geo, analysis, [&](std::string_view value, Commas commas) {
        if (!first) out += ',';
        first = false;
        append_field(out, value, commas);
    });
    out += '\n';
}

std::vector<std::string> ip_csv_values(const BatchRow& row, const ValueTree& geo,
                                       const AnalysisResult& analysis) {
    std::vector<std::string> values;
    values.reserve(IP_CSV_COLUMNS);
    visit_ip_csv_fields(row, geo, analysis, [&](std::string_view value, Commas commas) {
        // emplace_back returns the new empty string, which is filled in place; an empty field
        // still takes its slot.
        append_field(values.emplace_back(), value, commas);
    });
    return values;
}

std::string cluster_csv(const std::vector<AsnCluster>& clusters) {
    std::string out(CLUSTER_CSV_HEADER);
    out += '\n';
    for (const auto& cl : clusters) {
        // The order of these writes must match CLUSTER_CSV_HEADER; nothing checks it.
        append_field(out, cl.asn, Commas::Keep);
        out += ',';
        append_field(out, cl.asn_org, Commas::ToBlank);
        out += ',';
        out += std::to_string(cl.ip_count);
        out += ',';
        out += std::to_string(cl.distinct_geo_countries);
        out += ',';
        out += std::to_string(cl.distinct_asn_countries);
        out += ',';
        out += std::to_string(cl.distinct_rir_countries);
        out += ',';
        append_joined(out, cl.flags, Commas::Keep);
        out += ',';
        append_joined(out, cl.cidrs, Commas::Keep);
        out += ',';
        append_joined(out, cl.sample_ips, Commas::Keep);
        out += '\n';
    }
    return out;
}

std::vector<std::vector<std::string>> split_csv_lines(std::string_view csv, std::size_t max_lines) {
    std::vector<std::vector<std::string>> lines;
    while (!csv.empty() && lines.size() < max_lines) {
        const std::size_t end = csv.find('\n');
        const std::string_view line = csv.substr(0, end);
        std::vector<std::string> fields;
        std::size_t from = 0;
        for (;;) {
            const std::size_t comma = line.find(',', from);
            // Without a further comma the count is huge and substr cuts it to the rest of the
            // line. "a,,b" gives "a", "" and "b"; an empty line gives one empty field.
            fields.emplace_back(line.substr(from, comma - from));
            if (comma == std::string_view::npos) break;
            from = comma + 1;
        }
        lines.push_back(std::move(fields));
        // The npos case is handled apart because npos + 1 wraps to 0, which would remove nothing
        // and read the same line again.
        csv.remove_prefix(end == std::string_view::npos ? csv.size() : end + 1);
    }
    return lines;
}

}  // namespace tarvelin
