/*
 * Writes the last batch run's evidence into a folder, and compares that run with the text of an
 * older one, both on a task's worker. The UI thread sets the busy flag and starts the task; the
 * worker does the file work and posts one outcome back, the export's to the window context and the
 * comparison's to the Batch tab's view. The evidence is shared and const, so a worker's copy of
 * the pointer keeps it alive until the work ends. Standard exceptions become error texts, so these
 * failures are posted too.
 */
#include "app/tasks/evidence_task.h"

#include <QString>
#include <exception>
#include <utility>

#include "app/tasks/batch_task.h"
#include "common/app_info.h"
#include "common/text_file.h"
#include "export/evidence_folder.h"
#include "export/run_diff.h"

namespace tarvelin {
namespace {

// The evidence folder written, or why not.
std::optional<std::string> write_evidence(const std::string& folder,
                                          const BatchEvidence& evidence) {
    EvidenceFolder::Opened opened = EvidenceFolder::open(folder);
    // The error text must come back here: the caller takes nullopt as a finished export.
    if (!opened.folder) return opened.error;
    EvidenceRun run;
    run.program = APP_TITLE;
    run.invocation = "Export Evidence... (the last batch, " + std::to_string(evidence.ips.size()) +
                     " addresses)";
    run.command = "batch";
    return write_batch_evidence(*opened.folder, evidence, std::move(run));
}

}  // namespace

RunComparison compare_with_run(const std::string& file, std::string shown,
                               const BatchEvidence& evidence) {
    RunComparison out;
    out.shown = std::move(shown);
    const ReadResult old_run = read_text_file(file);
    if (!old_run.ok) {
        out.error = old_run.error;
        return out;
    }
    // The older text is the first side and this run's rows the second. Two appeared, one changed
    // and one vanished row with distinct keys give four lines but three entries in changes, as a
    // vanished one is only counted and listed.
    const RunTextsDiff diff =
        diff_run_texts(old_run.text, evidence.rows_jsonl, [&out](const RunChange& change) {
            std::string text = run_change_text(change);
            if (!text.empty() && text.back() == '\n') text.pop_back();
            switch (change.kind) {
                case RunChange::Kind::Appeared:
                    ++out.appeared;
                    // Copied, not moved, because the same text still goes into lines after the
                    // switch.
                    out.changes[change.key] = text;
                    break;
                case RunChange::Kind::Vanished:
                    ++out.vanished;
                    break;
                case RunChange::Kind::Changed:
                    ++out.changed;
                    out.changes[change.key] = text;
                    break;
                // Any kind not named above counts as a cluster change, so a new kind needs its own
                // case.
                default:
                    ++out.cluster_changes;
                    break;
            }
            out.lines.push_back(std::move(text));
        });
    if (!diff.error.empty()) {
        // The callback may have filled counts and lines before the error came, so a fresh result
        // drops them. The name moves over first, and the message is built from its new place.
        RunComparison failed;
        failed.shown = std::move(out.shown);
        failed.error = failed.shown + ": " + diff.error;
        return failed;
    }
    out.differ = diff.differ;
    return out;
}

void start_evidence_export(WindowContext& context, std::shared_ptr<const BatchEvidence> evidence,
                           std::string folder, std::string shown) {
    context.set_busy(true);
    context.start_task([evidence = std::move(evidence), folder = std::move(folder),
                        shown = std::move(shown)](const TaskContext& task) {
        task.set_status("Exporting evidence of the last batch into " + shown + "...", true);
        std::optional<std::string> error;
        try {
            error = write_evidence(folder, *evidence);
        } catch (const std::exception& e) {
            error = e.what();
        }
        // The posted closure takes its own copy of the name, as it may run after the worker's task
        // has ended.
        task.post_to_ui([error = std::move(error), shown](WindowContext& context) {
            if (error) {
                context.log("Evidence export failed: " + *error, "ERROR");
                context.set_status("Evidence export failed: " + *error);
                context.dialogs().error(context.dialog_parent(), QStringLiteral("Export failed"),
                                        QString::fromStdString(*error));
                return;
            }
            context.log("Evidence exported: " + shown);
            context.set_status("Evidence exported: " + shown);
            context.dialogs().info(
                context.dialog_parent(), QStringLiteral("Export successful"),
                QStringLiteral("Evidence saved in:\n\n") + QString::fromStdString(shown));
        });
    });
}

void start_run_comparison(WindowContext& context, std::shared_ptr<const BatchEvidence> evidence,
                          std::string file, std::string shown) {
    context.set_busy(true);
    context.start_task([evidence = std::move(evidence), file = std::move(file),
                        shown = std::move(shown)](const TaskContext& task) {
        task.set_status("Comparing with " + shown + "...", true);
        RunComparison comparison;
        try {
            // The name is passed as a copy because the handler below still needs it.
            comparison = compare_with_run(file, shown, *evidence);
        } catch (const std::exception& e) {
            comparison = RunComparison();
            comparison.shown = shown;
            comparison.error = shown + ": " + e.what();
        }
        task.views.batch.post([comparison = std::move(comparison)](BatchView& tab) mutable {
            tab.show_comparison(std::move(comparison));
        });
    });
}

}  // namespace tarvelin
