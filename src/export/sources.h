// Where the answers of a record came from: the `sources` member of the lookup record and the
// report, the "Sources" section of the text report, the registry status of a batch row, the
// window's status line after a registry step and the note on an old database.
//   databases: per open database its slot, file name and path, SHA-256, type, build date and
//     age in days;
//   registry: the registry asked, request and final URL, HTTP status, time fetched (UTC), live
//     or from the cache, and a status: answered, not found, special-purpose (never asked),
//     failed (with its kind and text), or not asked (the registry lookup was off);
//   system_whois: its status and time; exit_list: the file, its entries and its date.
// Pure functions apart from exit_list_source_value, which reads the exit list file's date.
// Thread-safe.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "analysis_engine/analysis_engine.h"
#include "common/value_tree.h"
#include "geo/geoip_engine.h"
#include "registry/bulk_lookup.h"
#include "registry/whois_engine.h"

namespace tarvelin {

// A database older than this many days is named with its age once per run.
inline constexpr int OLD_DATABASE_DAYS = 30;

// Whole days from the build to `now`; never negative.
std::int64_t database_age_days(std::int64_t build_epoch, std::time_t now);

// [{slot, file, path, sha256, type, build_date, age_days}, ...] in slot order.
ValueTree database_sources_value(const std::vector<DatabaseSource>& databases, std::time_t now);

// {file, path, entries, date}: date is the file's modification time in UTC, null when the
// file cannot be read (the exit list is then empty).
ValueTree exit_list_source_value(const AnalysisEngine& analysis);

// The status word of a registry answer: "answered", "not found", "special-purpose", "failed".
std::string registry_status(bool ok, RegistryFailure kind);

// One registry answer: {status, registry, request_url, final_url, http_status, fetched_at,
// from ("live" or "cache"), failure: {kind, text} or null}; `fetched_at` and the URLs are null
// where nothing was fetched.
ValueTree registry_source_value(bool ok, RegistryFailure kind, const std::string& error,
                                const AnswerOrigin& origin);
// {status: "not asked"}: the registry lookup was off for the run.
ValueTree registry_not_asked_value();

// The registries of a batch: {status: "asked", answers: "answers/", answer_bytes_kept, summary:
// the lines of bulk_summary_text}; each answer's own source is in the evidence's answers.
ValueTree batch_registry_source_value(const BulkSummary& summary, bool answer_bytes_kept);

// {status: "answered" | "failed" | "not asked", fetched_at, error}.
ValueTree whois_source_value(bool asked, bool ok, const std::string& fetched_at,
                             const std::string& error);

// {databases, registry, system_whois, exit_list}.
ValueTree sources_value(ValueTree databases, ValueTree registry, ValueTree system_whois,
                        ValueTree exit_list);

// The lines of the text report's "Sources" section (each ends in a line feed).
std::string sources_text(const ValueTree& sources);

// "the City database GeoLite2-City.mmdb is 45 days old (built 2026-11-02)" for each database
// older than OLD_DATABASE_DAYS in a `databases` value.
std::vector<std::string> old_database_notes(const ValueTree& databases);

// The window's status line after the registry step: "CIDR / RDAP / WHOIS complete." only
// when both answered; otherwise what failed, and a special-purpose address as never asked.
std::string registry_step_status(bool rdap_ok, RegistryFailure kind, bool whois_ok);

}  // namespace tarvelin
