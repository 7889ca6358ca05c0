// The options every subcommand shares, and the engines made from them: the GeoIP databases
// named by --city/--country/--asn, the analysis engine on the exit list folder (--assets, by
// default the window's: `assets` beside the program, or when installed the user's data folder
// then the package's shared data, see program_paths.h) and the registry engine (none with
// --no-rdap; the test-only endpoints of --rdap-test-endpoints when given). Failure: a one-line
// text; nothing is opened half way without the caller knowing. Reads the named files only; no
// network.
#pragma once

#include <chrono>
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
    // The registry cache: its location (a path or a postgresql:// URL; empty: TARVELIN_CACHE,
    // else the user's cache folder), none at all, ask again anyway, the maximum age.
    std::string cache;
    bool no_cache = false;
    bool refresh = false;
    std::string max_age;  // "30m", "12h", "7d"; empty: 24 hours
    // Not options: the program's words as it was started (kept in an evidence folder), and
    // whether the registry answers keep their bytes for one.
    std::vector<std::string> command_line;
    bool keep_answer_bodies = false;
};

// The registry cache's location as the options, then TARVELIN_CACHE, then the default say.
std::string cache_location(const CommonOptions& options);

// The maximum age of --max-age, or the default; nullopt (after reporting why) when the text is
// not an age.
std::optional<std::chrono::seconds> cache_max_age(const CommonOptions& options);

// The registry cache the options ask for: none with --no-cache (or --no-rdap); a cache that
// cannot be opened is one warning on standard error and none.
CacheUse open_cache_use(const CommonOptions& options);
// The same cache for reading alone, also with --no-rdap: none only with --no-cache.
CacheUse open_cache_reader(const CommonOptions& options);

// The warning of a cache that went wrong during the run, once, on standard error.
void report_cache_trouble(const CacheUse& cache);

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
// The same after the databases: the exit list, then the registry (which may tell a warning).
std::optional<std::string> open_engines_after_databases(Engines& engines,
                                                        const CommonOptions& options);

// What an output asks of the databases: the location fields (City or Country database) and
// the AS fields (ASN database, or the registries).
struct DatabaseNeeds {
    bool location = true;
    bool as = true;
};

// Warns on standard error, once each, about a slot the output needs that is empty, and about a
// file that suits another slot than the one it was given for; the run goes on.
void warn_about_databases(GeoIPEngine& geo, const CommonOptions& options, DatabaseNeeds needs);

}  // namespace tarvelin::cli
