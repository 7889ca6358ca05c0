// meta: the metadata record of the databases named, as the Databases tab shows it: per slot
// what the file declares, its record layout (family), build date, IP versions, the fields it
// fills and, when another slot suits it better, the hint that says which.
#include <iostream>

#include "cli/cli.h"
#include "cli/commands.h"
#include "cli/diagnostics.h"
#include "common/json_text.h"

namespace tarvelin::cli {

int run_meta(const CommonOptions& common) {
    GeoIPEngine geo;
    if (const auto failure = open_databases(geo, common)) {
        report_error(*failure);
        return EXIT_FAILED;
    }
    std::cout << safe_json(geo.metadata()) << '\n' << std::flush;
    return EXIT_OK;
}

}  // namespace tarvelin::cli
