// The Batch tab's tasks and the view they show through (the Batch tab): the batch run (every
// lookup and both CSV texts on a worker, the results handed over once each), the reading of a
// large list file on a thread of its own, and the saving of the map on a worker.
#pragma once

#include <QString>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/window_context.h"
#include "export/batch_run.h"
#include "export/batch_summary.h"
#include "export/evidence_runs.h"
#include "registry/bulk_lookup.h"

namespace tarvelin {

struct RunComparison;  // tasks/evidence_task.h

// A list file as read for Load IP List.
struct ListFile {
    bool ok = false;
    std::string error;
    std::shared_ptr<const std::string> text;
};

// What the batch tasks show. UI thread only.
class BatchView {
  public:
    // The two results of a run, each handed over once: the CSV text kept, its preview shown.
    virtual void show_ip_result(std::string csv, std::string preview) = 0;
    virtual void show_cluster_result(std::string csv, std::string preview) = 0;
    // What the run found, counted on the worker; `without_registry` rows lack their registry
    // data (registry lookups off, unasked after Stop, or failed).
    virtual void show_summary_result(std::shared_ptr<const BatchSummary> summary,
                                     std::size_t without_registry) = 0;
    // What Export Evidence... keeps of the run: the list, the registry answers, the CSVs, the
    // rows and the sources.
    virtual void show_evidence_result(std::shared_ptr<const BatchEvidence> evidence) = 0;
    // The end of a run, whatever happened in it.
    virtual void run_ended() = 0;
    // A list file read on its thread for the load numbered `read`.
    virtual void show_list(std::uint64_t read, const std::string& path, ListFile list) = 0;
    // What Compare with... found (tasks/evidence_task.h).
    virtual void show_comparison(RunComparison comparison) = 0;

  protected:
    ~BatchView() = default;
};

// A run of at most this many addresses keeps its registry answers' bytes for Export
// Evidence...; a longer one keeps their requests and sources only (the bytes would hold the
// memory of a long run).
inline constexpr std::size_t EVIDENCE_ANSWER_BYTES_ADDRESSES = 2000;

// Lists up to this size are read at the click (read_list_file); a larger one on a thread of
// its own (start_list_read).
inline constexpr std::uintmax_t READ_AT_ONCE_BYTES = std::uintmax_t{1} << 20;

// A list file's text as valid UTF-8 (UTF-16 after its byte-order mark; common/list_text.h) with
// its line breaks made LF, or why it could not be read or is no text. Any thread.
ListFile read_list_file(const std::string& path);

// Reads the list file `file` on a thread of its own (no busy flag: it is no task) and hands it
// to the Batch tab's view for the load numbered `read`, shown as `shown`. Throws
// std::system_error when the thread cannot start. UI thread.
void start_list_read(const WindowContext& context, std::uint64_t read, std::string file,
                     std::string shown);

// What the tab passes to a batch run besides the list: the registry settings of the run, the
// flag that Stop sets, and the one Stop sets when the run is to finish without the registries.
struct BatchRunSettings {
    BulkOptions registry;
    bool registry_lookups = true;  // off: GeoIP and analysis only, no registry is asked
    std::shared_ptr<std::atomic<bool>> stop;
    std::shared_ptr<std::atomic<bool>> finish_without_registries;
    // A list this long builds the decoded view of the databases when the cache has none; a
    // view in the cache serves every list (export/batch_run.h, open_batch_view).
    std::size_t view_build_addresses = BATCH_VIEW_BUILD_ADDRESSES;
};

// The status line while the decoded view of the databases is built for a long list:
// "Decoding the databases for a long list: 120000 of 540000".
std::string view_build_progress_text(std::size_t done, std::size_t total);

// The status line while the registries are asked, for a list of `listed` addresses: "Batch run
// (200 IPs)... 35/180 unique; arin 20/100 (3.0/s, ETA 27 s), ripencc 15/80 (2.9/s, ETA 22 s)",
// or "...; asking the origin AS service for 180 addresses" before, and ", waiting for lacnic
// (42 s)" while a registry pauses the run. `seconds` is the time since the registries were
// first asked (the pace's base).
std::string batch_progress_text(std::size_t listed, const BulkProgress& progress, double seconds);

// Run Batch once the tab has decided to run `source`: a list up to a megabyte is trimmed and
// parsed here (its skipped lines logged; empty, or without an address, nothing starts and
// false comes back, the latter after "No valid IPs"); then the busy flag is set and the run
// starts on a worker, which first parses a larger list the same way. The run's results go to
// the Batch tab's view, and it ends with run_ended. UI thread.
bool start_batch_run(WindowContext& context, std::shared_ptr<const std::string> source,
                     BatchRunSettings settings);

// Save Map once the path is chosen: sets the busy flag and draws and encodes the map on a
// worker with `save` (a copy of what the map shows); the outcome is logged and told in a
// dialog. UI thread.
void start_map_save(WindowContext& context,
                    std::function<std::optional<QString>(const QString& path)> save, QString path);

}  // namespace tarvelin
