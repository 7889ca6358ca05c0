#include "app/tasks/batch_task.h"

#include <chrono>
#include <cmath>
#include <ctime>
#include <exception>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "common/list_text.h"
#include "common/text_file.h"
#include "common/timestamps.h"
#include "common/utf8.h"
#include "export/batch_csv.h"
#include "export/batch_list.h"
#include "export/batch_run.h"
#include "export/sources.h"

namespace tarvelin {
namespace {

// Each preview area shows at most this many characters of its CSV text.
constexpr std::size_t PREVIEW_CHARS = 250000;
// Lists longer than this are parsed on the batch's worker.
constexpr std::size_t LIST_PARSED_AT_ONCE = std::size_t{1} << 20;

// The preview of a CSV text, cut on the worker so that the UI thread only shows it.
std::string preview_of(const std::string& csv) {
    return truncate_code_points(csv, PREVIEW_CHARS);
}

// "Batch input: skipped 3 lines without a valid IP: "foo", "10.0.0.300", "x y"", each line
// cut to SHOWN_SKIPPED_CHARS characters.
std::string skipped_lines_message(const BatchList& list) {
    constexpr std::size_t SHOWN_SKIPPED_CHARS = 60;
    std::string message = "Batch input: skipped " + std::to_string(list.skipped) +
                          (list.skipped == 1 ? " line" : " lines") + " without a valid IP: ";
    for (std::size_t i = 0; i < list.first_skipped.size(); ++i) {
        const std::string& line = list.first_skipped[i];
        std::string shown = truncate_code_points(line, SHOWN_SKIPPED_CHARS);
        if (shown.size() < line.size()) shown += "...";
        message += (i == 0 ? "\"" : ", \"") + shown + "\"";
    }
    if (list.skipped > list.first_skipped.size()) message += ", ...";
    return message;
}

// The batch task's worker: every lookup and both CSV texts on this thread; the kept texts,
// the previews, the log and the status line through the UI thread, each preview once.
void batch_worker(const TaskContext& task, const std::vector<std::string>& ips,
                  const std::vector<KnownIpv4>& known_ipv4, const std::string& list,
                  const BatchRunSettings& settings) {
    const UiTarget<BatchView>& view = task.views.batch;
    const std::string n = std::to_string(ips.size());
    try {
        task.set_status("Batch run (" + n + " IPs)...", true);
        task.log("Batch run start: " + n + " IPs");
        auto evidence = std::make_shared<BatchEvidence>();
        evidence->started_at = now_utc_iso();
        // The databases' digests are taken here, off the UI thread (once per file).
        const ValueTree databases =
            database_sources_value(task.geo->database_sources(), std::time(nullptr));

        // The rows are kept for the evidence's rows file.
        BatchAccumulator acc(*task.analysis, BatchAccumulator::Rows::Keep);
        BatchRegistryRun registry;
        registry.answers = &evidence->answers;
        registry.keep_answer_bodies = ips.size() <= EVIDENCE_ANSWER_BYTES_ADDRESSES;
        registry.options = settings.registry;
        registry.stop = settings.stop.get();
        registry.keep_unasked = settings.finish_without_registries.get();
        const WhoisEngine* who = settings.registry_lookups ? task.who.get() : nullptr;
        if (!settings.registry_lookups)
            task.log("Registry lookups off: the rows carry GeoIP and analysis only.");
        BulkSummary registry_summary;
        registry.summary = &registry_summary;
        // Progress reaches the status line at most every 100 ms, and always when a registry
        // starts or stops pausing the run.
        auto last_post = std::chrono::steady_clock::now() - std::chrono::seconds(1);
        std::optional<std::chrono::steady_clock::time_point> asking_since;
        std::string last_waiting;
        registry.progress = [&](const BulkProgress& p) {
            const auto now = std::chrono::steady_clock::now();
            // The pace counts from the first registry's queue, not from the local answers.
            if (p.phase == BulkProgress::Phase::Registries && !p.registries.empty() &&
                !asking_since) {
                asking_since = now;
            }
            if (now - last_post < std::chrono::milliseconds(100) && p.waiting_for == last_waiting &&
                p.done != p.total && p.phase == BulkProgress::Phase::Registries) {
                return;
            }
            last_post = now;
            last_waiting = p.waiting_for;
            const double seconds =
                asking_since ? std::chrono::duration<double>(now - *asking_since).count() : 0.0;
            task.set_status(batch_progress_text(ips.size(), p, seconds), true);
        };
        // A long list goes through the decoded view of the databases, as the command line's
        // batch does: a view in the cache always, a build (on every core, told in the status
        // line at most every 100 ms) only for a long list. Single lookups keep the tree walk.
        auto last_told = std::chrono::steady_clock::now() - std::chrono::seconds(1);
        const std::shared_ptr<const GeoDecodedView> geo_view = open_batch_view(
            *task.geo, ips.size(),
            [&](std::size_t done, std::size_t total) {
                const auto now = std::chrono::steady_clock::now();
                if (now - last_told < std::chrono::milliseconds(100) && done != total) return;
                last_told = now;
                task.set_status(view_build_progress_text(done, total), true);
            },
            settings.view_build_addresses);
        bool built = false;
        for (const GeoViewSource& source :
             geo_view ? geo_view->sources() : std::vector<GeoViewSource>{}) {
            if (source.from_cache) continue;
            built = true;
            task.log("Decoded the " + source.slot + " database for a long list" +
                     (source.written ? std::string(" (kept in the cache for the next runs).")
                                     : " (not kept in the cache: " + source.note + ")."));
        }
        if (built) task.set_status("Batch run (" + n + " IPs)...", true);
        std::size_t incomplete = run_batch_lookups(
            ips, BatchSources{*task.geo, who, *task.analysis, geo_view.get(), 1, &known_ipv4}, acc,
            {}, registry);
        if (who == nullptr) incomplete = ips.size();
        // The registry lines, when a registry was asked or a row lacks its data.
        if (who != nullptr && (!registry_summary.registries.empty() || incomplete != 0)) {
            std::istringstream lines(bulk_summary_text(registry_summary));
            for (std::string line; std::getline(lines, line);) task.log("Registry " + line);
            if (incomplete != 0) {
                task.log(std::to_string(incomplete) + " of " + n +
                             " rows lack their registry data (see the registry lines above)",
                         "WARN");
            }
        }
        // Without the registries nothing is left for Stop: every row is made.
        const bool stopped = who != nullptr && settings.stop && settings.stop->load();

        evidence->list = list;
        evidence->ips = ips;
        evidence->ip_csv = acc.ip_csv();
        evidence->rows_jsonl = acc.rows_jsonl();
        evidence->sources = sources_value(
            databases,
            task.who ? batch_registry_source_value(registry_summary,
                                                   registry.keep_answer_bodies.value_or(false))
                     : registry_not_asked_value(),
            whois_source_value(false, false, "", ""), exit_list_source_value(*task.analysis));

        std::string ip_csv = acc.take_ip_csv();
        std::string ip_preview = preview_of(ip_csv);
        view.post(
            [csv = std::move(ip_csv), preview = std::move(ip_preview)](BatchView& tab) mutable {
                tab.show_ip_result(std::move(csv), std::move(preview));
            });

        const std::vector<AsnCluster> clusters = acc.clusters();
        std::string clusters_csv = cluster_csv(clusters);
        evidence->clusters_csv = clusters_csv;
        evidence->finished_at = now_utc_iso();
        // Handed over before the results, so that a new run's table carries no old marks.
        view.post([evidence = std::shared_ptr<const BatchEvidence>(std::move(evidence))](
                      BatchView& tab) mutable { tab.show_evidence_result(std::move(evidence)); });
        std::string clusters_preview = preview_of(clusters_csv);
        view.post([csv = std::move(clusters_csv),
                   preview = std::move(clusters_preview)](BatchView& tab) mutable {
            tab.show_cluster_result(std::move(csv), std::move(preview));
        });

        // The summary and the map's layers are counted here, off the UI thread.
        auto summary = std::make_shared<const BatchSummary>(acc.summary(clusters));
        view.post([summary = std::move(summary), incomplete](BatchView& tab) mutable {
            tab.show_summary_result(std::move(summary), incomplete);
        });

        const bool finished_without = stopped && settings.finish_without_registries &&
                                      settings.finish_without_registries->load();
        if (finished_without) {
            task.log(
                "Batch run finished without the registries: every address has its GeoIP "
                "and analysis row; " +
                    std::to_string(incomplete) + " of " + n + " lack registry data.",
                "WARN");
            task.set_status("Batch run finished without the registries (" +
                                std::to_string(incomplete) + " of " + n +
                                " rows lack registry data).",
                            false);
        } else if (stopped) {
            task.log("Batch run stopped: the CSVs hold the rows finished before Stop.", "WARN");
            task.set_status("Batch run stopped.", false);
        } else {
            task.log("Batch run complete.");
            task.set_status("Batch run complete.", false);
        }
    } catch (const std::exception& e) {
        task.log(std::string("Batch run failed: ") + e.what(), "ERROR");
        task.set_status("Batch run failed.", false);
    } catch (...) {
        task.log("Batch run failed: unknown failure", "ERROR");
        task.set_status("Batch run failed.", false);
    }
}

void say_no_valid_ips(WindowContext& context) {
    context.dialogs().info(context.dialog_parent(), QStringLiteral("No valid IPs"),
                           QStringLiteral("No valid IPs found in input."));
}

void say_no_valid_ips(const TaskContext& task) {
    task.post_to_ui([](WindowContext& context) { say_no_valid_ips(context); });
}

// The addresses of a batch list, its skipped lines logged; nullopt, with nothing to run, when
// the list is empty or holds no address (then "No valid IPs" is said). `where` is the window
// context or a task's, whichever thread parses.
template <typename Where>
std::optional<BatchList> batch_addresses(const std::string& source, Where& where) {
    const std::string text = trim_unicode(source);
    if (text.empty()) return std::nullopt;
    BatchList list = read_batch_list(text);
    if (list.skipped > 0) where.log(skipped_lines_message(list), "WARN");
    if (list.ips.empty()) {
        say_no_valid_ips(where);
        return std::nullopt;
    }
    return list;
}

}  // namespace

std::string view_build_progress_text(std::size_t done, std::size_t total) {
    return "Decoding the databases for a long list: " + std::to_string(done) + " of " +
           std::to_string(total);
}

std::string batch_progress_text(std::size_t listed, const BulkProgress& p, double seconds) {
    std::string text = "Batch run (" + std::to_string(listed) + " IPs)... " +
                       std::to_string(p.done) + "/" + std::to_string(p.total) + " unique";
    if (p.phase == BulkProgress::Phase::Origins) {
        text += "; asking the origin AS service for " + std::to_string(p.origin_addresses) +
                " addresses";
        return text;
    }
    const auto one_decimal = [](double value) {
        const long tenths = std::lround(value * 10);
        return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10);
    };
    std::string registries;
    for (const auto& [name, count] : p.registries) {
        if (count.total == 0) continue;
        registries += (registries.empty() ? "; " : ", ") + name + " " + std::to_string(count.done) +
                      "/" + std::to_string(count.total);
        if (count.done == count.total) continue;
        // The pace shows once there is one to tell: half a second and an answer in.
        if (count.done == 0 || seconds < 0.5) {
            registries += " (starting)";
            continue;
        }
        const double pace = static_cast<double>(count.done) / seconds;
        const auto eta = static_cast<long>(std::ceil((count.total - count.done) / pace));
        registries +=
            " (" + one_decimal(pace) + "/s, ETA " +
            (eta >= 120 ? std::to_string((eta + 59) / 60) + " min" : std::to_string(eta) + " s") +
            ")";
    }
    text += registries;
    if (!p.waiting_for.empty()) {
        text += ", waiting for " + p.waiting_for + " (" +
                std::to_string((p.wait.count() + 999) / 1000) + " s)";
    }
    return text;
}

ListFile read_list_file(const std::string& path) {
    try {
        ReadResult read = read_file_bytes(path);
        if (!read.ok) return {false, std::move(read.error), nullptr};
        // A binary file is refused here, a UTF-16 list read as such: the command line's rule.
        ListText list = decode_list_bytes(read.text, path);
        if (!list.ok) return {false, std::move(list.error), nullptr};
        return {true, {}, std::make_shared<const std::string>(normalize_newlines(list.text))};
    } catch (const std::exception& e) {
        return {false, path + ": " + e.what(), nullptr};
    }
}

void start_list_read(const WindowContext& context, std::uint64_t read, std::string file,
                     std::string shown) {
    std::thread([view = context.task_views().batch, read, file = std::move(file),
                 shown = std::move(shown)] {
        ListFile list = read_list_file(file);
        view.post([read, shown, list = std::move(list)](BatchView& tab) mutable {
            tab.show_list(read, shown, std::move(list));
        });
    }).detach();
}

bool start_batch_run(WindowContext& context, std::shared_ptr<const std::string> source,
                     BatchRunSettings settings) {
    BatchList list;
    if (source->size() <= LIST_PARSED_AT_ONCE) {
        // A list without an address is told with the click.
        std::optional<BatchList> parsed = batch_addresses(*source, context);
        if (!parsed) return false;
        list = std::move(*parsed);
    }
    context.set_busy(true);
    context.start_task([list = std::move(list), source = std::move(source),
                        settings = std::move(settings)](const TaskContext& task) mutable {
        if (list.ips.empty()) {
            // A large list is trimmed and parsed here: that takes longer than the window may
            // stand still.
            std::optional<BatchList> parsed = batch_addresses(*source, task);
            if (parsed) list = std::move(*parsed);
        }
        if (!list.ips.empty()) batch_worker(task, list.ips, list.ipv4, *source, settings);
        task.views.batch.post([](BatchView& tab) { tab.run_ended(); });
    });
    return true;
}

void start_map_save(WindowContext& context,
                    std::function<std::optional<QString>(const QString& path)> save, QString path) {
    context.set_busy(true);
    context.start_task([save = std::move(save), path = std::move(path)](const TaskContext& task) {
        const std::optional<QString> failure = save(path);
        task.post_to_ui([failure, path](WindowContext& context) {
            if (failure) {
                context.log("Save failed: " + failure->toStdString(), "ERROR");
                context.set_status("Save failed: " + failure->toStdString());
                context.dialogs().error(context.dialog_parent(), QStringLiteral("Save failed"),
                                        *failure);
                return;
            }
            context.log("Saved: " + path.toStdString());
            context.set_status("Saved: " + path.toStdString());
            context.dialogs().info(context.dialog_parent(), QStringLiteral("Saved"),
                                   QStringLiteral("Saved: %1").arg(path));
        });
    });
}

}  // namespace tarvelin
