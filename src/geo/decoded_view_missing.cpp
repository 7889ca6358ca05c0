// The decoded view of a build without a MaxMind DB reader: nothing is ever open, so there is
// never a view, and callers keep GeoIPEngine::lookup.
#include <cstdlib>

#include "geo/decoded_view.h"

namespace tarvelin {

// Empty, but it has to be a complete type here: the destructor below destroys a vector of
// unique_ptr to Slot, which does not compile while Slot is only declared.
struct GeoDecodedView::Slot {};

std::string view_cache_dir() {
    const char* xdg = std::getenv("XDG_CACHE_HOME");
    // An empty or relative value falls through to HOME, which must be absolute as well:
    // XDG_CACHE_HOME=cache with HOME=/home/u gives /home/u/.cache/tarvelin.
    if (xdg != nullptr && xdg[0] == '/') return std::string(xdg) + "/tarvelin";
    const char* home = std::getenv("HOME");
    if (home != nullptr && home[0] == '/') return std::string(home) + "/.cache/tarvelin";
    return {};
}

GeoDecodedView::GeoDecodedView() = default;
GeoDecodedView::~GeoDecodedView() = default;

// No folder is made, and the empty path is one that lookup_digest answers with a miss and
// store_digest with false.
std::string prepared_view_cache_dir() {
    return {};
}

std::shared_ptr<const GeoDecodedView> GeoDecodedView::open(GeoIPEngine&, const GeoViewOptions&) {
    return nullptr;
}

GeoIPResult GeoDecodedView::lookup(std::string_view) const {
    return {false, READER_MISSING_TEXT, ValueTree::object()};
}

// A default hit is Closed, so geo_fields takes no record from these answers.
GeoViewHits GeoDecodedView::find(const IpAddress&) const {
    return {};
}

GeoIPResult GeoDecodedView::details(const GeoViewHits&, const IpAddress&,
                                    const std::string&) const {
    return {false, READER_MISSING_TEXT, ValueTree::object()};
}

std::size_t GeoDecodedView::size_bytes() const {
    return 0;
}

std::string_view GeoDecodedView::text(std::size_t, const GeoViewHit&, Field) const {
    return {};
}

GeoDecodedView::Number GeoDecodedView::number(std::size_t, const GeoViewHit&, NumberField) const {
    return {};
}

bool GeoDecodedView::city_flag(const GeoViewHit&, Flag) const {
    return false;
}

}  // namespace tarvelin
