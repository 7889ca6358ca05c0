// The GeoIP step of the address row's lookups and the view it shows through (the GeoIP tab).
// The step runs on the task's worker: it looks the address up, keeps the record in the last
// results and hands the record's rows to the view, each as its own update, in this order:
// the record is kept (and placed on the map), the table emptied, then filled with the
// record's rows or the error row; the log lines and the statuses come between, as the step
// reaches them.
#pragma once

#include <string>
#include <vector>

#include "app/window_context.h"
#include "common/display_rows.h"
#include "common/value_tree.h"

namespace tarvelin {

// What the GeoIP step shows. UI thread only.
class GeoipView {
  public:
    // The record now kept in the last results: a pin and its accuracy circle on the map, or
    // a short text when the record has no location.
    virtual void show_place(const ValueTree& record) = 0;
    virtual void clear_rows() = 0;
    virtual void show_rows(const std::vector<DisplayRow>& rows) = 0;

  protected:
    ~GeoipView() = default;
};

// The worker step (worker thread): the lookup of `ip` with the task's GeoIP engine, shown
// through task.views.geoip. A failure inside is logged; nothing escapes.
void geoip_lookup_step(const TaskContext& task, const std::string& ip);

}  // namespace tarvelin
