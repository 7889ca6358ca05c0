// meta: the metadata record of the databases named, as the Databases tab shows it: per slot
// what the file declares, its record layout (family), build date, IP versions, the fields it
// fills and, when another slot suits it better, the hint that says which.
#include <iostream>
#include <memory>

#include "cli/cli.h"
#include "cli/command.h"
#include "cli/commands.h"
#include "cli/diagnostics.h"
#include "common/json_text.h"

namespace tarvelin::cli {
namespace {

constexpr const char* META_DESCRIPTION = "The metadata record of the databases named";

constexpr const char* META_HELP_FOOTER =
    "Examples:\n"
    "  tarvelin-cli --city GeoLite2-City.mmdb --asn GeoLite2-ASN.mmdb meta\n"
    "\n"
    "Reads: the databases of --city, --country and --asn.";

// meta: the metadata record of the databases named.
int run_meta(const CommonOptions& common) {
    GeoIPEngine geo;
    if (const auto failure = open_databases(geo, common)) {
        report_error(*failure);
        return EXIT_FAILED;
    }
    std::cout << safe_json(geo.metadata()) << '\n' << std::flush;
    return EXIT_OK;
}

class MetaCommand final : public Command {
  public:
    MetaCommand() : Command("meta", META_DESCRIPTION, META_HELP_FOOTER) {}

    // The shared --city, --country and --asn say everything meta reads.
    void add_options(CLI::App& /*app*/) override {}

    int run(const CommonOptions& common) override { return run_meta(common); }
};

}  // namespace

std::unique_ptr<Command> make_meta_command() {
    return std::make_unique<MetaCommand>();
}

}  // namespace tarvelin::cli
