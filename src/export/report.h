// The report of the last single-address lookups: the report record, its JSON text and its
// plain-text form, the file names, and writing both files into the reports folder.
// Pure functions apart from write_report_files, which touches only the two named files.
// Thread-safe.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/value_tree.h"
#include "registry/rdap/http_attempt.h"
#include "registry/registry_failure.h"

namespace tarvelin {

// What the window holds after its lookups; every field may be empty.
struct LastResults {
    ValueTree geo = ValueTree::object();
    ValueTree who_summary = ValueTree::object();
    ValueTree who_raw = ValueTree::object();
    // How the registry lookup went: why it failed (None when it answered or was not asked)
    // and every HTTP exchange it made, in order.
    RegistryFailure who_failure = RegistryFailure::None;
    std::vector<rdap::HttpAttempt> who_attempts;
    std::string system_whois;
    ValueTree analysis = ValueTree::object();
    // Where the registry answer and the system whois came from (registry_source_value and
    // whois_source_value of export/sources.h); null when not asked.
    ValueTree who_source = nullptr;
    ValueTree whois_source = nullptr;
    // Where the answers came from (export/sources.h); null: the record has no `sources`.
    ValueTree sources = nullptr;
};

// The record {app, timestamp, ip, geoip, rdap_summary, rdap_raw, system_whois, analysis},
// then `sources` when the results carry them.
// `entry_text` is the address entry as typed; it is trimmed and normalised here, never validated.
ValueTree build_report_record(std::string_view entry_text, const std::string& timestamp,
                              const LastResults& last);

// The plain-text report, ending in one line feed.
std::string _human_report(const ValueTree& report);

// "report_{ip}_{stamp}" with ':', '/' and '\' in the address turned into '_'.
std::string report_base_name(std::string_view ip, std::string_view stamp);

struct ReportFiles {
    std::vector<std::string> written;  // file names (without folder) written, JSON first
    std::optional<std::string> error;  // the first failure; files written before it stay
};

// Writes "{base}.json" then "{base}.txt" into `reports_dir`, each whole or not at all.
ReportFiles write_report_files(const std::string& reports_dir, const std::string& base,
                               const ValueTree& report);

}  // namespace tarvelin
