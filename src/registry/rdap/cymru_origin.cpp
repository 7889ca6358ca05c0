/*
 * Asks for the AS that announces an address and turns the answers into OriginRecords.
 * resolve_origin drives it: one TXT query for the origin, a second for the AS name, and a single
 * whois query only when the first TXT query ends Unreachable. A DNS reply that names no AS is
 * final as NoOrigin and does not lead to whois. Both routes cut their rows with split_fields and
 * read AS numbers with first_asn, but their columns differ: the whois rows carry the IP in second
 * place. The bulk request and its parser serve whole lists and keep no state between calls.
 */
#include "registry/rdap/cymru_origin.h"

#include <algorithm>
#include <cctype>

#include "common/text_clean.h"
#include "common/utf8.h"
#include "registry/rdap/dns_txt.h"
#include "registry/rdap/ip_range.h"
#include "registry/rdap/port43.h"

namespace tarvelin::rdap {
namespace {

// The quote mark counts as blank at the ends of a field, so a text that arrives in quotes still
// starts with a bare AS number; quotes inside a field stay.
constexpr std::string_view FIELD_SPACE = " \t\r\n\"";

std::string trim_field(std::string_view text) {
    const auto first = text.find_first_not_of(FIELD_SPACE);
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(FIELD_SPACE);
    return std::string(text.substr(first, last - first + 1));
}

// The fields of a row, outside text without its control characters.
std::vector<std::string> split_fields(std::string_view raw) {
    // The cleaned copy needs a name of its own: the view below points into it for the whole loop.
    const std::string clean = strip_control_characters(raw);
    const std::string_view line = clean;
    std::vector<std::string> fields;
    std::size_t start = 0;
    for (;;) {
        const auto bar = line.find('|', start);
        // Each pass adds a field, so the result has at least one and callers may read fields[0]
        // even for an empty row. Empty columns keep their place: "1 || AU" gives "1", "" and "AU".
        fields.push_back(trim_field(line.substr(
            start, bar == std::string_view::npos ? std::string_view::npos : bar - start)));
        if (bar == std::string_view::npos) return fields;
        start = bar + 1;
    }
}

// Fields from `first` on, joined again: an AS name may itself hold a '|'.
std::string join_rest(const std::vector<std::string>& fields, std::size_t first) {
    // The fields were trimmed, so the bars come back with one space each side: "A|B" reads "A |
    // B". A `first` past the end gives an empty text.
    std::string out;
    for (std::size_t i = first; i < fields.size(); ++i) {
        if (i > first) out += " | ";
        out += fields[i];
    }
    return out;
}

// The first AS number of "701 1239 3549", or nullopt for "NA" and anything not a number.
std::optional<std::string> first_asn(std::string_view field) {
    const auto end = field.find_first_of(" \t");
    std::string first(field.substr(0, end));
    // "AS701" becomes "701"; a bare "AS" is too short to be cut and fails the digit test below, as
    // "NA" does.
    if (first.size() > 2 && (first[0] == 'A' || first[0] == 'a') &&
        (first[1] == 'S' || first[1] == 's')) {
        first.erase(0, 2);
    }
    // 4294967295 has ten digits, so this bound keeps std::stoull below from overflowing and
    // throwing.
    if (first.empty() || first.size() > 10) return std::nullopt;
    if (!std::all_of(first.begin(), first.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    if (std::stoull(first) > 4294967295ULL) return std::nullopt;  // AS numbers are 32 bits
    return first;
}

// The other AS numbers of "701 1239 3549" (a prefix announced by several), space-separated.
std::string other_asns(std::string_view field) {
    // For "701 1239 3549" the scan starts at the blank after 701, takes 1239, then 3549, whose end
    // is npos, which stops the loop. Words that are not AS numbers are skipped.
    std::string out;
    std::size_t start = field.find_first_of(" \t");
    while (start != std::string_view::npos) {
        start = field.find_first_not_of(" \t", start);
        if (start == std::string_view::npos) break;
        const auto end = field.find_first_of(" \t", start);
        // When `end` is npos the difference is still huge, and substr cuts it to the rest of the
        // field.
        if (const auto asn = first_asn(field.substr(start, end - start))) {
            if (!out.empty()) out += ' ';
            out += *asn;
        }
        start = end;
    }
    return out;
}

// A two-letter country code, or empty; anything else is not a country code.
bool country_field(std::string_view field) {
    // The casts matter: std::isalpha is undefined for a negative char, and bytes above 0x7F can be
    // one.
    return field.empty() ||
           (field.size() == 2 && std::isalpha(static_cast<unsigned char>(field[0])) &&
            std::isalpha(static_cast<unsigned char>(field[1])));
}

// The BGP prefix of a row as a canonical block that holds `address`, or nullopt.
std::optional<std::string> prefix_holding(const std::string& field, const IpAddress& address) {
    const auto slash = field.find('/');
    // Wants one to three characters after the slash: "/128" makes size - slash exactly 4. With the
    // digit test below, std::stoll therefore gets a short, non-empty number and cannot throw.
    if (slash == std::string::npos || slash + 1 >= field.size() || field.size() - slash > 4) {
        return std::nullopt;
    }
    const std::string length = field.substr(slash + 1);
    if (!std::all_of(length.begin(), length.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    const auto cidr = cidr_text(field.substr(0, slash), std::stoll(length));
    if (!cidr || !cidr_contains(*cidr, address)) return std::nullopt;
    return cidr;
}

// Used only to rank prefixes, so the address part is not looked at. -1 stands for a length that
// cannot be read and ranks below each one that can.
int prefix_length(const std::string& cidr) {
    const auto slash = cidr.find('/');
    if (slash == std::string::npos || slash + 1 >= cidr.size() || cidr.size() - slash > 4) {
        return -1;
    }
    int value = 0;
    for (std::size_t i = slash + 1; i < cidr.size(); ++i) {
        if (cidr[i] < '0' || cidr[i] > '9') return -1;
        value = value * 10 + (cidr[i] - '0');
    }
    return value;
}

// What the service sends is outside input: the record keeps only valid UTF-8.
std::vector<std::string> split_lines_simple(std::string_view text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        auto end = text.find('\n', start);
        // A last line without a newline still counts, while a newline at the very end adds no
        // empty line. A '\r' stays on the line and is removed later by split_fields.
        if (end == std::string_view::npos) end = text.size();
        lines.emplace_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

}  // namespace

std::string origin_query_name(const IpAddress& address) {
    static constexpr char HEX[] = "0123456789abcdef";
    std::string name;
    if (address.v4) {
        for (int i = 3; i >= 0; --i) {
            name += std::to_string(address.bytes[static_cast<std::size_t>(i)]) + ".";
        }
        return name + "origin.asn.cymru.com";
    }
    for (int i = 15; i >= 0; --i) {
        const auto b = address.bytes[static_cast<std::size_t>(i)];
        // The low nibble goes first since the whole address is reversed: the byte 0x2a adds
        // "a.2.".
        name += HEX[b & 0x0F];
        name += '.';
        name += HEX[b >> 4];
        name += '.';
    }
    return name + "origin6.asn.cymru.com";
}

// Expects the bare number that first_asn returns; an "AS" left on it would be doubled in the name.
std::string as_query_name(std::string_view asn) {
    return "AS" + std::string(asn) + ".asn.cymru.com";
}

// Texts without an AS number or a prefix column are skipped; country, registry and date may be
// missing. With texts for a /16, a /24 and another /24, the first /24 is returned.
std::optional<OriginRecord> parse_origin_txt(const std::vector<std::string>& texts) {
    std::optional<OriginRecord> best;
    // Starts below the -1 of an unreadable length, so that such a record is still taken when
    // nothing better comes.
    int best_length = -2;
    for (const std::string& text : texts) {
        const auto fields = split_fields(text);
        if (fields.size() < 2) continue;
        const auto asn = first_asn(fields[0]);
        if (!asn) continue;
        OriginRecord record;
        record.asn = *asn;
        record.other_asns = other_asns(fields[0]);
        record.cidr = fields[1];
        if (fields.size() > 2) record.country_code = fields[2];
        // A bad country only empties the field here; parse_bulk_whois leaves out the whole row for
        // it.
        if (!country_field(record.country_code)) record.country_code.clear();
        if (fields.size() > 3) record.registry = fields[3];
        if (fields.size() > 4) record.date = fields[4];
        const int length = prefix_length(record.cidr);
        // Strictly greater, so the earlier of two equally long prefixes stays.
        if (length > best_length) {
            best_length = length;
            best = std::move(record);
        }
    }
    return best;
}

// The name is the fifth column, rejoined in case it held bars. A text with too few columns, no AS
// number or an empty name is passed over for the next one.
std::optional<std::string> parse_as_name_txt(const std::vector<std::string>& texts) {
    for (const std::string& text : texts) {
        const auto fields = split_fields(text);
        if (fields.size() < 5 || !first_asn(fields[0])) continue;
        std::string name = join_rest(fields, 4);
        if (!name.empty()) return name;
    }
    return std::nullopt;
}

std::optional<OriginRecord> parse_whois_verbose(std::string_view answer, const IpAddress& address) {
    const auto rows = parse_bulk_whois(answer);
    const auto it = rows.find(address.canonical());
    if (it == rows.end()) return std::nullopt;  // a row of another address says nothing of this one
    return it->second;
}

// Three outcomes per address: a record, nullopt for an "NA" row, or no key at all when no usable
// row came. Callers that need to tell "not announced" from "not answered" must look at the key,
// not only at the value.
std::map<std::string, std::optional<OriginRecord>> parse_bulk_whois(std::string_view answer) {
    std::map<std::string, std::optional<OriginRecord>> rows;
    for (const std::string& line : split_lines_simple(answer)) {
        const auto fields = split_fields(line);
        // Seven columns are the minimum; a name holding a '|' makes more, and join_rest puts those
        // together again.
        if (fields.size() < 7) continue;  // banner, error lines
        const auto asn = first_asn(fields[0]);
        if (!asn && fields[0] != "NA") continue;  // the header line "AS | IP | ..."
        const auto row_address = parse_ip_address(fields[1]);
        if (!row_address) continue;
        std::optional<OriginRecord> record;
        if (asn) {
            // A row whose prefix does not hold its address, or whose country is not a
            // country, is not an origin: the address is left to the other route.
            const auto prefix = prefix_holding(fields[2], *row_address);
            if (!prefix || !country_field(fields[3])) continue;
            // Filled by position, in the order of OriginRecord's members: reordering that struct
            // would silently swap fields here, since all are strings.
            record = OriginRecord{*asn,
                                  *prefix,
                                  fields[3],
                                  fields[4],
                                  fields[5],
                                  join_rest(fields, 6),
                                  other_asns(fields[0])};
        }
        // The canonical text is the key, so the service may spell an IPv6 address differently from
        // the caller and still match.
        const std::string key = row_address->canonical();
        const auto it = rows.find(key);
        if (it == rows.end()) {
            rows.emplace(key, std::move(record));
        } else if (record && it->second) {
            // A second origin of the same address: kept beside the first, not dropped.
            std::string& others = it->second->other_asns;
            // The spaces around both sides make this a whole-word search: 701 is not found inside
            // "1701 3549", but is found in "701 3549".
            if (record->asn != it->second->asn &&
                (" " + others + " ").find(" " + record->asn + " ") == std::string::npos) {
                others += others.empty() ? record->asn : " " + record->asn;
            }
        } else if (record) {
            // A real origin replaces an earlier "NA" row; an "NA" row after a real one changes
            // nothing.
            it->second = std::move(record);
        }
    }
    return rows;
}

// Addresses are copied in as given, one per line, so an entry must not hold a newline: it would be
// read as a further line of the request.
std::string bulk_whois_request(const std::vector<std::string>& canonical) {
    std::string request = "begin\nverbose\n";
    for (const std::string& address : canonical) request += address + "\n";
    return request + "end\n";
}

// A whois query is one line ended by CR LF, unlike the bulk request with its bare newlines.
std::string whois_verbose_request(const std::string& canonical) {
    return " -v " + canonical + "\r\n";
}

// TimedOut is reported when the deadline passes at either step, Failed only when DNS and whois
// both gave no answer. `origin` is filled only together with Found.
OriginResult resolve_origin(const IpAddress& address, const RegistryOptions& options,
                            const Deadline& deadline) {
    OriginResult result;
    // One resolver for both TXT queries, so they draw on the same DNS time cap and leave the rest
    // of the deadline to whois.
    TxtResolver resolver(options.dns_server, deadline);
    const TxtAnswer origin = resolver.query(origin_query_name(address));
    switch (origin.status) {
        case TxtAnswer::Status::TimedOut:
            result.status = OriginResult::Status::TimedOut;
            return result;
        case TxtAnswer::Status::NoRecord:
            result.status = OriginResult::Status::NoOrigin;
            result.source = "dns";
            return result;
        case TxtAnswer::Status::Found: {
            auto record = parse_origin_txt(decode_utf8_lossy_each(origin.texts));
            if (!record) {
                result.status = OriginResult::Status::NoOrigin;
                result.source = "dns";
                return result;
            }
            // The AS name is a detail: without it the origin is still known.
            const TxtAnswer name = resolver.query(as_query_name(record->asn));
            // Running out of time here gives up the origin already parsed. An Unreachable or
            // NoRecord name query does not: the record goes out with an empty description.
            if (name.status == TxtAnswer::Status::TimedOut) {
                result.status = OriginResult::Status::TimedOut;
                return result;
            }
            if (name.status == TxtAnswer::Status::Found) {
                record->description =
                    parse_as_name_txt(decode_utf8_lossy_each(name.texts)).value_or("");
            }
            result.status = OriginResult::Status::Found;
            result.origin = std::move(*record);
            result.source = "dns";
            return result;
        }
        case TxtAnswer::Status::Unreachable:
            break;
    }

    const std::string dns_where =
        options.dns_server.empty() ? "system resolver" : options.dns_server;
    const Port43Answer whois = port43_query(options.cymru_whois_host, options.cymru_whois_port,
                                            whois_verbose_request(address.canonical()), deadline);
    if (!whois.ok) {
        // A failure seen after the deadline has passed counts as a time-out too, whatever error
        // the connection gave.
        if (whois.timed_out || deadline.expired()) {
            result.status = OriginResult::Status::TimedOut;
            return result;
        }
        result.status = OriginResult::Status::Failed;
        result.error = "origin AS service unreachable: DNS (" + dns_where + "): " + origin.error +
                       "; whois " + whois.error;
        return result;
    }
    auto record = parse_whois_verbose(decode_utf8_lossy(whois.text), address);
    result.source = "whois";
    if (!record) {
        result.status = OriginResult::Status::NoOrigin;
        return result;
    }
    result.status = OriginResult::Status::Found;
    result.origin = std::move(*record);
    return result;
}

}  // namespace tarvelin::rdap
