// GeoFields: what the analysis, a batch row, the IP CSV, the summary and the map read of a
// GeoIP details record, as plain values: the country code the analysis compares, the AS number
// and organisation of the databases, the City traits, the place columns of the IP CSV in their
// text form, the location and whether it is only the country's stand-in point. A batch reads
// these few fields instead of building the record: geo_fields(view, hits) fills them straight
// from the decoded view's answer, without allocation for the texts; geo_fields(details) reads
// them from a details record (the tree walk, the single lookup). Both give the same fields for
// the same answer, and every reader of these fields goes through here.
//   Lifetime: the texts are views into the record or the view they were read from, which must
//     outlive the fields (a text form that the record does not hold as text is kept inside).
//   Failure: none. A record that is null, empty or holds values of unexpected kinds gives
//     empty fields for what it lacks.
// Pure; thread-safe as any value type.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/value_tree.h"
#include "geo/decoded_view.h"
#include "geo/geo_location.h"

namespace tarvelin {

// A field's text form: a view of the text its source holds, or a text of its own.
class GeoText {
  public:
    GeoText() = default;
    explicit GeoText(std::string_view borrowed) : _borrowed(borrowed) {}
    explicit GeoText(std::string owned) : _owned(std::move(owned)), _is_owned(true) {}
    std::string_view text() const { return _is_owned ? std::string_view(_owned) : _borrowed; }

  private:
    std::string_view _borrowed;
    std::string _owned;
    bool _is_owned = false;
};

struct GeoFields {
    // city → country_iso when the record has a `city` entry (whatever its value), else
    // country → country_iso; as given (the analysis trims and upper-cases it).
    std::string_view country_iso;
    // asn → asn when the record has an `asn` entry (which ends the search even without a
    // number), else the City traits' autonomous_system_number: an integer within the signed
    // 64-bit range, or read from decimal text.
    std::optional<std::int64_t> asn;
    // From the same entry as the number: asn → org, else the City traits' organisation.
    std::string_view asn_org;
    // The City traits: true only for a boolean true.
    bool anonymous_proxy = false;
    bool legitimate_proxy = false;
    bool satellite_provider = false;
    // The place columns of the IP CSV, from the city object and its location (empty when
    // either is no object): null and missing are the empty text, a text is itself, any other
    // value its text form (text_form).
    GeoText subdivision_iso;
    GeoText city;
    GeoText latitude;
    GeoText longitude;
    GeoText time_zone;
    // geo_location() of the record, and country_level_location().
    std::optional<GeoPoint> where;
    bool country_only = false;
};

GeoFields geo_fields(const ValueTree& details);

// The fields of the details record that view.details(hits, ...) would give.
GeoFields geo_fields(const GeoDecodedView& view, const GeoViewHits& hits);

}  // namespace tarvelin
