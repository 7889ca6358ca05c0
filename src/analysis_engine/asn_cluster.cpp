/*
 * Moves batch rows and finished clusters between their structs and value trees. Reading a row goes
 * through asn_of, which picks the variant alternative from the kind of the value, and
 * BatchRow::to_value picks the output kind from that alternative. Clusters are only written, not
 * read back here.
 */
#include "analysis_engine/asn_cluster.h"

#include <limits>

#include "analysis_engine/record_access.h"

namespace tarvelin {
namespace {

using record_access::member;
using record_access::text_array;
using record_access::text_or_empty;

// An empty string stays a text here and is not turned into the missing state, so to_value writes
// it back as "" and not as null.
BatchAsn asn_of(const ValueTree* value) {
    if (!value) return std::monostate{};
    if (value->is_string()) return value->get<std::string>();
    if (value->is_number_unsigned()) {
        const auto n = value->get<std::uint64_t>();
        // The check must precede the cast: 9223372036854775808 is one past the signed maximum and
        // would turn negative, so it is kept as text, and to_value then writes it as a string.
        if (n > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            return std::to_string(n);
        }
        return static_cast<std::int64_t>(n);
    }
    if (value->is_number_integer()) return value->get<std::int64_t>();
    // Null, fractions, booleans, arrays and objects end here and count as no AS number.
    return std::monostate{};
}

}  // namespace

BatchRow BatchRow::from_value(const ValueTree& value) {
    BatchRow row;
    row.ip = text_or_empty(member(value, "ip"));
    row.geo_country = text_or_empty(member(value, "geo_country"));
    row.asn = asn_of(member(value, "asn"));
    row.asn_org = text_or_empty(member(value, "asn_org"));
    row.asn_country = text_or_empty(member(value, "asn_country"));
    row.rir_country = text_or_empty(member(value, "rir_country"));
    row.best_cidr = text_or_empty(member(value, "best_cidr"));
    return row;
}

ValueTree BatchRow::to_value() const {
    ValueTree out = ValueTree::object();
    out["ip"] = ip;
    out["geo_country"] = geo_country;
    if (const auto* number = std::get_if<std::int64_t>(&asn)) {
        out["asn"] = *number;
    } else if (const auto* text = std::get_if<std::string>(&asn)) {
        out["asn"] = *text;
    } else {
        // Null is written explicitly so that the key is present in every row; asn_of reads it back
        // as the missing state.
        out["asn"] = nullptr;
    }
    out["asn_org"] = asn_org;
    out["asn_country"] = asn_country;
    out["rir_country"] = rir_country;
    out["best_cidr"] = best_cidr;
    return out;
}

// Here `asn` is always a text, even when the rows held integers: 15169 comes out as "15169".
ValueTree AsnCluster::to_value() const {
    ValueTree out = ValueTree::object();
    out["asn"] = asn;
    out["asn_org"] = asn_org;
    out["ip_count"] = ip_count;
    out["distinct_geo_countries"] = distinct_geo_countries;
    out["distinct_asn_countries"] = distinct_asn_countries;
    out["distinct_rir_countries"] = distinct_rir_countries;
    out["cidrs"] = text_array(cidrs);
    out["flags"] = text_array(flags);
    out["sample_ips"] = text_array(sample_ips);
    return out;
}

}  // namespace tarvelin
