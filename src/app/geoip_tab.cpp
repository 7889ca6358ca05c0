// The GeoIP tab and the GeoIP step.
#include "app/app.h"

namespace tarvelin {

void App::_build_tab_geo() {
    // The page stays empty until the GeoIP table is built here.
}

void App::_geoip_worker(const TaskContext&, const std::string&) {
    // No lookup yet: the step ends at once and the task goes on with its next step.
}

}  // namespace tarvelin
