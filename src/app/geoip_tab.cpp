/*
 * Puts one lookup's result into a panel: a two-column table with a small map below it. The
 * constructor builds both widgets and then registers the tab as the context's GeoIP view, and from
 * there the rows and the place arrive through the private overrides. Clearing the rows leaves the
 * map as it is, so an empty table can stand above a pin until the next place is shown.
 */
#include "app/geoip_tab.h"

#include <QBoxLayout>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QTreeWidget>
#include <exception>
#include <utility>

#include "app/constants.h"
#include "app/tab_kit.h"
#include "app/theme.h"
#include "app/world_map_view.h"
#include "geo/geo_location.h"

namespace tarvelin {
namespace {

constexpr int MAP_HEIGHT = 190;
const QString NO_LOOKUP_TEXT = QStringLiteral("The address's place shows here after a lookup.");
const QString NO_LOCATION_TEXT =
    QStringLiteral("No location in this record: the City database gave no coordinates.");
const QString NO_DATABASE_TEXT = QString::fromLatin1(NO_DATABASE_MAP_TEXT);

}  // namespace

GeoipTab::GeoipTab(WindowContext& context, QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("tab_geo"));
    setAutoFillBackground(true);  // BG_PANEL inside the base style's pane frame
    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(0);
    grid->setColumnStretch(0, 1);
    grid->setRowStretch(1, 1);

    grid->addLayout(tab_header(this, QStringLiteral("lbl_geo_title"),
                               QStringLiteral("GeoIP Output (local database)"),
                               QStringLiteral("btn_clear_geo"), QStringLiteral("Clear")),
                    0, 0);

    _tree_geo = make_field_table(this, QStringLiteral("tree_geo"), QStringLiteral("Field"),
                                 QStringLiteral("Value"), 18);
    add_with_vertical_bar(grid, _tree_geo, 1, QStringLiteral("tree_geo_yscroll"));

    // Where the last record places the address: a small map under the table.
    _map_geo = new WorldMapView(this);
    _map_geo->setObjectName(QStringLiteral("map_geo"));
    // Row 1 alone has a stretch factor, so extra window height goes there while the map keeps its
    // 190 pixels.
    _map_geo->setFixedHeight(MAP_HEIGHT);
    _map_geo->show_text(NO_LOOKUP_TEXT);
    grid->addWidget(_map_geo, 2, 0, 1, 2);

    // The table only: the record stays in the last results for the analysis and the report.
    connect(findChild<QPushButton*>(QStringLiteral("btn_clear_geo")), &QPushButton::clicked, this,
            &GeoipTab::clear_table);
    // Registered last, because the overrides use both widgets without a null check. The conversion
    // to the private base GeoipView is possible only inside the class.
    context.views().geoip = UiTarget<GeoipView>(this, this);
}

void GeoipTab::clear_table() {
    _tree_geo->clear();
}

void GeoipTab::show_place(const ValueTree& record) {
    const std::optional<GeoPoint> where = geo_location(record);
    // A record of its address alone: no database answered, because none is open.
    if (!where && record.is_object() && record.size() <= 1) {
        _map_geo->show_text(NO_DATABASE_TEXT);
        return;
    }
    if (!where) {
        _map_geo->show_text(NO_LOCATION_TEXT);
        return;
    }
    std::optional<double> accuracy_km;
    // Reached only with a point in hand; it relies on such a record holding city.location.
    const ValueTree& location = record.at("city").at("location");
    // A radius that is missing, not a number, zero or negative leaves accuracy_km empty, so the
    // map is told "unknown" and not a circle of size 0.
    if (const auto radius = location.find("accuracy_radius_km");
        radius != location.end() && radius->is_number() && radius->get<double>() > 0) {
        accuracy_km = radius->get<double>();
    }
    _map_geo->show_pin(*where, accuracy_km, country_level_location(record));
}

void GeoipTab::show_rows(const std::vector<DisplayRow>& rows) {
    fill_table(_tree_geo, rows);
}

}  // namespace tarvelin
