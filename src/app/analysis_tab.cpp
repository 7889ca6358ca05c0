// The Analysis tab and the analysis step.
#include "app/app.h"

namespace tarvelin {

void App::_build_tab_analysis() {
    // The page stays empty until the analysis table is built here.
}

void App::_recompute_analysis() {
    // No analysis yet: the tasks call this as their last step, on the UI thread.
}

}  // namespace tarvelin
