// AnalysisEngine: the interpretation layer. From a GeoIP details record and an RDAP summary
// record it derives exit flags and a confidence score that measures how well three country
// sources agree (analyze_ip), and it groups the rows of a batch by autonomous system
// (cluster_asn).
//   Failure: none. Records may be null, empty or hold values of unexpected kinds anywhere;
//     such values read as missing and the results hold empty texts or null instead.
//   Files: the constructor reads `tor_exit_nodes.txt` in the assets folder once; an absent or
//     unreadable file gives an empty exit list, silently. Nothing else touches a file.
//   Threads: immutable after construction; every operation may run on any thread at once.
//   Network: none.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "analysis_engine/analysis_result.h"
#include "analysis_engine/asn_cluster.h"
#include "common/program_paths.h"  // EXIT_LIST_FILE_NAME
#include "common/value_tree.h"
#include "geo/geo_fields.h"
#include "registry/registry_fields.h"

namespace tarvelin {

class AnalysisEngine {
  public:
    explicit AnalysisEngine(std::filesystem::path assets_dir);

    const std::filesystem::path assets_dir;
    const std::filesystem::path exit_list_path;  // assets_dir / "tor_exit_nodes.txt"
    // Canonical texts of the addresses in the exit list, read once by the constructor.
    const std::unordered_set<std::string> _exit_set;

    // Reads the exit list at exit_list_path: one address per line, blank lines and lines
    // starting with "#" skipped, every line that is not an address as it stands (no brackets,
    // ports or comments removed) skipped. Any failure gives the empty set.
    std::unordered_set<std::string> _load_exit_set() const;

    // Null gives the empty text; any other value its text form, lower-cased (full Unicode).
    static std::string _safe_lower(const ValueTree& x);

    // The GeoIP country: `city` → `country_iso` when the record has a `city` entry (whatever
    // its value), else `country` → `country_iso`; trimmed and upper-cased; possibly empty.
    static std::string _get_geo_country(const ValueTree& geo);
    // `query` → `asn_country_code`, trimmed and upper-cased; possibly empty.
    static std::string _get_asn_country(const ValueTree& rdap_summary);
    // The first non-empty `country` of the `nets`, trimmed and upper-cased; possibly empty.
    static std::string _get_rir_country(const ValueTree& rdap_summary);
    // `query` → `asn` as an integer, or read from decimal text; nullopt otherwise.
    static std::optional<std::int64_t> _get_asn(const ValueTree& rdap_summary);
    // The one AS number every output uses: the registry's (above), else the GeoIP `asn` →
    // `asn` (which ends the search even when absent), else the City traits' number; the same
    // order as _get_asn_org, so a number and its organisation come from one source.
    static std::optional<std::int64_t> _get_asn(const ValueTree& geo,
                                                const ValueTree& rdap_summary);
    // The same two rules over the fields of the records (the views point into `geo` and
    // `registry`).
    static std::optional<std::int64_t> _asn_of(const GeoFields& geo,
                                               const RegistryFields& registry);
    static std::string_view _asn_org_of(const GeoFields& geo, const RegistryFields& registry);
    // An AS number value: an integer, or read from decimal text; nullopt otherwise.
    static std::optional<std::int64_t> _as_number_of(const ValueTree* asn);
    // The registry's AS description, else the GeoIP `asn` → `org` (which ends the search even
    // when empty), else the City traits' organisation; possibly empty. Never changed in case.
    static std::string _get_asn_org(const ValueTree& geo, const ValueTree& rdap_summary);
    // True when a hosting keyword occurs in the lower-cased organisation.
    static bool _is_hosting(std::string_view asn_org);
    static bool _is_hosting(const ValueTree& asn_org);  // null is false
    static bool _is_hosting(const std::string& asn_org) {
        return _is_hosting(std::string_view(asn_org));
    }
    static bool _is_hosting(const char* asn_org) { return _is_hosting(std::string_view(asn_org)); }

    // The analysis of one address. `ip` is expected as canonical text; when it is no address
    // it is used unchanged and never matches the exit list.
    AnalysisResult analyze_ip(std::string_view ip, const ValueTree& geo,
                              const ValueTree& rdap_summary) const;
    // The same analysis from the fields of the two records (geo_fields, registry_fields):
    // the one implementation, which analyze_ip reads its records into. With IpText::Canonical
    // `ip` is known to be an address's canonical text (as every list of a batch holds it) and
    // is not parsed again.
    enum class IpText { AsGiven, Canonical };
    AnalysisResult analyze(std::string_view ip, const GeoFields& geo,
                           const RegistryFields& registry, IpText text = IpText::AsGiven) const;

    // The rows grouped by cluster key, sorted by ip_count and then distinct_geo_countries,
    // both descending; ties keep the order in which their keys first appeared.
    std::vector<AsnCluster> cluster_asn(const std::vector<BatchRow>& rows) const;
};

}  // namespace tarvelin
