// The GeoIP tab: the Field / Value table of the last lookup and its Clear button, the last
// GeoIP record (for the analysis and the report), and the worker step that looks the address
// up and hands the record to the tab. UI thread only, apart from lookup_step.
#pragma once

#include <QWidget>
#include <string>
#include <vector>

#include "app/window_context.h"
#include "common/display_rows.h"
#include "common/value_tree.h"

class QTreeWidget;

namespace tarvelin {

class WorldMapView;

class GeoipTab final : public QWidget {
  public:
    explicit GeoipTab(QWidget* parent);

    QTreeWidget* tree_geo() const { return _tree_geo; }
    WorldMapView* map_geo() const { return _map_geo; }
    // The record of the last lookup ({} before any, and after a failed one).
    const ValueTree& last_geo() const { return _last_geo; }

    // The three moments of a finished lookup, in this order: the record is kept, the table
    // emptied, then filled with the record's rows or the error row.
    // Keeping a record also places it on the small map: a pin and its accuracy circle, or a
    // short text when the record has no location.
    void keep_result(ValueTree details);
    void clear_table();
    void show_rows(const std::vector<DisplayRow>& rows);

    // The worker step (worker thread).
    static void lookup_step(const TaskContext& task, const std::string& ip);

  private:
    QTreeWidget* _tree_geo = nullptr;
    WorldMapView* _map_geo = nullptr;
    ValueTree _last_geo;
};

}  // namespace tarvelin
