/*
 * Finds the points of a country's outline in the included tables, fits a small map's frame inside
 * the world, and turns address counts into fills and dot sizes. Country fills go through
 * shade_level's logarithmic scale and then blend, while dots use a square-root scale of their own.
 * Nothing is kept between calls.
 */
#include "export/world_map.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace tarvelin {
namespace {

#include "export/world_outlines.inc"

std::uint8_t blend(std::uint8_t a, std::uint8_t b, double t) {
    return static_cast<std::uint8_t>(std::lround(a + (b - a) * t));
}

}  // namespace

std::span<const OutlineCountry> world_countries() {
    return OUTLINE_COUNTRIES;
}

std::span<const OutlinePoint> outline_ring(const OutlineCountry& country, std::uint32_t ring) {
    // The caller keeps ring below ring_count. A ring ends where the next starts, so the table of
    // starts needs one entry past the last ring.
    const std::uint32_t index = country.first_ring + ring;
    const std::uint32_t start = OUTLINE_RING_STARTS[index];
    const std::uint32_t end = OUTLINE_RING_STARTS[index + 1];
    return std::span<const OutlinePoint>(OUTLINE_POINTS + start, end - start);
}

MapFrame frame_around(double lat, double lon, double span_lon, double width, double height) {
    span_lon = std::clamp(span_lon, 1.0, 360.0);
    const double span_lat = std::min(span_lon / 2.0, 180.0);
    MapFrame frame{width,
                   height,
                   lon - span_lon / 2.0,
                   lon + span_lon / 2.0,
                   lat + span_lat / 2.0,
                   lat - span_lat / 2.0};
    // The frame is shifted, not cut, so the scale holds: longitude 170 with a span of 40 gives
    // 150..190, then 140..180.
    if (frame.west < -180.0) {
        frame.east += -180.0 - frame.west;
        frame.west = -180.0;
    } else if (frame.east > 180.0) {
        frame.west -= frame.east - 180.0;
        frame.east = 180.0;
    }
    if (frame.north > 90.0) {
        frame.south -= frame.north - 90.0;
        frame.north = 90.0;
    } else if (frame.south < -90.0) {
        frame.north += -90.0 - frame.south;
        frame.south = -90.0;
    }
    return frame;
}

std::string MapColour::hex() const {
    char text[8];
    std::snprintf(text, sizeof text, "#%02x%02x%02x", r, g, b);
    return text;
}

double shade_level(std::size_t count, std::size_t max_count) {
    // log(1) is 0 and cannot divide, so a maximum of 1 gives level 1 to a nonzero count.
    if (count == 0 || max_count <= 1) return count == 0 ? 0.0 : 1.0;
    // 10 of 100 gives 0.5.
    const double level =
        std::log(static_cast<double>(count)) / std::log(static_cast<double>(max_count));
    return std::clamp(level, 0.0, 1.0);
}

MapColour country_shade(std::size_t count, std::size_t max_count) {
    if (count == 0) return MAP_LAND;
    const double t = shade_level(count, max_count);
    return {blend(MAP_SHADE_LOW.r, MAP_SHADE_HIGH.r, t),
            blend(MAP_SHADE_LOW.g, MAP_SHADE_HIGH.g, t),
            blend(MAP_SHADE_LOW.b, MAP_SHADE_HIGH.b, t)};
}

MapColour rating_colour(std::string_view rating) {
    if (rating == "LOW") return {0xff, 0x4d, 0x4d};
    if (rating == "MEDIUM") return {0xff, 0xb0, 0x20};
    if (rating == "HIGH") return {0x3d, 0xd6, 0x8c};
    return {0x9a, 0xa4, 0xb2};
}

double dot_radius(std::size_t count, std::size_t max_count) {
    constexpr double SMALLEST = 2.5;
    constexpr double LARGEST = 12.0;
    if (count <= 1 || max_count <= 1) return SMALLEST;
    // 25 of 100 has share 0.5, so the radius is 2.5 + 9.5 * 0.5 = 7.25.
    const double share = std::sqrt(static_cast<double>(count) / static_cast<double>(max_count));
    return SMALLEST + (LARGEST - SMALLEST) * std::clamp(share, 0.0, 1.0);
}

}  // namespace tarvelin
