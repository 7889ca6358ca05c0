// Where a GeoIP details record places its address: the city object's location, as the map and
// the batch summary read it. Pure; thread-safe.
#pragma once

#include <optional>

#include "common/value_tree.h"

namespace tarvelin {

struct GeoPoint {
    double lat = 0.0;
    double lon = 0.0;
    bool operator==(const GeoPoint&) const = default;
};

// The location of a GeoIP details record: the city object's location, when both latitude
// and longitude are numbers within range; nullopt otherwise.
std::optional<GeoPoint> geo_location(const ValueTree& geo_details);

// True when that location places only the country: the record names no city and no
// subdivision, so the coordinates are the country's stand-in point.
bool country_level_location(const ValueTree& geo_details);

}  // namespace tarvelin
