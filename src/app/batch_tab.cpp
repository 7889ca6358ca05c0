// The Batch tab, list loading, CSV saving and the batch run.
#include "app/app.h"

namespace tarvelin {

void App::_build_tab_batch() {
    // The page stays empty until the batch areas are built here.
}

void App::_batch_run() {}

void App::_batch_load() {}

void App::_save_text(const std::string&, const QString&) {}

}  // namespace tarvelin
