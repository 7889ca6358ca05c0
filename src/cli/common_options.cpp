#include "cli/common_options.h"

#include <system_error>

#include "cli/diagnostics.h"
#include "cli/test_endpoints.h"
#include "common/program_paths.h"
#include "common/utf8.h"

namespace tarvelin::cli {
namespace {

std::optional<std::string> check_named(const char* slot, const std::string& path) {
    if (path.empty()) return std::nullopt;
    std::error_code ec;
    if (std::filesystem::exists(path, ec)) return std::nullopt;
    const std::string why =
        ec ? ec.message() : std::make_error_code(std::errc::no_such_file_or_directory).message();
    return std::string("Cannot open the ") + slot + " database " + decode_utf8_lossy(path) + ": " +
           why;
}

}  // namespace

std::optional<std::string> open_databases(GeoIPEngine& geo, const CommonOptions& options) {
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
    if (options.timeout > 0) {
        registry.deadline = std::chrono::seconds(options.timeout);
        registry.whois_timeout = options.timeout;
    }
    registry.keep_answer_bodies = options.keep_answer_bodies;
    return registry;
}

RegistrySetup make_registry(const CommonOptions& options) {
    RegistrySetup out;
    if (options.no_rdap) {
        out.ok = true;
        return out;
    }
    if (options.test_endpoints.empty()) {
        out.engine = std::make_unique<WhoisEngine>(with_timeout({}, options));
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
    out.engine = std::make_unique<WhoisEngine>(with_timeout(std::move(endpoints.options), options));
    out.ok = true;
    return out;
}

std::optional<std::string> open_engines(Engines& engines, const CommonOptions& options) {
    if (auto failure = open_databases(engines.geo, options)) return failure;
    engines.analysis = make_analysis(options);
    if (!engines.analysis.engine) return engines.analysis.error;
    engines.registry = make_registry(options);
    if (!engines.registry.ok) return engines.registry.error;
    return std::nullopt;
}

}  // namespace tarvelin::cli
