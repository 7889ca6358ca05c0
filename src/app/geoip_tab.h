// The GeoIP tab: the Field / Value table of the last lookup with its Clear button, and the
// small map under it. It shows the GeoIP step's updates (tasks/geoip_task.h), registered as
// the context's GeoIP view; the record itself is kept in the context's last results. UI
// thread only.
#pragma once

#include <QWidget>
#include <vector>

#include "app/tasks/geoip_task.h"
#include "app/window_context.h"

class QTreeWidget;

namespace tarvelin {

class WorldMapView;

class GeoipTab final : public QWidget, private GeoipView {
  public:
    GeoipTab(WindowContext& context, QWidget* parent);

    QTreeWidget* tree_geo() const { return _tree_geo; }
    WorldMapView* map_geo() const { return _map_geo; }

    // Clear: empties the table only; the last results keep the record.
    void clear_table();

  private:
    void show_place(const ValueTree& record) override;
    void clear_rows() override { clear_table(); }
    void show_rows(const std::vector<DisplayRow>& rows) override;

    QTreeWidget* _tree_geo = nullptr;
    WorldMapView* _map_geo = nullptr;
};

}  // namespace tarvelin
