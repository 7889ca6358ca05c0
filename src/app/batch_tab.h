// The Batch tab: the input area with Load IP List, Run Batch, the two CSV exports and Clear,
// and the two CSV previews; the CSV texts of the last run. UI thread only, apart from the
// batch task's worker.
//
// A list of more than one chunk goes into the input area a chunk of whole lines at a time
// from the event loop; meanwhile the area is read-only, and Run Batch runs the whole list.
// Clear, another Load and closing the window stop it.
#pragma once

#include <QString>
#include <QWidget>
#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "export/batch_summary.h"

#include "app/window_context.h"

class QCheckBox;
class QPlainTextEdit;
class QPushButton;
class QTabWidget;
class QTreeWidget;

namespace tarvelin {

class BatchListLoader;
class SummaryView;
class WorldMapView;

class BatchTab final : public QWidget {
  public:
    BatchTab(WindowContext& context, QWidget* parent);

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
    // Stop: the running batch ends soon; the CSVs keep the rows finished by then.
    void stop();
    // The end of a run (UI thread): Stop is disabled again.
    void run_ended();
    // Load IP List: a file dialog, then the file's text into the input area.
    void load();
    // Clear: stops a loading list and empties the input area.
    void clear_input();
    // Export IP CSV and Export ASN Cluster CSV.
    void export_ip_csv();
    void export_cluster_csv();

    bool loading() const { return _loader != nullptr; }
    void stop_loading();

    // Show as Table / Show as CSV: the IP rows of the last run as a table sortable by any
    // column (at most 10 000 rows; the export holds them all), or the CSV preview.
    void toggle_table();
    bool showing_table() const;
    QTreeWidget* tbl_batch_ips() const { return _tbl_batch_ips; }

    // The two results of a run, each handed over once: the CSV text kept, its preview shown.
    void show_ip_result(std::string csv, const QString& preview);
    void show_cluster_result(std::string csv, const QString& preview);

    // Summary and Map: what the last run found, counted on the worker; shown in place of the
    // two CSV previews while toggled on ("Summary and Map" / "CSV Previews").
    void show_summary_result(std::shared_ptr<const BatchSummary> summary);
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

  private:
    friend class BatchListLoader;
    void save_text(const std::string& kept_text, const QString& default_suffix);
    void fill_ip_table();

    WindowContext& _context;
    QPlainTextEdit* _txt_batch_in = nullptr;
    QPlainTextEdit* _txt_batch_out = nullptr;
    QPlainTextEdit* _txt_batch_clusters = nullptr;
    QTreeWidget* _tbl_batch_ips = nullptr;
    bool _table_filled = false;
    std::string _batch_last_csv;
    std::string _batch_last_clusters_csv;
    std::map<std::string, double> registry_rates();

    QPushButton* _btn_batch_stop = nullptr;
    QCheckBox* _chk_reuse_networks = nullptr;
    std::shared_ptr<std::atomic<bool>> _stop_flag;  // the running batch's, while one runs
    QTabWidget* _nb_batch_views = nullptr;
    SummaryView* _summary_view = nullptr;
    WorldMapView* _map_batch = nullptr;
    std::shared_ptr<const BatchSummary> _batch_last_summary;
    bool _table_chosen = false;  // the IP rows as a table rather than the CSV preview
    BatchListLoader* _loader = nullptr;  // a child of txt_batch_in while a list loads
};

}  // namespace tarvelin
