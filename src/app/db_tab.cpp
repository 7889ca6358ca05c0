// The Databases tab: database paths, Reload and the metadata pane.
#include "app/app.h"

namespace tarvelin {

void App::_build_tab_db() {
    // The page stays empty until the database rows are built here.
}

void App::_pick_mmdb(TextVar&) {}

void App::_reload_dbs() {}

void App::_refresh_db_meta() {}

}  // namespace tarvelin
