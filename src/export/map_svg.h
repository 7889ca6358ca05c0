// The world map of a batch as an SVG document, written by hand (no Qt here): the countries of
// the map shaded by address count on a log scale, one dot per distinct located coordinate
// sized by its count and coloured by the worst confidence rating there, a legend, and a
// <title> tooltip on every country and dot. A batch with no located address gives the empty
// map with a text saying so. Registry texts are escaped for XML and cleaned of characters XML
// cannot hold. Pure; thread-safe.
#pragma once

#include <string>

#include "export/batch_summary.h"
#include "export/world_map.h"

namespace tarvelin {

// The map part is frame.width by frame.height; the legend adds MAP_LEGEND_HEIGHT below it.
inline constexpr double MAP_LEGEND_HEIGHT = 56.0;

std::string world_map_svg(const BatchSummary& summary, const MapFrame& frame = {1000.0, 500.0});

// The tooltip texts, shared with the window's map.
std::string country_tooltip(std::string_view code, std::string_view name, std::size_t count,
                            std::string_view top_asn, std::string_view top_asn_org);
std::string dot_tooltip(const MapDot& dot);

// The text shown on a map without any located address.
inline constexpr std::string_view NO_LOCATED_TEXT =
    "No located address in this batch: the City database gave no coordinates.";

}  // namespace tarvelin
