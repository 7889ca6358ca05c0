/*
 * Picks coordinates out of a details record step by step, giving nullopt as soon as a part is
 * absent or has the wrong type. The country test builds on that result and then looks at the names
 * beside the location.
 */
#include "geo/geo_location.h"

#include <cmath>

namespace tarvelin {

std::optional<GeoPoint> geo_location(const ValueTree& geo) {
    if (!geo.is_object()) return std::nullopt;
    const auto city = geo.find("city");
    if (city == geo.end() || !city->is_object()) return std::nullopt;
    const auto location = city->find("location");
    if (location == city->end() || !location->is_object()) return std::nullopt;
    const auto lat = location->find("latitude");
    const auto lon = location->find("longitude");
    if (lat == location->end() || lon == location->end() || !lat->is_number() ||
        !lon->is_number()) {
        return std::nullopt;
    }
    const GeoPoint point{lat->get<double>(), lon->get<double>()};
    // Written as negated comparisons so that NaN, which fails both, is rejected too; a latitude of
    // 90.0 passes and 90.5 does not.
    if (!(std::fabs(point.lat) <= 90.0) || !(std::fabs(point.lon) <= 180.0)) return std::nullopt;
    return point;
}

bool country_level_location(const ValueTree& geo) {
    if (!geo_location(geo)) return false;
    // at() cannot throw here: a location was found, so "city" exists and is an object.
    const ValueTree& city = geo.at("city");
    const auto named = [&city](const char* key) {
        const auto it = city.find(key);
        return it != city.end() && it->is_string() && !it->get<std::string>().empty();
    };
    return !named("city") && !named("subdivision");
}

}  // namespace tarvelin
