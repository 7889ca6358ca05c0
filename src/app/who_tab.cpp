// The CIDR / RDAP / WHOIS tab and the registry step.
#include "app/app.h"

namespace tarvelin {

void App::_build_tab_who() {
    // The page stays empty until the registry table and text are built here.
}

void App::_whois_worker(const TaskContext&, const std::string&) {
    // No lookup yet: the step ends at once and the task goes on with its next step.
}

void App::_clear_who() {}

}  // namespace tarvelin
