/*
 * Fills GeoFields from either of two sources: a details record walked as a value tree, or the hits
 * of a decoded view. Both overloads choose the entries in the same order, City before Country for
 * the country code and ASN before the City traits for the AS number and organisation. They share
 * place and country_only, so the range check and the country-level rule cannot drift apart. The
 * helpers turn missing values into empty ones, which lets the overloads chain reads without
 * checking each step. A change to a rule in one overload needs its match in the other.
 */
#include "geo/geo_fields.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

#include "common/as_number.h"
#include "common/json_text.h"

namespace tarvelin {
namespace {

// The view points into the record's own string, so nothing is copied; a missing value and one of
// another type both come out empty.
std::string_view text_or_empty(const ValueTree* value) {
    if (value == nullptr || !value->is_string()) return {};
    return value->get_ref<const ValueTree::string_t&>();
}

bool is_true(const ValueTree* value) {
    return value != nullptr && value->is_boolean() && value->get<bool>();
}

// Passes a null record through as null, so nested reads such as country, then country_iso, need no
// check in between.
const ValueTree* member(const ValueTree* record, std::string_view key) {
    return record != nullptr ? find_member(*record, key) : nullptr;
}

// The text form of a member as the IP CSV prints it.
GeoText member_text(const ValueTree* object, std::string_view key) {
    const ValueTree* v = member(object, key);
    if (v == nullptr || v->is_null()) return {};
    // The explicit string_view picks the borrowing constructor; passing the string itself would
    // pick the owning one and copy it. The text form below is a temporary, so there the owning one
    // is needed.
    if (v->is_string()) return GeoText(std::string_view(v->get_ref<const ValueTree::string_t&>()));
    return GeoText(text_form(*v));
}

const ValueTree* object_member(const ValueTree* record, std::string_view key) {
    const ValueTree* v = member(record, key);
    return v != nullptr && v->is_object() ? v : nullptr;
}

// A place is a pair of numbers within range.
std::optional<GeoPoint> place(std::optional<double> lat, std::optional<double> lon) {
    if (!lat || !lon) return std::nullopt;
    const GeoPoint point{*lat, *lon};
    // Written as negated comparisons so that NaN, for which every <= is false, is refused as well.
    // The limits themselves pass: latitude 90 is a place, 90.5 is not.
    if (!(std::fabs(point.lat) <= 90.0) || !(std::fabs(point.lon) <= 180.0)) return std::nullopt;
    return point;
}

std::optional<double> number_of(const ValueTree* v) {
    if (v == nullptr || !v->is_number()) return std::nullopt;
    return v->get<double>();
}

// Only the country is placed when neither a city nor a subdivision is named.
bool country_only(const std::optional<GeoPoint>& where, bool city_named, bool subdivision_named) {
    // Without a valid place the answer is false, even when nothing is named.
    return where && !city_named && !subdivision_named;
}

using Number = GeoDecodedView::Number;

// The kind decides how the 64 bits are read. A Signed -1 is stored as all ones, so it must go
// through int64_t first; converted directly it would become about 1.8e19.
std::optional<double> number_of(const Number& n) {
    switch (n.kind) {
        case Number::Kind::Double:
            return std::bit_cast<double>(n.bits);
        case Number::Kind::Unsigned:
            return static_cast<double>(n.bits);
        case Number::Kind::Signed:
            return static_cast<double>(static_cast<std::int64_t>(n.bits));
        case Number::Kind::Null:
            break;
    }
    return std::nullopt;
}

// As as_number_of reads the number of a details record.
std::optional<std::int64_t> as_number(const Number& n) {
    // A Double gives no AS number, and an Unsigned above the signed maximum is dropped rather than
    // wrapped: 2^63 would otherwise turn negative.
    if (n.kind == Number::Kind::Signed) return static_cast<std::int64_t>(n.bits);
    if (n.kind == Number::Kind::Unsigned &&
        n.bits <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        return static_cast<std::int64_t>(n.bits);
    }
    return std::nullopt;
}

}  // namespace

GeoFields geo_fields(const ValueTree& details) {
    GeoFields f;
    const ValueTree* city = find_member(details, "city");
    const ValueTree* asn = find_member(details, "asn");
    // The presence of `city` decides: its country is the answer even when it is empty.
    f.country_iso = city != nullptr
                        ? text_or_empty(member(city, "country_iso"))
                        : text_or_empty(member(find_member(details, "country"), "country_iso"));
    // Null when there is no city entry, which leaves the three flags below false.
    const ValueTree* traits = member(city, "traits");
    // The same databases, in the same order, for the number and the organisation: the ASN
    // answer ends the search even without either, so number and organisation never part.
    if (asn != nullptr) {
        f.asn = as_number_of(member(asn, "asn"));
        f.asn_org = text_or_empty(member(asn, "org"));
    } else if (city != nullptr) {
        f.asn = as_number_of(member(traits, "autonomous_system_number"));
        f.asn_org = text_or_empty(member(traits, "autonomous_system_organization"));
    }
    f.anonymous_proxy = is_true(member(traits, "is_anonymous_proxy"));
    f.legitimate_proxy = is_true(member(traits, "is_legitimate_proxy"));
    f.satellite_provider = is_true(member(traits, "is_satellite_provider"));

    // Anything but an object becomes null here, so the place columns, the location and the names
    // below all come out empty together.
    const ValueTree* city_object = city != nullptr && city->is_object() ? city : nullptr;
    const ValueTree* location = object_member(city_object, "location");
    f.subdivision_iso = member_text(city_object, "subdivision_iso");
    f.city = member_text(city_object, "city");
    f.latitude = member_text(location, "latitude");
    f.longitude = member_text(location, "longitude");
    f.time_zone = member_text(location, "time_zone");
    // Read from the numbers, not from the columns above: a latitude held as the text "52.5" fills
    // its column but gives no place.
    f.where =
        place(number_of(member(location, "latitude")), number_of(member(location, "longitude")));
    // Only a non-empty string counts as a name here, so a city held as the number 5 shows "5" in
    // its column and still leaves the city unnamed.
    f.country_only = country_only(f.where, !text_or_empty(member(city_object, "city")).empty(),
                                  !text_or_empty(member(city_object, "subdivision")).empty());
    return f;
}

GeoFields geo_fields(const GeoDecodedView& view, const GeoViewHits& hits) {
    using Field = GeoDecodedView::Field;
    using NumberField = GeoDecodedView::NumberField;
    using Flag = GeoDecodedView::Flag;
    GeoFields f;
    const bool city = hits.city.kind == GeoViewHit::Kind::Record;
    f.country_iso = city ? view.city_text(hits.city, Field::CountryIso)
                         : view.country_text(hits.country, Field::CountryIso);
    // An ASN hit of any other kind, Damaged or NotFound for example, falls back to the City
    // record, while a Record without a number does not.
    if (hits.asn.kind == GeoViewHit::Kind::Record) {
        f.asn = as_number(view.asn_number(hits.asn, NumberField::Asn));
        f.asn_org = view.asn_text(hits.asn, Field::Org);
    } else if (city) {
        f.asn = as_number(view.city_number(hits.city, NumberField::Asn));
        f.asn_org = view.city_text(hits.city, Field::Org);
    }
    // What follows comes from the City record alone; the country code and the ASN answer set above
    // are kept, and the rest stays at its defaults.
    if (!city) return f;
    f.anonymous_proxy = view.city_flag(hits.city, Flag::AnonymousProxy);
    f.legitimate_proxy = view.city_flag(hits.city, Flag::LegitimateProxy);
    f.satellite_provider = view.city_flag(hits.city, Flag::SatelliteProvider);
    f.subdivision_iso = GeoText(view.city_text(hits.city, Field::SubdivisionIso));
    const std::string_view city_name = view.city_text(hits.city, Field::City);
    f.city = GeoText(city_name);
    f.time_zone = GeoText(view.city_text(hits.city, Field::TimeZone));
    const Number lat = view.city_number(hits.city, NumberField::Latitude);
    const Number lon = view.city_number(hits.city, NumberField::Longitude);
    // The view holds both texts, joined by ',' (which neither holds).
    const std::string_view coordinates = view.city_text(hits.city, Field::Coordinates);
    // (A short text: looked over in place rather than by a call.)
    const auto comma = static_cast<std::size_t>(
        std::find(coordinates.begin(), coordinates.end(), ',') - coordinates.begin());
    // For "52.5,13.4" the comma is at 4: the first 4 characters are the latitude and the text from
    // 5 on is the longitude.
    f.latitude = GeoText(coordinates.substr(0, comma));
    // With an empty text the comma index is 0 and the size is 0; min keeps the start at 0, where
    // substr(1) would throw out_of_range.
    f.longitude = GeoText(coordinates.substr(std::min(comma + 1, coordinates.size())));
    f.where = place(number_of(lat), number_of(lon));
    // Uses the view's city and subdivision names; the subdivision's ISO code plays no part, as in
    // the overload above.
    f.country_only = country_only(f.where, !city_name.empty(),
                                  !view.city_text(hits.city, Field::Subdivision).empty());
    return f;
}

}  // namespace tarvelin
