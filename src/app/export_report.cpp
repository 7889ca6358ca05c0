// Export Report and Open Reports Folder.
#include "app/app.h"

namespace tarvelin {

void App::export_report() {}

void App::_open_reports() {}

}  // namespace tarvelin
