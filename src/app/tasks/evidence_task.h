// The Batch tab's tasks over what the last run keeps (export/evidence_runs.h): Export
// Evidence... writes the evidence folder on a worker, Compare with... reads a previous run and
// compares it with the last one on a worker (export/run_diff.h, the fast reader of the rows).
// A large run takes longer for either than the window may stand still.
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/window_context.h"
#include "export/evidence_runs.h"

namespace tarvelin {

// What Compare with... found, made on the worker for the Batch tab's view.
struct RunComparison {
    std::string shown;  // the previous run's file as the user chose it
    // Why the runs could not be compared ("cannot read ...", or the file and its first line
    // that is no row); empty when they were.
    std::string error;
    bool differ = false;
    std::vector<std::string> lines;              // each change's table line(s), without the LF
    std::map<std::string, std::string> changes;  // by address: appeared or changed, as shown
    std::size_t appeared = 0;
    std::size_t vanished = 0;
    std::size_t changed = 0;
    std::size_t cluster_changes = 0;
};

// Compares the previous run in `file` (a rows file or an IP CSV) with the rows of `evidence`.
// Any thread.
RunComparison compare_with_run(const std::string& file, std::string shown,
                               const BatchEvidence& evidence);

// Export Evidence... once the folder is chosen: sets the busy flag and writes the evidence into
// `folder` (shown as `shown`) on a worker; the start, the outcome and any failure are logged
// and told on the status line, the outcome also in a dialog. UI thread.
void start_evidence_export(WindowContext& context, std::shared_ptr<const BatchEvidence> evidence,
                           std::string folder, std::string shown);

// Compare with... once the file is chosen: sets the busy flag and compares on a worker; the
// result goes to the Batch tab's view (BatchView::show_comparison). UI thread.
void start_run_comparison(WindowContext& context, std::shared_ptr<const BatchEvidence> evidence,
                          std::string file, std::string shown);

}  // namespace tarvelin
