#include "app/geoip_tab.h"

#include <QBoxLayout>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QTreeWidget>
#include <exception>
#include <utility>

#include "app/app.h"
#include "app/tab_kit.h"
#include "app/theme.h"
#include "app/world_map_view.h"
#include "export/batch_summary.h"
#include "geo/geoip_engine.h"

namespace tarvelin {
namespace {

constexpr int MAP_HEIGHT = 190;
const QString NO_LOOKUP_TEXT = QStringLiteral("The address's place shows here after a lookup.");
const QString NO_LOCATION_TEXT =
    QStringLiteral("No location in this record: the City database gave no coordinates.");

}  // namespace

GeoipTab::GeoipTab(QWidget* parent) : QWidget(parent), _last_geo(empty_object()) {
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
    _map_geo->setFixedHeight(MAP_HEIGHT);
    _map_geo->show_text(NO_LOOKUP_TEXT);
    grid->addWidget(_map_geo, 2, 0, 1, 2);

    // The table only: last_geo stays for the analysis and the report.
    connect(findChild<QPushButton*>(QStringLiteral("btn_clear_geo")), &QPushButton::clicked, this,
            &GeoipTab::clear_table);
}

void GeoipTab::clear_table() {
    _tree_geo->clear();
}

void GeoipTab::keep_result(ValueTree details) {
    _last_geo = std::move(details);
    const std::optional<GeoPoint> where = geo_location(_last_geo);
    if (!where) {
        _map_geo->show_text(NO_LOCATION_TEXT);
        return;
    }
    std::optional<double> accuracy_km;
    const ValueTree& location = _last_geo.at("city").at("location");
    if (const auto radius = location.find("accuracy_radius_km");
        radius != location.end() && radius->is_number() && radius->get<double>() > 0) {
        accuracy_km = radius->get<double>();
    }
    _map_geo->show_pin(*where, accuracy_km);
}

void GeoipTab::show_rows(const std::vector<DisplayRow>& rows) {
    fill_table(_tree_geo, rows);
}

void GeoipTab::lookup_step(const TaskContext& task, const std::string& ip) {
    try {
        task.set_status("Running GeoIP lookup...", true);
        // As typed: a port or brackets show in the log; the engine drops them.
        task.log("GeoIP lookup: " + ip);
        GeoIPResult result = task.geo->lookup(ip);
        ValueTree details = result.details.is_null() ? empty_object() : std::move(result.details);

        task.post_to_ui([details](App& app) { app.tab_geo()->keep_result(details); });
        task.post_to_ui([](App& app) { app.tab_geo()->clear_table(); });

        if (!result.ok) {
            task.post_to_ui([error = result.error](App& app) {
                app.tab_geo()->show_rows({{"error", error}});
            });
            task.log("GeoIP error: " + result.error, "WARN");
            task.set_status("GeoIP lookup completed with warnings.");
            return;
        }

        task.post_to_ui(
            [rows = _flatten_dict(details)](App& app) { app.tab_geo()->show_rows(rows); });
        task.set_status("GeoIP lookup complete.");
    } catch (const std::exception& e) {
        task.log(std::string("GeoIP worker exception: ") + e.what(), "ERROR");
        task.set_status("GeoIP lookup failed.");
    } catch (...) {
        task.log("GeoIP worker exception: unknown failure", "ERROR");
        task.set_status("GeoIP lookup failed.");
    }
}

}  // namespace tarvelin
