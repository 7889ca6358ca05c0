// The Batch tab: the input area with Load IP List, Run Batch, Stop, the two CSV exports and
// Clear, the two CSV previews (or the IP rows as a table), Summary and Map with Save Map; the
// CSV texts and the summary of the last run. It starts the batch tasks (tasks/batch_task.h) and
// shows their updates, registered as the context's batch view. UI thread only.
//
// A loaded list goes into the input area through its TextFeed, a piece of whole lines per turn
// of the event loop, a very long line shown cut; meanwhile the area is read-only. A list file
// of more than a megabyte is first read on a thread of its own (no busy flag: it is no task),
// which hands it to this tab through the context's batch view. Run Batch runs the list as
// loaded, whole, until the area is edited; pressed while the list is read, it runs it once it
// is read. Clear, another Load and closing the window stop a load.
#pragma once

#include <QSet>
#include <QString>
#include <QWidget>
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/tasks/batch_task.h"
#include "app/tasks/evidence_task.h"
#include "app/window_context.h"
#include "export/batch_summary.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QTreeWidgetItem;
class QPlainTextEdit;
class QPushButton;
class QTabWidget;
class QTreeWidget;

namespace tarvelin {

class SummaryView;

class WorldMapView;

class BatchTab final : public QWidget, private BatchView {
  public:
    // Where a table row keeps what changed since the compared run (its first column's data;
    // Qt::UserRole there is the address's sort key).
    static constexpr int CHANGE_ROLE = Qt::UserRole + 2;

    // A list of `view_build_addresses` or more builds the decoded view of the databases when
    // the cache has none (BatchRunSettings).
    BatchTab(WindowContext& context, QWidget* parent,
             std::size_t view_build_addresses = BATCH_VIEW_BUILD_ADDRESSES);

    QPlainTextEdit* txt_batch_in() const { return _txt_batch_in; }
    QPlainTextEdit* txt_batch_out() const { return _txt_batch_out; }
    QPlainTextEdit* txt_batch_clusters() const { return _txt_batch_clusters; }
    // The CSV texts of the last run; empty before the first.
    const std::string& batch_last_csv() const { return _batch_last_csv; }
    const std::string& batch_last_clusters_csv() const { return _batch_last_clusters_csv; }

    // Run Batch: refused while a task runs or when the input holds no text; a text without a
    // valid address gives "No valid IPs". Otherwise sets the busy flag and starts the run on
    // a worker thread with the addresses of the list.
    void run();
    // Stop: asks (through the Dialogs) whether to finish without the registries: Yes, every
    // address still gets its GeoIP and analysis row, marked as lacking registry data; No, the
    // running batch ends soon and the CSVs keep the rows finished by then. A run without the
    // registries is not asked about.
    void stop();
    // The "Registry lookups" switch; off runs the batch as the command line's --no-rdap.
    QCheckBox* chk_batch_registry() const { return _chk_registry; }
    // Load IP List: a file dialog, then the file's text into the input area, logged as
    // loaded when the area holds all of it.
    void load();
    // Clear: stops a loading list and empties the input area.
    void clear_input();
    // Export IP CSV and Export ASN Cluster CSV.
    void export_ip_csv();
    void export_cluster_csv();

    // A loaded list is still being read or going into the input area.
    bool loading() const { return _reading || _loading; }

    // Show as Table / Show as CSV: the IP rows of the last run as a table sortable by any
    // column (at most 10 000 rows; the export holds them all), or the CSV preview.
    void toggle_table();
    bool showing_table() const;
    QTreeWidget* tbl_batch_ips() const { return _tbl_batch_ips; }
    QTreeWidget* tbl_batch_clusters() const { return _tbl_batch_clusters; }
    // The table's filter: the text of the filter box (in any column) and, when set, a set of
    // addresses (a map place, a Summary bar, a flagged cluster), named by `label`. Filtering
    // shows the table. Clear Filter drops both.
    void filter_table(QSet<QString> addresses, const QString& label);
    void clear_filter();
    QLineEdit* ent_batch_filter() const { return _ent_filter; }
    QLabel* lbl_batch_filter() const { return _lbl_filter; }
    // The addresses of the last run whose `column` holds `value`, or that are located within
    // `within_degrees` of `where`.
    QSet<QString> addresses_where(const QString& column, const QString& value) const;
    QSet<QString> addresses_near(GeoPoint where, double within_degrees) const;

    // Summary and Map: what the last run found, counted on the worker; shown in place of the
    // two CSV previews while toggled on ("Summary and Map" / "CSV Previews").
    void toggle_views();
    bool showing_views() const;
    QTabWidget* nb_batch_views() const { return _nb_batch_views; }
    SummaryView* summary_view() const { return _summary_view; }
    WorldMapView* map_batch() const { return _map_batch; }
    const std::shared_ptr<const BatchSummary>& batch_last_summary() const {
        return _batch_last_summary;
    }
    // Save Map: a file dialog, then the map as PNG or SVG (by the name's extension).
    void save_map();

    // Export Evidence...: a new (or empty) folder chosen in the save dialog, then the evidence
    // of the last run (export/evidence_runs.h), written on a worker (refused while a task
    // runs).
    void export_evidence();
    // Compare with...: a previous run's rows file (or IP CSV) chosen in a dialog, read and
    // compared with the last run on a worker (refused while a task runs): the changes are
    // logged, the status line counts them, and the table shows the rows that appeared or
    // changed marked, each with its change as the tooltip.
    void compare_with();
    // The changes of the last comparison by address ("appeared", or the changed fields).
    const std::map<std::string, std::string>& compared_changes() const { return _changes; }
    const std::shared_ptr<const BatchEvidence>& batch_last_evidence() const {
        return _batch_last_evidence;
    }

  private:
    // The batch view (tasks/batch_task.h).
    void show_ip_result(std::string csv, std::string preview) override;
    void show_cluster_result(std::string csv, std::string preview) override;
    void show_summary_result(std::shared_ptr<const BatchSummary> summary,
                             std::size_t without_registry) override;
    void show_evidence_result(std::shared_ptr<const BatchEvidence> evidence) override;
    // Stop is disabled again.
    void run_ended() override;
    void show_list(std::uint64_t read, const std::string& path, ListFile list) override;
    void show_comparison(RunComparison comparison) override;

    // Stops a load under way; the area is emptied and editable again.
    void stop_loading();
    void list_shown();
    void save_text(const std::string& kept_text, const QString& default_suffix);
    // Why an output chosen in a dialog (`file`, shown as `shown`) cannot be written, asked
    // before anything is made: the loaded list itself, a missing folder, a file that cannot be
    // created. The texts are the command line's.
    std::optional<std::string> output_refusal_for(const std::string& file,
                                                  const std::string& shown) const;
    void fill_ip_table();
    void apply_filter();
    void run_all_for_row(QTreeWidgetItem* item);

    WindowContext& _context;
    std::size_t _view_build_addresses;
    QPlainTextEdit* _txt_batch_in = nullptr;
    QPlainTextEdit* _txt_batch_out = nullptr;
    QPlainTextEdit* _txt_batch_clusters = nullptr;
    QTreeWidget* _tbl_batch_ips = nullptr;
    QTreeWidget* _tbl_batch_clusters = nullptr;
    bool _table_filled = false;
    QWidget* _frm_filter = nullptr;
    QLineEdit* _ent_filter = nullptr;
    QLabel* _lbl_filter = nullptr;
    std::optional<QSet<QString>> _filter_addresses;
    QString _filter_label;
    QString _run_list_name;    // the last run's list, for the saved map's title
    QString _run_finished_at;  // when its results came, UTC
    std::string _batch_last_csv;
    std::string _batch_last_clusters_csv;
    std::map<std::string, double> registry_rates();

    QPushButton* _btn_batch_stop = nullptr;
    QCheckBox* _chk_reuse_networks = nullptr;
    QCheckBox* _chk_registry = nullptr;  // Registry lookups (remembered in the settings)
    // The running batch's flag for finishing without the registries, while one runs.
    std::shared_ptr<std::atomic<bool>> _finish_flag;
    bool _run_asks_registries = false;              // the running batch asks the registries
    std::shared_ptr<std::atomic<bool>> _stop_flag;  // the running batch's, while one runs
    QTabWidget* _nb_batch_views = nullptr;
    SummaryView* _summary_view = nullptr;
    WorldMapView* _map_batch = nullptr;
    std::shared_ptr<const BatchSummary> _batch_last_summary;
    std::shared_ptr<const BatchEvidence> _batch_last_evidence;
    std::map<std::string, std::string> _changes;  // of the last comparison, by address
    bool _table_chosen = false;  // the IP rows as a table rather than the CSV preview
    // The list as loaded, until the area is edited; shared with the area's feed.
    std::shared_ptr<const std::string> _loaded_list;
    std::string _loading_path;
    std::string _list_file;  // the file of the last list loaded (file system form)
    // Counts the loads: a list read on its thread for a load that is not the last is dropped.
    std::uint64_t _list_reads = 0;
    bool _reading = false;        // a list file is being read on its thread
    bool _run_when_read = false;  // Run Batch was pressed meanwhile
    bool _loading = false;        // the list is going into the area
};

}  // namespace tarvelin
