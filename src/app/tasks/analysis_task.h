// The analysis of the address entry with the last results, and the view it shows through (the
// Analysis tab). It runs on the UI thread: after each lookup task (posted by the task) and on
// the Analysis tab's Recompute.
#pragma once

#include "app/window_context.h"
#include "common/value_tree.h"

namespace tarvelin {

// What the analysis shows. UI thread only.
class AnalysisView {
  public:
    // The record now kept in the last results ({tor_flags, confidence, summary}).
    virtual void show_analysis(const ValueTree& analysis) = 0;

  protected:
    ~AnalysisView() = default;
};

// Analyses the address entry as it reads now (which may differ from the address the last task
// looked up) with the kept GeoIP record and RDAP summary, keeps the record in the last results
// and shows it. An empty or invalid entry changes nothing; a failure goes to the log at ERROR.
void recompute_analysis(WindowContext& context, AnalysisView& view);

}  // namespace tarvelin
