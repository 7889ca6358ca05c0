// The window's maps, rendered offscreen: places land on their pixels, dots and shades follow
// the counts, a batch without location says so, one address gets a pin, and Save Map writes
// PNG and SVG files that read back.
#include "app/world_map_view.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QLabel>
#include <QSvgRenderer>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidget>

#include "app/summary_view.h"
#include "export/map_svg.h"

namespace tarvelin {
namespace {

std::shared_ptr<const BatchSummary> summary_of(
    const std::vector<std::tuple<const char*, std::int64_t, std::optional<GeoPoint>, const char*>>&
        rows) {
    BatchSummaryBuilder builder;
    for (const auto& [country, asn, where, rating] : rows) {
        BatchRow row;
        row.geo_country = country;
        row.asn = asn;
        row.asn_org = "Org " + std::to_string(asn);
        row.rir_country = country;  // a registry answered: the rating colours the dot
        builder.add(row, where, rating, {});
    }
    return std::make_shared<const BatchSummary>(builder.finish({}));
}

QColor rgb(const MapColour& c) {
    return QColor(c.r, c.g, c.b);
}

QPointF pixel_of(const WorldMapView& view, double lat, double lon) {
    const QRectF rect = view.map_rect();
    const MapFrame frame = view.map_frame();
    return {rect.x() + frame.x(lon), rect.y() + frame.y(lat)};
}

// The colour at a point, ignoring the alpha of what was blended over the sea.
bool near_colour(QColor a, QColor b, int tolerance = 24) {
    return std::abs(a.red() - b.red()) <= tolerance &&
           std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance;
}

TEST(WorldMapView, ThreePlacesGiveThreeDotsOnTheirPixelsSizedByCount) {
    const GeoPoint berlin{52.5, 13.4}, tokyo{35.69, 139.69}, lima{-12.05, -77.04};
    WorldMapView view;
    view.resize(900, 490);
    std::vector<std::tuple<const char*, std::int64_t, std::optional<GeoPoint>, const char*>> rows;
    for (int i = 0; i < 9; ++i) rows.emplace_back("DE", 24940, berlin, "HIGH");
    for (int i = 0; i < 3; ++i) rows.emplace_back("JP", 2497, tokyo, "MEDIUM");
    rows.emplace_back("PE", 6147, lima, "LOW");
    view.show_summary(summary_of(rows));
    view.grab();  // paints once at the size the platform gives the widget
    const QImage image = view.render_image();
    EXPECT_EQ(view.overlay_text(), "");

    const struct {
        GeoPoint where;
        MapColour fill;
        const char* tooltip;
    } places[] = {
        {berlin, rating_colour("HIGH"),
         "52.5, 13.4: 9 addresses; worst rating HIGH; top AS24940 Org 24940"},
        {tokyo, rating_colour("MEDIUM"),
         "35.69, 139.69: 3 addresses; worst rating MEDIUM; top AS2497 Org 2497"},
        {lima, rating_colour("LOW"),
         "-12.05, -77.04: 1 address; worst rating LOW; top AS6147 Org 6147"},
    };
    double last_radius = 1e9;
    for (const auto& place : places) {
        SCOPED_TRACE(place.tooltip);
        const QPointF at = pixel_of(view, place.where.lat, place.where.lon);
        // The dot's centre lies within one pixel of the projected point.
        bool found = false;
        for (int dx = -1; dx <= 1 && !found; ++dx) {
            for (int dy = -1; dy <= 1 && !found; ++dy) {
                found = near_colour(image.pixelColor(QPoint(int(at.x()) + dx, int(at.y()) + dy)),
                                    rgb(place.fill));
            }
        }
        EXPECT_TRUE(found);
        EXPECT_EQ(view.tooltip_at(at).toStdString(), place.tooltip);
        // The dot's edge: the bigger the count, the further from the centre it reaches.
        double radius = 0;
        while (radius < 20 &&
               near_colour(image.pixelColor(QPoint(int(at.x() + radius + 1), int(at.y()))),
                           rgb(place.fill), 60)) {
            radius += 1;
        }
        EXPECT_LT(radius, last_radius);
        last_radius = radius;
    }
}

TEST(WorldMapView, CountriesAreShadedByTheirCountsAndNamedInTheirTooltips) {
    WorldMapView view;
    view.resize(900, 490);
    view.show_summary(summary_of({{"AU", 1, std::nullopt, "LOW"},
                                  {"AU", 1, std::nullopt, "LOW"},
                                  {"AU", 1, std::nullopt, "LOW"},
                                  {"BR", 2, std::nullopt, "LOW"}}));
    view.grab();
    const QImage image = view.render_image();
    const QPointF australia = pixel_of(view, -25.0, 134.0);
    const QPointF brazil = pixel_of(view, -10.0, -55.0);
    const QPointF canada = pixel_of(view, 60.0, -100.0);
    EXPECT_EQ(image.pixelColor(australia.toPoint()), rgb(MAP_SHADE_HIGH));
    EXPECT_EQ(image.pixelColor(brazil.toPoint()), rgb(MAP_SHADE_LOW));
    EXPECT_EQ(image.pixelColor(canada.toPoint()), rgb(MAP_LAND));
    EXPECT_EQ(view.tooltip_at(australia).toStdString(),
              "Australia (AU): 3 addresses; top AS1 Org 1");
    EXPECT_EQ(view.tooltip_at(canada).toStdString(), "Canada (CA)");
    // Nothing was located: the map says so.
    EXPECT_EQ(view.overlay_text().toStdString(), NO_LOCATED_TEXT);
}

TEST(WorldMapView, OneAddressGetsAPinAndItsAccuracyCircle) {
    WorldMapView view;
    view.resize(360, 200);
    view.show_pin({51.5142, -0.0931}, 100.0);
    view.grab();
    const QImage image = view.render_image();
    const QPointF pin = pixel_of(view, 51.5142, -0.0931);
    EXPECT_EQ(image.pixelColor(pin.toPoint()), rgb(MAP_PIN));
    // The circle's edge: 100 km east of the pin at that latitude is about 1.44 degrees.
    const QPointF edge =
        pixel_of(view, 51.5142, -0.0931 + 100.0 / 111.32 / std::cos(51.5142 * M_PI / 180.0));
    bool ring = false;
    for (int dx = -2; dx <= 2; ++dx) {
        ring = ring || near_colour(image.pixelColor(QPoint(int(edge.x()) + dx, int(edge.y()))),
                                   rgb(MAP_PIN), 40);
    }
    EXPECT_TRUE(ring);
    EXPECT_EQ(view.overlay_text(), "");

    view.show_text(QStringLiteral("No location in this record."));
    EXPECT_EQ(view.overlay_text(), "No location in this record.");

    // A place that is only its country: the pin is a ring, its middle left as the map is.
    view.show_pin({51.5142, -0.0931}, 100.0, true);
    const QImage ring_image = view.render_image();
    EXPECT_NE(ring_image.pixelColor(pixel_of(view, 51.5142, -0.0931).toPoint()), rgb(MAP_PIN));
}

// One address's map fills its widget's width, and past the date line the land goes on
// (Alaska east of a place in Chukotka) instead of ending at an edge.
TEST(WorldMapView, APinMapFillsTheWidthAndWrapsPastTheDateLine) {
    WorldMapView view;
    view.resize(800, 190);
    view.show_pin({65.0, 170.0}, std::nullopt);
    EXPECT_DOUBLE_EQ(view.map_rect().width(), 800.0);
    EXPECT_DOUBLE_EQ(view.map_rect().height(), 190.0);
    const MapFrame frame = view.map_frame();
    EXPECT_GT(frame.east, 180.0);
    const QImage image = view.render_image();
    // Alaska's Seward Peninsula, at -164 degrees, lies at 196 on this frame.
    const QPointF alaska = pixel_of(view, 65.0, 196.0);
    ASSERT_TRUE(QRectF(QPointF(0, 0), QSizeF(view.size())).contains(alaska));
    EXPECT_EQ(image.pixelColor(alaska.toPoint()), rgb(MAP_LAND));
}

// A place known only by its country is a ring in the window too, and its tooltip says so.
TEST(WorldMapView, ACountryOnlyPlaceIsARingAndSaysSo) {
    BatchSummaryBuilder builder;
    BatchRow row;
    row.geo_country = "US";
    row.rir_country = "US";
    for (int i = 0; i < 60; ++i) builder.add(row, GeoPoint{37.751, -97.822}, "LOW", {}, true);
    WorldMapView view;
    view.resize(900, 490);
    view.show_summary(std::make_shared<const BatchSummary>(builder.finish({})));
    const QImage image = view.render_image();
    view.grab();
    const QPointF kansas = pixel_of(view, 37.751, -97.822);
    EXPECT_NE(image.pixelColor(kansas.toPoint()), rgb(rating_colour("LOW")));  // hollow
    EXPECT_TRUE(view.tooltip_at(kansas).contains(QStringLiteral("(country only)")))
        << view.tooltip_at(kansas).toStdString();
}

TEST(WorldMapView, SaveMapWritesPngAndSvgThatReadBack) {
    WorldMapView view;
    view.resize(720, 400);
    view.show_summary(summary_of({{"DE", 3320, GeoPoint{52.5, 13.4}, "HIGH"}}));
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString png = dir.filePath(QStringLiteral("map.png"));
    const QString svg = dir.filePath(QStringLiteral("map.svg"));
    EXPECT_FALSE(view.save(png).has_value());
    EXPECT_FALSE(view.save(svg).has_value());
    const QImage read(png);
    EXPECT_EQ(read.size(), view.size());
    QSvgRenderer renderer(svg);
    EXPECT_TRUE(renderer.isValid());
    EXPECT_EQ(renderer.viewBox(), QRect(QPoint(0, 0), view.size()));
    EXPECT_TRUE(view.save(dir.filePath(QStringLiteral("no/such/folder/map.png"))).has_value());

    // Saved as Save Map saves it: at least the size asked for, with a title line over the map.
    const QString titled = dir.filePath(QStringLiteral("titled.png"));
    EXPECT_FALSE(view.saver(QStringLiteral("TARVELIN batch map"), QSize(1200, 700))(titled));
    const QImage big(titled);
    EXPECT_EQ(big.size(), QSize(1200, 700));
    bool text = false;
    for (int x = 10; x < 200 && !text; ++x) {
        for (int y = 4; y < 22 && !text; ++y)
            text = near_colour(big.pixelColor(x, y), rgb(MAP_TEXT), 60);
    }
    EXPECT_TRUE(text);
}

// A map of thousands of places is drawn on a worker: the widget shows it once the picture is
// ready, pixel for pixel what render_image draws, with the dots' tooltips; a view destroyed
// while its worker draws goes away cleanly.
TEST(WorldMapView, AMapOfManyPlacesIsDrawnOnAWorkerAndShownWhole) {
    std::vector<std::tuple<const char*, std::int64_t, std::optional<GeoPoint>, const char*>> rows;
    for (int i = 0; i < 3000; ++i) {
        rows.emplace_back("BR", 28573, GeoPoint{-30.0 + (i / 60) * 0.5, -70.0 + (i % 60) * 0.5},
                          "LOW");
    }
    rows.emplace_back("JP", 2497, GeoPoint{35.69, 139.69}, "HIGH");
    const auto summary = summary_of(rows);
    ASSERT_EQ(summary->dots.size(), 3001u);

    QWidget window;
    window.resize(900, 490);
    auto* view = new WorldMapView(&window);
    view->resize(900, 490);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    view->show_summary(summary);
    view->repaint();  // asks the worker for the picture
    EXPECT_TRUE(view->drawing());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !view->drawing(); }, 10000));
    const QImage shown = view->grab().toImage().convertToFormat(QImage::Format_RGB32);
    const QImage drawn = view->render_image().convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(shown.size(), drawn.size());
    EXPECT_TRUE(shown == drawn);
    const QPointF tokyo = pixel_of(*view, 35.69, 139.69);
    EXPECT_EQ(view->tooltip_at(tokyo).toStdString(),
              "35.69, 139.69: 1 address; worst rating HIGH; top AS2497 Org 2497");

    auto* late = new WorldMapView(&window);
    late->resize(900, 490);
    late->show();
    late->show_summary(summary);
    late->repaint();
    EXPECT_TRUE(late->drawing());
    delete late;
    QTest::qWait(50);  // a picture posted to the destroyed view is dropped
}

TEST(SummaryView, ListsTheCountsInOrderWithShares) {
    SummaryView view;
    view.show_summary(summary_of({{"DE", 24940, GeoPoint{52.5, 13.4}, "HIGH"},
                                  {"DE", 24940, std::nullopt, "LOW"},
                                  {"FR", 3215, GeoPoint{48.86, 2.35}, "HIGH"},
                                  {"DE", 3320, std::nullopt, "MEDIUM"}}));
    EXPECT_EQ(view.lbl_summary_counts()->text(),
              "Addresses: 4    Located: 2 (50.0%)    Not located: 2 (50.0%)");
    const QTreeWidget* asns = view.tbl_summary_asns();
    ASSERT_EQ(asns->topLevelItemCount(), 3);
    EXPECT_EQ(asns->topLevelItem(0)->text(0), "24940");
    EXPECT_EQ(asns->topLevelItem(0)->text(2), "2");
    EXPECT_EQ(asns->topLevelItem(0)->text(3), "50.0%");
    EXPECT_EQ(asns->topLevelItem(1)->text(0), "3215");
    const QTreeWidget* countries = view.tbl_summary_countries();
    ASSERT_EQ(countries->topLevelItemCount(), 2);
    EXPECT_EQ(countries->topLevelItem(0)->text(1), "Germany");
    EXPECT_EQ(countries->topLevelItem(0)->text(2), "3");
    const QTreeWidget* ratings = view.tbl_summary_ratings();
    ASSERT_EQ(ratings->topLevelItemCount(), 3);
    EXPECT_EQ(ratings->topLevelItem(0)->text(0), "HIGH");
    EXPECT_EQ(ratings->topLevelItem(0)->text(1), "2");
    view.show_summary(nullptr);
    EXPECT_EQ(view.tbl_summary_asns()->topLevelItemCount(), 0);
}

}  // namespace
}  // namespace tarvelin
