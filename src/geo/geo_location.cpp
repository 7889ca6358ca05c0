#include "geo/geo_location.h"

#include "geo/geo_fields.h"

namespace tarvelin {

// The rules live with the other fields that a row reads of a details record.
std::optional<GeoPoint> geo_location(const ValueTree& geo) {
    return geo_fields(geo).where;
}

bool country_level_location(const ValueTree& geo) {
    return geo_fields(geo).country_only;
}

}  // namespace tarvelin
