// The batch map as SVG: a well-formed document whose marks sit where the projection puts the
// places, sized and shaded by their counts, with tooltips that survive hostile registry texts.
#include "export/map_svg.h"

#include <gtest/gtest.h>

#include <QString>
#include <QXmlStreamReader>
#include <algorithm>
#include <charconv>
#include <map>

namespace tarvelin {
namespace {

struct Mark {
    std::map<std::string, std::string> attributes;
    std::string title;
};

struct ParsedSvg {
    std::vector<Mark> countries;
    std::vector<Mark> dots;
    std::string no_location_text;
    std::string error;
};

ParsedSvg parse(const std::string& svg) {
    ParsedSvg out;
    QXmlStreamReader xml(QString::fromStdString(svg));
    Mark* current = nullptr;
    bool in_no_location = false;
    while (!xml.atEnd()) {
        xml.readNext();
        if (xml.isStartElement()) {
            const std::string name = xml.name().toString().toStdString();
            const std::string cls = xml.attributes().value("class").toString().toStdString();
            if ((name == "path" && cls == "country") || (name == "circle" && cls == "dot")) {
                Mark mark;
                for (const auto& a : xml.attributes()) {
                    mark.attributes[a.name().toString().toStdString()] =
                        a.value().toString().toStdString();
                }
                auto& list = name == "path" ? out.countries : out.dots;
                list.push_back(mark);
                current = &list.back();
            } else if (name == "title" && current != nullptr) {
                current->title = xml.readElementText().toStdString();
            } else if (name == "text" &&
                       xml.attributes().value("id") == QStringLiteral("no-location")) {
                in_no_location = true;
                out.no_location_text = xml.readElementText().toStdString();
                in_no_location = false;
            }
        } else if (xml.isEndElement() && (xml.name() == QStringLiteral("path") ||
                                          xml.name() == QStringLiteral("circle"))) {
            current = nullptr;
        }
    }
    (void)in_no_location;
    if (xml.hasError()) out.error = xml.errorString().toStdString();
    return out;
}

BatchSummary three_places() {
    BatchSummaryBuilder builder;
    auto add = [&builder](const char* country, std::int64_t asn, const char* org, GeoPoint where,
                          const char* rating) {
        BatchRow row;
        row.geo_country = country;
        row.asn = asn;
        row.asn_org = org;
        row.rir_country = country;  // a registry answered
        builder.add(row, where, rating, {});
    };
    for (int i = 0; i < 9; ++i)
        add("DE", 24940, "Hetzner <Online> & \"GmbH\"\x01\x1b[31m", {52.5, 13.4}, "HIGH");
    add("DE", 24940, "Hetzner", {52.5, 13.4}, "LOW");
    for (int i = 0; i < 3; ++i) add("JP", 2497, "IIJ", {35.69, 139.69}, "MEDIUM");
    add("BR", 28573, "Claro", {-23.55, -46.63}, "HIGH");
    return builder.finish({});
}

const Mark* country(const ParsedSvg& svg, const std::string& code) {
    for (const Mark& m : svg.countries) {
        if (m.attributes.at("data-code") == code) return &m;
    }
    return nullptr;
}

TEST(MapSvg, ThreePlacesGiveThreeDotsWhereTheProjectionPutsThem) {
    const MapFrame frame{1000.0, 500.0};
    const ParsedSvg svg = parse(world_map_svg(three_places(), frame));
    ASSERT_EQ(svg.error, "");
    ASSERT_EQ(svg.dots.size(), 3u);
    // Most first: Berlin (10), Tokyo (3), Sao Paulo (1).
    const struct {
        double lat, lon;
        const char* count;
        const char* fill;
    } expected[] = {{52.5, 13.4, "10", "#ff4d4d"},
                    {35.69, 139.69, "3", "#ffb020"},
                    {-23.55, -46.63, "1", "#3dd68c"}};
    double last_radius = 1e9;
    for (std::size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const Mark& dot = svg.dots[i];
        EXPECT_NEAR(std::stod(dot.attributes.at("cx")), (expected[i].lon + 180.0) / 360.0 * 1000.0,
                    0.06);
        EXPECT_NEAR(std::stod(dot.attributes.at("cy")), (90.0 - expected[i].lat) / 180.0 * 500.0,
                    0.06);
        EXPECT_EQ(dot.attributes.at("data-count"), expected[i].count);
        EXPECT_EQ(dot.attributes.at("fill"), expected[i].fill);
        const double radius = std::stod(dot.attributes.at("r"));
        EXPECT_LT(radius, last_radius);
        last_radius = radius;
    }
    // The registry's text reaches the tooltip escaped, its control characters replaced.
    EXPECT_EQ(svg.dots[0].title,
              "52.5, 13.4: 10 addresses; worst rating LOW; top AS24940 Hetzner <Online> & "
              "\"GmbH\"\xEF\xBF\xBD\xEF\xBF\xBD[31m");
}

// The coordinates of a dot have one decimal, rounded as std::to_chars rounds (by the exact
// binary value): near and at ties, negative, zero and beyond the frame.
TEST(MapSvg, DotCoordinatesAreRoundedToOneDecimalAsToCharsDoes) {
    const MapFrame frame;  // 2 units to the degree
    const double lons[] = {0.0,     -0.0,    0.025,  -0.025,    12.375,   12.3750001, -179.975,
                           179.975, 33.3333, -0.024, 0.0249999, 400.0125, -1e7,       1e-300};
    for (const double lon : lons) {
        BatchSummaryBuilder builder;
        builder.add(BatchRow{}, GeoPoint{10.0, lon}, "LOW", {});
        const ParsedSvg svg = parse(world_map_svg(builder.finish({}), frame));
        ASSERT_EQ(svg.dots.size(), 1u) << lon;
        char text[400];
        const double x = frame.x(lon);
        const auto end =
            std::to_chars(text, text + sizeof text, x, std::chars_format::fixed, 1).ptr;
        EXPECT_EQ(svg.dots[0].attributes.at("cx"), std::string(text, end)) << "longitude " << lon;
    }
}

TEST(MapSvg, CountriesAreShadedByTheirCounts) {
    const ParsedSvg svg = parse(world_map_svg(three_places()));
    ASSERT_EQ(svg.error, "");
    const Mark* de = country(svg, "DE");
    const Mark* jp = country(svg, "JP");
    const Mark* br = country(svg, "BR");
    const Mark* fr = country(svg, "FR");
    ASSERT_TRUE(de && jp && br && fr);
    EXPECT_EQ(de->attributes.at("fill"), MAP_SHADE_HIGH.hex());
    EXPECT_EQ(br->attributes.at("fill"), MAP_SHADE_LOW.hex());
    EXPECT_EQ(jp->attributes.at("fill"), country_shade(3, 10).hex());
    EXPECT_EQ(fr->attributes.at("fill"), MAP_LAND.hex());
    EXPECT_EQ(jp->title, "Japan (JP): 3 addresses; top AS2497 IIJ");
    EXPECT_EQ(fr->title, "France (FR)");
    EXPECT_EQ(svg.no_location_text, "");
}

// Every text of the legend lies inside the picture; a place whose addresses lack registry
// data is neutral, a place known only by its country a ring, and the legend names both.
TEST(MapSvg, LegendFitsAndNeutralAndCountryOnlyPlacesAreTold) {
    BatchSummaryBuilder builder;
    BatchRow offline;
    offline.geo_country = "US";
    builder.add(offline, GeoPoint{37.751, -97.822}, "LOW", {}, true);
    BatchRow answered = offline;
    answered.rir_country = "US";
    builder.add(answered, GeoPoint{40.7, -74.0}, "LOW", {});
    const MapFrame frame{1000.0, 500.0};
    const std::string text = world_map_svg(builder.finish({}), frame);
    const ParsedSvg svg = parse(text);
    ASSERT_EQ(svg.error, "");
    ASSERT_EQ(svg.dots.size(), 2u);
    const Mark& kansas = svg.dots[0].attributes.at("cx") < svg.dots[1].attributes.at("cx")
                             ? svg.dots[0]
                             : svg.dots[1];
    const Mark& new_york = &kansas == &svg.dots[0] ? svg.dots[1] : svg.dots[0];
    EXPECT_EQ(kansas.attributes.at("fill"), "none");
    EXPECT_EQ(kansas.attributes.at("stroke"), rating_colour("").hex());
    EXPECT_EQ(kansas.title, "37.751, -97.822 (country only): 1 address");
    EXPECT_EQ(new_york.attributes.at("fill"), rating_colour("LOW").hex());

    QXmlStreamReader xml(QString::fromStdString(text));
    const double height = frame.height + MAP_LEGEND_HEIGHT;
    std::vector<std::string> legend;
    while (!xml.atEnd()) {
        xml.readNext();
        if (!xml.isStartElement() || xml.name() != QStringLiteral("text")) continue;
        const double y = xml.attributes().value("y").toDouble();
        // The baseline and the descent below it (a quarter of the 11 px font).
        EXPECT_LE(y + 11.0 / 4.0, height) << y;
        legend.push_back(xml.readElementText().toStdString());
    }
    EXPECT_NE(std::find(legend.begin(), legend.end(), "no registry data"), legend.end());
    EXPECT_NE(std::find(legend.begin(), legend.end(), "country only"), legend.end());
}

TEST(MapSvg, ABatchWithoutLocationsGivesTheEmptyMapWithAText) {
    BatchSummaryBuilder builder;
    BatchRow row;
    row.geo_country = "DE";
    builder.add(row, std::nullopt, "LOW", {});
    const ParsedSvg svg = parse(world_map_svg(builder.finish({})));
    ASSERT_EQ(svg.error, "");
    EXPECT_TRUE(svg.dots.empty());
    EXPECT_EQ(svg.no_location_text, NO_LOCATED_TEXT);
    EXPECT_EQ(country(svg, "DE")->attributes.at("fill"), MAP_SHADE_HIGH.hex());
}

}  // namespace
}  // namespace tarvelin
