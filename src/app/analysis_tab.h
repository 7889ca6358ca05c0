// The Analysis tab: the Signal / Value table of the last analysis, its Recompute button and
// the last analysis record (for the report). The inputs (the address entry, the GeoIP record,
// the RDAP summary) belong to other parts of the window: the main window hands them over.
// UI thread only.
#pragma once

#include <QWidget>
#include <functional>
#include <string>

#include "app/window_context.h"
#include "common/value_tree.h"

class QTreeWidget;

namespace tarvelin {

class AnalysisTab final : public QWidget {
  public:
    // Recompute calls `recompute_request`, which gathers the inputs and calls recompute().
    AnalysisTab(WindowContext& context, std::function<void()> recompute_request, QWidget* parent);

    QTreeWidget* tree_analysis() const { return _tree_analysis; }
    const ValueTree& last_analysis() const { return _last_analysis; }

    // Analyses `entry` (the address entry's text) with the two records and shows the result.
    // An empty or invalid entry changes nothing; a failure goes to the log at ERROR.
    void recompute(const std::string& entry, const ValueTree& geo, const ValueTree& summary);

  private:
    WindowContext& _context;
    QTreeWidget* _tree_analysis = nullptr;
    ValueTree _last_analysis;
};

}  // namespace tarvelin
