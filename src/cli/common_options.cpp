/*
 * Turns the shared command-line options into ready engines and reports what went wrong as one line
 * of text. open_engines runs the steps in a fixed order and stops at the first failure: databases,
 * then the analysis engine, then the registry engine with its cache. A returned text, or the error
 * of a setup struct, is a failure that the caller must report; cache trouble and ill-suited
 * databases are only warned about on standard error, and the run goes on.
 */
#include "cli/common_options.h"

#include <cstdlib>
#include <system_error>

#include "cli/diagnostics.h"
#include "cli/test_endpoints.h"
#include "common/program_paths.h"
#include "common/utf8.h"

namespace tarvelin::cli {
namespace {

// An empty path means the slot was not asked for, which is no failure.
std::optional<std::string> check_named(const char* slot, const std::string& path) {
    if (path.empty()) return std::nullopt;
    std::error_code ec;
    if (std::filesystem::exists(path, ec)) return std::nullopt;
    // A plain absence leaves ec clear, so its text is made here; ec is set only when the check
    // itself failed, for instance on a folder that may not be searched.
    const std::string why =
        ec ? ec.message() : std::make_error_code(std::errc::no_such_file_or_directory).message();
    return std::string("Cannot open the ") + slot + " database " + decode_utf8_lossy(path) + ": " +
           why;
}

}  // namespace

std::string cache_location(const CommonOptions& options) {
    if (!options.cache.empty()) return options.cache;
    // A variable that is set but empty counts as unset; make_registry applies the same test, and
    // the two must agree.
    if (const char* env = std::getenv("TARVELIN_CACHE"); env != nullptr && env[0] != '\0') {
        return env;
    }
    return default_cache_location();
}

std::optional<std::chrono::seconds> cache_max_age(const CommonOptions& options) {
    if (options.max_age.empty()) return CacheUse{}.max_age;
    const auto age = parse_cache_age(options.max_age);
    if (!age) {
        report_error("--max-age " + options.max_age +
                     ": expected a number and a unit: 90s, 30m, 12h or 7d");
    }
    return age;
}

CacheUse open_cache_use(const CommonOptions& options) {
    if (options.no_rdap) return {};
    return open_cache_reader(options);
}

// Ignores no_rdap on purpose: enrich sets that flag in its own copy of the options, then calls
// this with the originals to answer from the cache without live lookups.
CacheUse open_cache_reader(const CommonOptions& options) {
    CacheUse use;
    if (options.no_cache) return use;
    use.refresh = options.refresh;
    // An age that does not parse leaves the default in place without a message; make_registry has
    // refused such a text before it gets here.
    if (const auto age = parse_cache_age(options.max_age)) use.max_age = *age;
    OpenedCache opened = open_registry_cache(cache_location(options));
    if (!opened.warning.empty()) report_error("warning: " + opened.warning);
    use.store = std::move(opened.store);
    return use;
}

// Call it after the lookups are done, as enrich does once its pool has finished; trouble that
// comes later would go untold.
void report_cache_trouble(const CacheUse& cache) {
    if (cache.store && cache.store->broken()) report_error("warning: " + cache.store->warning());
}

std::optional<std::string> open_databases(GeoIPEngine& geo, const CommonOptions& options) {
    // All the named files are checked before set_paths, so a missing one leaves the engine
    // untouched.
    for (const auto& [slot, path] :
         {std::pair{"City", &options.city}, std::pair{"Country", &options.country},
          std::pair{"ASN", &options.asn}}) {
        if (auto missing = check_named(slot, *path)) return missing;
    }
    if (options.city.empty() && options.country.empty() && options.asn.empty()) {
        return std::nullopt;
    }
    return geo.set_paths(options.city, options.country, options.asn);
}

AnalysisSetup make_analysis(const CommonOptions& options) {
    AnalysisSetup out;
    std::filesystem::path folder = options.assets;
    if (options.assets.empty()) {
        folder = program_folders().assets;
    } else {
        // With an error code, a folder that cannot be examined counts as none instead of throwing.
        // The default folder skips this check.
        std::error_code ec;
        if (!std::filesystem::is_directory(folder, ec)) {
            out.error = "--assets " + decode_utf8_lossy(options.assets) + ": not a folder";
            return out;
        }
    }
    out.engine = std::make_unique<AnalysisEngine>(folder);
    return out;
}

RegistryOptions with_timeout(RegistryOptions registry, const CommonOptions& options) {
    // At 0 the limits that came in stay, so those of the test endpoints' options survive; 30 sets
    // both to 30 seconds.
    if (options.timeout > 0) {
        registry.deadline = std::chrono::seconds(options.timeout);
        registry.whois_timeout = options.timeout;
    }
    registry.keep_answer_bodies = options.keep_answer_bodies;
    return registry;
}

RegistrySetup make_registry(const CommonOptions& options) {
    RegistrySetup out;
    // Success with a null engine: callers must test ok, not the engine. The age and the test
    // endpoints are not looked at in this case.
    if (options.no_rdap) {
        out.ok = true;
        return out;
    }
    if (!options.max_age.empty() && !parse_cache_age(options.max_age)) {
        out.error =
            "--max-age " + options.max_age + ": expected a number and a unit: 90s, 30m, 12h or 7d";
        return out;
    }
    if (options.test_endpoints.empty()) {
        out.engine =
            std::make_unique<WhoisEngine>(with_timeout({}, options), open_cache_use(options));
        out.ok = true;
        return out;
    }
    EndpointsResult endpoints = read_test_endpoints(options.test_endpoints);
    if (!endpoints.ok) {
        out.error = endpoints.error;
        return out;
    }
    report_error("registry endpoints for tests from " + options.test_endpoints +
                 " (not for production use)");
    // Answers of test endpoints never mix with the real registries' in the user's cache: only
    // a cache named with --cache or TARVELIN_CACHE is used with them.
    const char* env = std::getenv("TARVELIN_CACHE");
    const bool named = !options.cache.empty() || (env != nullptr && env[0] != '\0');
    out.engine = std::make_unique<WhoisEngine>(with_timeout(std::move(endpoints.options), options),
                                               named ? open_cache_use(options) : CacheUse{});
    out.ok = true;
    return out;
}

std::optional<std::string> open_engines(Engines& engines, const CommonOptions& options) {
    if (auto failure = open_databases(engines.geo, options)) return failure;
    return open_engines_after_databases(engines, options);
}

std::optional<std::string> open_engines_after_databases(Engines& engines,
                                                        const CommonOptions& options) {
    engines.analysis = make_analysis(options);
    if (!engines.analysis.engine) return engines.analysis.error;
    engines.registry = make_registry(options);
    if (!engines.registry.ok) return engines.registry.error;
    return std::nullopt;
}

void warn_about_databases(GeoIPEngine& geo, const CommonOptions& options, DatabaseNeeds needs) {
    const ValueTree metadata = geo.metadata();
    const struct {
        const char* key;
        const char* option;
        const std::string* path;
    } slots[] = {{"City", "--city", &options.city},
                 {"Country", "--country", &options.country},
                 {"ASN", "--asn", &options.asn}};
    for (const auto& slot : slots) {
        const ValueTree& entry = metadata.value(slot.key, ValueTree());
        // A slot without metadata yields the default value, which is no object, and is passed
        // over.
        if (!entry.is_object()) continue;
        const auto hint = entry.find("hint");
        if (hint != entry.end() && hint->is_string()) {
            report_error(std::string("warning: ") + slot.option + " " +
                         decode_utf8_lossy(*slot.path) + " is " + hint->get<std::string>());
        }
    }
    // Either database is enough for the location fields.
    if (needs.location && !metadata.contains("City") && !metadata.contains("Country")) {
        report_error(
            "warning: no City or Country database (--city, --country): the location fields "
            "stay empty");
    }
    // With the registry on, a missing ASN database is no cause for a warning, since the registries
    // can supply the AS fields.
    if (needs.as && options.no_rdap && !metadata.contains("ASN")) {
        report_error(
            "warning: no ASN database (--asn) and no registry (--no-rdap): the AS "
            "fields stay empty");
    }
}

}  // namespace tarvelin::cli
