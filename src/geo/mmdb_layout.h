// Record layouts of MaxMind DB files (no file access, no libmaxminddb): which publisher's layout
// a file uses, which fields of the GeoIP details record each layout fills in each slot, which
// slot suits it, and the texts the Databases tab and `tarvelin-cli meta` show per slot.
//
// A file is recognised once, when it is opened: first by its declared database_type, then by
// the keys of real records, which win when the two disagree (mmdb_reader.cpp gathers them).
// Pure functions; thread-safe.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/value_tree.h"
#include "geo/database_slot.h"

namespace tarvelin {

enum class MmdbLayout {
    GeoIP2,         // nested maps: MaxMind GeoLite2/GeoIP2, DB-IP Lite, IP2Location LITE (compat)
    GeoIP2Asn,      // autonomous_system_number / autonomous_system_organization at the top
    IpinfoLite,     // country (name), country_code, continent, asn "AS13335", as_name, as_domain
    IpinfoCore,     // Lite's keys plus city, region, postal_code, latitude, longitude, timezone
    IpinfoCountry,  // the older free country file: country (ISO code), country_name
    IpinfoCountryAsn,  // the same with asn, as_name, as_domain
    IpinfoAsn,         // the older free ASN file: asn, name, domain
    FlatCity,     // country_code, state1, state2, city, postcode, latitude, longitude, timezone
    FlatCountry,  // country_code only
    Unknown,      // records with none of the known layouts' keys
};

// What a record's top-level key holds, as far as recognition needs it.
enum class MmdbKeyKind { Map, Text, Other };
using MmdbRecordKeys = std::map<std::string, MmdbKeyKind, std::less<>>;

// The layout that the declared type names, or nullopt when the type names none.
std::optional<MmdbLayout> layout_from_type(std::string_view database_type);

// The layout whose keys the records carry (the keys of several records merged), or Unknown.
MmdbLayout layout_from_keys(const MmdbRecordKeys& keys);

// The layout of a file: the records' keys when any record was read, else the declared type.
MmdbLayout recognise_layout(std::string_view database_type, const MmdbRecordKeys& keys,
                            bool read_any_record);

// "GeoIP2 layout", "IPinfo Lite", ...
std::string layout_name(MmdbLayout layout);

// The fields of the slot's object that the layout fills, as display-row keys of the record
// ("country", "location.latitude", "traits.autonomous_system_number", "network"). A GeoIP2
// layout file whose declared type names a Country database fills the country level only.
std::vector<std::string> layout_fills(MmdbLayout layout, DatabaseSlot slot,
                                      std::string_view database_type);

// "an ASN database: choose it in the ASN slot" when the file suits another slot better than
// the one it is in; nullopt when it suits this one (or suits none).
std::optional<std::string> slot_hint(MmdbLayout layout, DatabaseSlot slot,
                                     std::string_view database_type);

// The number of an AS as IPinfo writes it: "AS13335" (or plain digits) is 13335; nullopt for
// "", "AS", anything with a non-digit, and numbers over 4294967295.
std::optional<std::uint32_t> parse_as_number(std::string_view text);

// The UTC calendar date of a build epoch: "2026-02-04".
std::string build_date_text(std::uint64_t epoch_seconds);

// The text of the IP versions a file holds: "IPv4 and IPv6", "IPv4 only", "IPv6 only", or
// "no addresses".
std::string ip_versions_text(bool holds_ipv4, bool holds_ipv6);

// The metadata record (GeoIPEngine::metadata) as lines for a reader: per open slot its type and
// layout, build date, IP versions, the fields it fills and the hint when another slot suits it
// better. "No database open." for an empty record.
std::string format_database_summary(const ValueTree& metadata);

}  // namespace tarvelin
