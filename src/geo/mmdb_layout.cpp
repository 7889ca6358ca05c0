/*
 * Sorts a MaxMind DB file into one of a fixed set of record layouts and derives from it the fields
 * each slot gets, the advice on a better slot and the display texts. Recognition goes by the
 * top-level keys of sampled records, or by the declared type when no record was read. The table in
 * city_fills then drives layout_fills, carries_as and suits_of, and through suits_of also
 * slot_hint, so a change to one row can alter the listed fields and the hints together. The
 * declared type is still needed after recognition, because GeoIP2 files share one layout but
 * differ in content.
 */
#include "geo/mmdb_layout.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>
#include <cstdio>

#include "common/ascii.h"

namespace tarvelin {
namespace {

bool starts_with(std::string_view text, std::string_view prefix) {
    // substr clamps to the text's length, so a text shorter than the prefix simply compares
    // unequal.
    return text.substr(0, prefix.size()) == prefix;
}

bool contains(std::string_view text, std::string_view part) {
    return text.find(part) != std::string_view::npos;
}

// The fields of the City object, in record order.
constexpr std::array<std::string_view, 15> CITY_FIELDS = {
    "country",
    "country_iso",
    "subdivision",
    "subdivision_iso",
    "city",
    "postal",
    "location.latitude",
    "location.longitude",
    "location.time_zone",
    "location.accuracy_radius_km",
    "traits.is_anonymous_proxy",
    "traits.is_satellite_provider",
    "traits.is_legitimate_proxy",
    "traits.autonomous_system_number",
    "traits.autonomous_system_organization",
};

// These must stay spelled exactly as in CITY_FIELDS, since has() and all_but compare the names as
// text.
constexpr std::string_view AS_NUMBER = "traits.autonomous_system_number";
constexpr std::string_view AS_ORGANIZATION = "traits.autonomous_system_organization";

// A GeoIP2 layout file declared as a Country database holds the country level only; one
// declared as an Enterprise database carries the AS in its traits.
bool geoip2_country_type(std::string_view database_type) {
    return contains(ascii_lower(database_type), "country");
}
bool geoip2_carries_as(std::string_view database_type) {
    return contains(ascii_lower(database_type), "enterprise");
}

// Lists what a layout puts in the City object; the other slots' answers are derived from this
// list. The views refer to string literals, so they stay valid after the return.
std::vector<std::string_view> city_fills(MmdbLayout layout, std::string_view database_type) {
    const auto all_but = [](std::initializer_list<std::string_view> left_out) {
        std::vector<std::string_view> out;
        for (const std::string_view f : CITY_FIELDS) {
            // Iterating over CITY_FIELDS rather than the exclusions keeps the result in record
            // order. A misspelled exclusion would match nothing and leave its field in.
            if (std::find(left_out.begin(), left_out.end(), f) == left_out.end()) out.push_back(f);
        }
        return out;
    };
    switch (layout) {
        case MmdbLayout::GeoIP2:
            if (geoip2_country_type(database_type)) {
                return {"country", "country_iso", "traits.is_anonymous_proxy",
                        "traits.is_satellite_provider"};
            }
            // Nothing is left out, so the AS fields are listed even for a file without them;
            // carries_as therefore does not go by this list for GeoIP2.
            return all_but({});
        case MmdbLayout::GeoIP2Asn:
        case MmdbLayout::IpinfoAsn:
            return {AS_NUMBER, AS_ORGANIZATION};
        case MmdbLayout::IpinfoLite:
        case MmdbLayout::IpinfoCountryAsn:
            return {"country", "country_iso", AS_NUMBER, AS_ORGANIZATION};
        case MmdbLayout::IpinfoCore:
            // The reader sets the radius to null and the legitimate-proxy flag to false for this
            // layout, so neither counts as filled; 13 of the 15 fields remain.
            return all_but({"location.accuracy_radius_km", "traits.is_legitimate_proxy"});
        case MmdbLayout::IpinfoCountry:
            return {"country", "country_iso"};
        case MmdbLayout::FlatCity:
            return {
                "country_iso",        "subdivision",       "city", "postal", "location.latitude",
                "location.longitude", "location.time_zone"};
        case MmdbLayout::FlatCountry:
            return {"country_iso"};
        case MmdbLayout::Unknown:
            break;
    }
    return {};
}

bool has(const std::vector<std::string_view>& fields, std::string_view field) {
    return std::find(fields.begin(), fields.end(), field) != fields.end();
}

// Whether the file's records name the AS. The City object of a GeoIP2 layout file reads the AS
// from the traits, but only an Enterprise database puts it there.
bool carries_as(MmdbLayout layout, std::string_view database_type,
                const std::vector<std::string_view>& city) {
    if (layout == MmdbLayout::GeoIP2) return geoip2_carries_as(database_type);
    return has(city, AS_NUMBER);
}

// What a file is good for, judged by what it fills in the City slot.
struct Suits {
    bool city = false;
    bool country = false;
    bool asn = false;
};

Suits suits_of(MmdbLayout layout, std::string_view database_type) {
    const std::vector<std::string_view> fills = city_fills(layout, database_type);
    Suits s;
    s.city = has(fills, "city") || has(fills, "location.latitude");
    // City and country exclude each other here, so a City file in the Country slot still gets a
    // hint towards the City slot. IPinfo Lite has country_iso but neither city nor latitude, which
    // gives country and asn.
    s.country = !s.city && has(fills, "country_iso");
    s.asn = carries_as(layout, database_type, fills);
    return s;
}

}  // namespace

std::optional<MmdbLayout> layout_from_type(std::string_view database_type) {
    // Lower-casing makes every test below case-insensitive. The string must outlive `named`, which
    // is a view into it.
    const std::string type = ascii_lower(database_type);
    if (starts_with(type, "ipinfo")) {
        // The order matters: a type with "country_asn" also contains "country" and "asn", so the
        // combined name has to be tested before either part.
        if (contains(type, "lite")) return MmdbLayout::IpinfoLite;
        if (contains(type, "core")) return MmdbLayout::IpinfoCore;
        if (contains(type, "country_asn")) return MmdbLayout::IpinfoCountryAsn;
        if (contains(type, "country")) return MmdbLayout::IpinfoCountry;
        if (contains(type, "asn")) return MmdbLayout::IpinfoAsn;
        // An unfamiliar IPinfo type stops here instead of being tried against the other families.
        return std::nullopt;
    }
    // "DBIP-ASN-Lite (compat=GeoLite2-ASN)": the compatible form names the layout.
    const std::size_t compat = type.find("compat=");
    // 7 is the length of "compat=". The example above leaves "geolite2-asn)"; the closing bracket
    // does no harm, as only prefixes and substrings are tested.
    const std::string_view named = compat == std::string::npos
                                       ? std::string_view(type)
                                       : std::string_view(type).substr(compat + 7);
    // A "compat=" part is enough by itself, whatever name follows it; without "asn" or "isp" in
    // that name the result is GeoIP2.
    const bool geoip2_family = compat != std::string::npos || starts_with(named, "geolite2") ||
                               starts_with(named, "geoip2") || starts_with(named, "dbip") ||
                               starts_with(named, "ip2location");
    if (geoip2_family) {
        if (contains(named, "asn") || contains(named, "isp")) return MmdbLayout::GeoIP2Asn;
        return MmdbLayout::GeoIP2;
    }
    // The flat files name the level and the IP versions: "city ipv4", "country ipvAll".
    if (starts_with(type, "city")) return MmdbLayout::FlatCity;
    if (starts_with(type, "country")) return MmdbLayout::FlatCountry;
    return std::nullopt;
}

// The tests run from the most distinctive keys to the least, because the layouts share many key
// names; moving one can change the answer for another layout.
MmdbLayout layout_from_keys(const MmdbRecordKeys& keys) {
    // An absent key gives nullopt, which equals no kind, so the comparisons below need no separate
    // presence check.
    const auto kind = [&](std::string_view key) -> std::optional<MmdbKeyKind> {
        const auto it = keys.find(key);
        if (it == keys.end()) return std::nullopt;
        return it->second;
    };
    const auto any = [&](std::initializer_list<std::string_view> names) {
        return std::any_of(names.begin(), names.end(),
                           [&](std::string_view n) { return kind(n).has_value(); });
    };
    for (const std::string_view nested :
         {"country", "registered_country", "represented_country", "city", "continent",
          "subdivisions", "postal", "location", "traits"}) {
        // The kind decides, not the name: the flat layouts also have "country" or "city", but as
        // text. One nested map is enough.
        if (kind(nested) == MmdbKeyKind::Map) return MmdbLayout::GeoIP2;
    }
    // Reached only when none of the nested maps above was found, so AS keys beside such a map do
    // not make an ASN file.
    if (any({"autonomous_system_number", "autonomous_system_organization"})) {
        return MmdbLayout::GeoIP2Asn;
    }
    // Tested before country_code because flat city records also carry that key along with city and
    // latitude, and would otherwise pass for IPinfo Core.
    if (any({"state1", "state2", "postcode"})) return MmdbLayout::FlatCity;
    if (kind("country_code") == MmdbKeyKind::Text) {
        // Core has Lite's keys too, so its extra ones are looked for first. With country_code
        // alone, both tests fail and the file is flat country.
        if (any({"region", "region_code", "postal_code", "timezone", "city", "latitude"})) {
            return MmdbLayout::IpinfoCore;
        }
        if (any({"country", "continent_code", "asn", "as_name"})) return MmdbLayout::IpinfoLite;
        return MmdbLayout::FlatCountry;
    }
    // Without a country_code text, country_name marks the older IPinfo country files, and an AS
    // key tells the two apart.
    if (kind("country_name") == MmdbKeyKind::Text) {
        return any({"asn", "as_name"}) ? MmdbLayout::IpinfoCountryAsn : MmdbLayout::IpinfoCountry;
    }
    if (kind("asn") == MmdbKeyKind::Text && any({"name", "domain"})) return MmdbLayout::IpinfoAsn;
    return MmdbLayout::Unknown;
}

MmdbLayout recognise_layout(std::string_view database_type, const MmdbRecordKeys& keys,
                            bool read_any_record) {
    // Once a record was read its keys are final: if they match no layout the result is Unknown,
    // even when the declared type names one.
    if (read_any_record) return layout_from_keys(keys);
    return layout_from_type(database_type).value_or(MmdbLayout::Unknown);
}

std::string layout_name(MmdbLayout layout) {
    switch (layout) {
        case MmdbLayout::GeoIP2:
            return "GeoIP2 layout";
        case MmdbLayout::GeoIP2Asn:
            return "GeoIP2 ASN layout";
        case MmdbLayout::IpinfoLite:
            return "IPinfo Lite";
        case MmdbLayout::IpinfoCore:
            return "IPinfo Core";
        case MmdbLayout::IpinfoCountry:
            return "IPinfo free country";
        case MmdbLayout::IpinfoCountryAsn:
            return "IPinfo free country_asn";
        case MmdbLayout::IpinfoAsn:
            return "IPinfo free asn";
        case MmdbLayout::FlatCity:
            return "flat city layout";
        case MmdbLayout::FlatCountry:
            return "flat country layout";
        case MmdbLayout::Unknown:
            break;
    }
    return "record layout not recognised";
}

// An empty result means the file has nothing for this slot; the reader then marks the file
// unusable there.
std::vector<std::string> layout_fills(MmdbLayout layout, DatabaseSlot slot,
                                      std::string_view database_type) {
    const std::vector<std::string_view> city = city_fills(layout, database_type);
    std::vector<std::string> out;
    switch (slot) {
        case DatabaseSlot::City:
            out.assign(city.begin(), city.end());
            break;
        case DatabaseSlot::Country:
            for (const std::string_view f : city) {
                // These four are all that the Country object holds, so a City file in this slot is
                // listed with them and no more.
                if (f == "country" || f == "country_iso" || f == "traits.is_anonymous_proxy" ||
                    f == "traits.is_satellite_provider") {
                    out.emplace_back(f);
                }
            }
            break;
        case DatabaseSlot::Asn:
            // The matched network comes from the search tree, whatever the records hold.
            if (carries_as(layout, database_type, city)) out = {"asn", "org", "network"};
            break;
    }
    return out;
}

std::optional<std::string> slot_hint(MmdbLayout layout, DatabaseSlot slot,
                                     std::string_view database_type) {
    if (layout == MmdbLayout::Unknown) return std::nullopt;
    const Suits s = suits_of(layout, database_type);
    // A file that serves two slots fits in either, so IPinfo Lite gets no hint in the Country or
    // the ASN slot.
    const bool fits = (slot == DatabaseSlot::City && s.city) ||
                      (slot == DatabaseSlot::Country && s.country) ||
                      (slot == DatabaseSlot::Asn && s.asn);
    if (fits) return std::nullopt;
    // The combined cases come before the single ones, or the second slot would go unmentioned.
    // IPinfo Core in the Country slot ends here.
    if (s.city && s.asn) return "a City and ASN database: choose it in the City or the ASN slot";
    if (s.city) return "a City database: choose it in the City slot";
    if (s.country && s.asn) {
        return "a Country and ASN database: choose it in the Country or the ASN slot";
    }
    if (s.country) return "a Country database: choose it in the Country slot";
    if (s.asn) return "an ASN database: choose it in the ASN slot";
    return std::nullopt;
}

std::optional<std::uint32_t> parse_as_number(std::string_view text) {
    if (text.size() >= 2 && (text[0] == 'A' || text[0] == 'a') &&
        (text[1] == 'S' || text[1] == 's')) {
        text.remove_prefix(2);
    }
    // Ten digits are at most 9999999999, so the sum below cannot overflow 64 bits. Leading zeros
    // count towards the limit. A bare "AS" is empty by now.
    if (text.empty() || text.size() > 10) return std::nullopt;
    std::uint64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        // "13335" builds up as 1, 13, 133, 1333, 13335.
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
    }
    // Ten digits can still exceed 32 bits: 4294967295 passes, 4294967296 does not.
    if (value > 0xFFFFFFFFu) return std::nullopt;
    return static_cast<std::uint32_t>(value);
}

std::string build_date_text(std::uint64_t epoch_seconds) {
    // Rounds down to the whole UTC day: 1770163200 through 1770249599 all give 2026-02-04. The
    // upper cap keeps the cast to a signed number from turning negative.
    const std::chrono::sys_days day{std::chrono::floor<std::chrono::days>(
        std::chrono::sys_seconds{std::chrono::seconds{static_cast<std::int64_t>(
            std::min<std::uint64_t>(epoch_seconds, std::uint64_t{1} << 40))}})};
    const std::chrono::year_month_day ymd{day};
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02u-%02u", static_cast<int>(ymd.year()),
                  static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()));
    return text;
}

std::string ip_versions_text(bool holds_ipv4, bool holds_ipv6) {
    if (holds_ipv4 && holds_ipv6) return "IPv4 and IPv6";
    if (holds_ipv4) return "IPv4 only";
    if (holds_ipv6) return "IPv6 only";
    return "no addresses";
}

std::string format_database_summary(const ValueTree& metadata) {
    if (!metadata.is_object() || metadata.empty()) return "No database open.\n";
    // Gives an empty string for a missing key or a value that is not text, so a null hint reads as
    // no hint. The key is checked before it is indexed.
    const auto text = [](const ValueTree& v, const char* key) -> std::string {
        if (!v.is_object() || !v.contains(key) || !v[key].is_string()) return std::string();
        return v[key].get<std::string>();
    };
    std::string out;
    for (const auto& item : metadata.items()) {
        const ValueTree& slot = item.value();
        out += item.key() + ": ";
        // "family" marks a full description: the reader's describe() sets it only when the file
        // declares a type, and otherwise returns just an error.
        if (!slot.is_object() || !slot.contains("family")) {
            // The reader-missing entry, or a database whose metadata could not be read.
            out += slot.is_string() ? slot.get<std::string>() : text(slot, "error");
            out += "\n";
            continue;
        }
        out += text(slot, "database_type") + " (" + text(slot, "family") + "), built " +
               text(slot, "build_date") + ", " + text(slot, "ip_versions") + "\n";
        std::string fills;
        if (slot.contains("fills") && slot["fills"].is_array()) {
            for (const ValueTree& f : slot["fills"]) {
                if (!f.is_string()) continue;
                // The separator goes before each name except the first, so none trails at the end.
                fills += (fills.empty() ? "" : ", ") + f.get<std::string>();
            }
        }
        // A missing list and an empty one both print "nothing".
        out += "  fills: " + (fills.empty() ? std::string("nothing") : fills) + "\n";
        if (const std::string hint = text(slot, "hint"); !hint.empty()) {
            out += "  " + hint + "\n";
        }
    }
    return out;
}

}  // namespace tarvelin
