// The world map: Natural Earth's 110 m country outlines (public domain; see
// world_outlines.inc), the equirectangular projection that every map of the program draws
// with, and the palette and scales that colour it, so that the window's map and the SVG file
// look alike. Plain data and pure functions; thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace tarvelin {

struct OutlinePoint {
    std::int32_t lon;  // hundredths of a degree; beyond +-180 for the two copies of a ring
    std::int32_t lat;  // that crosses longitude 180, each cut by the map's edge
};

struct OutlineCountry {
    const char* code;  // ISO 3166-1 alpha-2, as the GeoIP records give countries
    const char* name;
    std::uint32_t first_ring;
    std::uint32_t ring_count;
};

// Every country of the map, sorted by code (a code may appear twice: the data set draws
// Northern Cyprus apart from Cyprus and Somaliland apart from Somalia).
std::span<const OutlineCountry> world_countries();

// The points of one ring of a country; the ring closes from its last point to its first.
std::span<const OutlinePoint> outline_ring(const OutlineCountry& country, std::uint32_t ring);

// The equirectangular frame of a map `width` by `height` pixels showing longitudes west..east
// from left to right and latitudes north..south from top to bottom; by default the whole
// world.
struct MapFrame {
    double width = 720.0;
    double height = 360.0;
    double west = -180.0;
    double east = 180.0;
    double north = 90.0;
    double south = -90.0;

    double x(double lon) const { return (lon - west) / (east - west) * width; }
    double y(double lat) const { return (north - lat) / (north - south) * height; }
    double lon(double x_px) const { return west + x_px / width * (east - west); }
    double lat(double y_px) const { return north - y_px / height * (north - south); }
};

// The part of the world around `where` that a small map shows: `span_lon` degrees wide and
// half as high, moved inside the world's edges.
MapFrame frame_around(double lat, double lon, double span_lon, double width, double height);

// A colour as #rrggbb.
struct MapColour {
    std::uint8_t r, g, b;
    std::string hex() const;
};

// The map's palette, on the window's dark background.
inline constexpr MapColour MAP_SEA{0x07, 0x09, 0x0d};
inline constexpr MapColour MAP_LAND{0x1b, 0x24, 0x36};
inline constexpr MapColour MAP_BORDER{0x34, 0x41, 0x5a};
inline constexpr MapColour MAP_SHADE_LOW{0x0f, 0x4a, 0x45};   // one address
inline constexpr MapColour MAP_SHADE_HIGH{0x00, 0xff, 0xc6};  // the most addresses
inline constexpr MapColour MAP_TEXT{0x9a, 0xa0, 0xaa};
inline constexpr MapColour MAP_PIN{0xff, 0xcc, 0x00};

// The fill of a country holding `count` addresses when the fullest holds `max_count`: the
// land colour for none, else a log-scale blend from MAP_SHADE_LOW (one) to MAP_SHADE_HIGH.
MapColour country_shade(std::size_t count, std::size_t max_count);

// The log-scale position 0..1 of `count` between 1 and `max_count` (0 when max_count <= 1).
double shade_level(std::size_t count, std::size_t max_count);

// A dot's colour by the worst confidence rating at its place: LOW red, MEDIUM amber, HIGH
// green; anything else grey.
MapColour rating_colour(std::string_view rating);

// The radius in pixels of a dot for `count` addresses when the biggest holds `max_count`: its
// area grows with the count, from 2.5 px for one address up to 12 px.
double dot_radius(std::size_t count, std::size_t max_count);

}  // namespace tarvelin
