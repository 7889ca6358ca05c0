// The GeoIP tab and the GeoIP step: the Field / Value table of the last lookup, its Clear
// button, and the worker step that looks the address up and hands the record to the window.
#include <QBoxLayout>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QTreeWidget>
#include <exception>
#include <utility>
#include <vector>

#include "app/app.h"
#include "app/tab_kit.h"
#include "app/theme.h"
#include "common/display_rows.h"
#include "geo/geoip_engine.h"

namespace tarvelin {

void App::_build_tab_geo() {
    auto* grid = new QGridLayout(tab_geo);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(0);
    grid->setColumnStretch(0, 1);
    grid->setRowStretch(1, 1);

    auto* header = new QHBoxLayout;
    header->setContentsMargins(10, 10, 10, 6);
    header->setSpacing(0);
    auto* title = new QLabel(QStringLiteral("GeoIP Output (local database)"), tab_geo);
    title->setObjectName(QStringLiteral("lbl_geo_title"));
    title->setFont(heading_font());
    auto* clear = new QPushButton(QStringLiteral("Clear"), tab_geo);
    clear->setObjectName(QStringLiteral("btn_clear_geo"));
    header->addWidget(title);
    header->addStretch(1);
    header->addWidget(clear);
    grid->addLayout(header, 0, 0);

    tree_geo = make_field_table(tab_geo, QStringLiteral("tree_geo"), QStringLiteral("Field"),
                                QStringLiteral("Value"), 18);
    grid->addLayout(padded(tree_geo, 10, 0, 10, 10), 1, 0);
    QScrollBar* vertical = linked_scroll_bar(tree_geo, Qt::Vertical, tab_geo);
    vertical->setObjectName(QStringLiteral("tree_geo_yscroll"));
    grid->addLayout(padded(vertical, 0, 0, 0, 10), 1, 1);

    // The table only: last_geo stays for the analysis and the report.
    connect(clear, &QPushButton::clicked, this, [this] { _clear_tree(tree_geo); });
}

void App::_geoip_worker(const TaskContext& task, const std::string& ip) {
    try {
        task.set_status("Running GeoIP lookup...", true);
        // As typed: a port or brackets show in the log; the engine drops them.
        task.log("GeoIP lookup: " + ip);
        GeoIPResult result = task.geo->lookup(ip);
        ValueTree details = result.details.is_null() ? empty_object() : std::move(result.details);

        task._post_to_ui([details](App& app) { app.last_geo = details; });
        task._post_to_ui([](App& app) { app._clear_tree(app.tree_geo); });

        if (!result.ok) {
            task._post_to_ui(
                [error = result.error](App& app) { add_row(app.tree_geo, "error", error); });
            task.log("GeoIP error: " + result.error, "WARN");
            task.set_status("GeoIP lookup completed with warnings.");
            return;
        }

        task._post_to_ui([rows = _flatten_dict(details)](App& app) {
            for (const DisplayRow& row : rows) add_row(app.tree_geo, row.field, row.value);
        });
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
