// The Analysis tab: the Signal / Value table of the last analysis and its Recompute button. It
// shows the analysis (tasks/analysis_task.h), registered as the context's analysis view; the
// analysis record itself is kept in the context's last results. UI thread only.
#pragma once

#include <QWidget>

#include "app/tasks/analysis_task.h"
#include "app/window_context.h"

class QTreeWidget;

namespace tarvelin {

class AnalysisTab final : public QWidget, private AnalysisView {
  public:
    AnalysisTab(WindowContext& context, QWidget* parent);

    QTreeWidget* tree_analysis() const { return _tree_analysis; }

    // Recompute: analyses the address entry as it reads now with the last GeoIP record and
    // RDAP summary (recompute_analysis).
    void recompute();

  private:
    void show_analysis(const ValueTree& analysis) override;

    WindowContext& _context;
    QTreeWidget* _tree_analysis = nullptr;
};

}  // namespace tarvelin
