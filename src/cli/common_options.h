// The options every subcommand shares, and the engines made from them: the GeoIP databases
// named by --city/--country/--asn, the analysis engine on the exit list folder (--assets, by
// default the window's: `assets` beside the program, or when installed the user's data folder
// then the package's shared data, see program_paths.h) and the registry engine (none with
// --no-rdap; the test-only endpoints of --rdap-test-endpoints when given). Failure: a one-line
// text; nothing is opened half way without the caller knowing. Reads the named files only; no
// network.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "analysis_engine/analysis_engine.h"
#include "geo/geoip_engine.h"
#include "registry/whois_engine.h"

namespace tarvelin::cli {

struct CommonOptions {
    std::string city;
    std::string country;
    std::string asn;
    std::string assets;  // empty: the folder rule of program_paths.h
    bool no_rdap = false;
    int timeout = 0;  // seconds for the registry step and the system whois; 0: the default
    std::string test_endpoints;  // empty: the production endpoints
    // Not options: the program's words as it was started (kept in an evidence folder), and
    // whether the registry answers keep their bytes for one.
    std::vector<std::string> command_line;
    bool keep_answer_bodies = false;
};

// Opens the databases that the options name. A named file that does not exist is a failure
// here (the engine would skip it without a word); so is one the engine cannot open.
std::optional<std::string> open_databases(GeoIPEngine& geo, const CommonOptions& options);

struct AnalysisSetup {
    std::unique_ptr<AnalysisEngine> engine;
    std::string error;
};

// The analysis engine on the exit list folder; a folder given with --assets must exist.
AnalysisSetup make_analysis(const CommonOptions& options);

struct RegistrySetup {
    std::unique_ptr<WhoisEngine> engine;  // null with --no-rdap
    std::string error;
    bool ok = false;
};

RegistrySetup make_registry(const CommonOptions& options);

// The registry options with the time limit of --timeout, when given.
RegistryOptions with_timeout(RegistryOptions registry, const CommonOptions& options);

// The three engines a lookup needs, opened in this order: databases, exit list, registry.
struct Engines {
    GeoIPEngine geo;
    AnalysisSetup analysis;
    RegistrySetup registry;
};

// Opens every engine of `engines`; nullopt on success, else the first failure's text.
std::optional<std::string> open_engines(Engines& engines, const CommonOptions& options);

}  // namespace tarvelin::cli
