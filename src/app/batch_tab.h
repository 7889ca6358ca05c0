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
#include <string>
#include <vector>

#include "app/window_context.h"

class QPlainTextEdit;

namespace tarvelin {

class BatchListLoader;

class BatchTab final : public QWidget {
  public:
    BatchTab(WindowContext& context, QWidget* parent);

    QPlainTextEdit* txt_batch_in() const { return txt_batch_in_; }
    QPlainTextEdit* txt_batch_out() const { return txt_batch_out_; }
    QPlainTextEdit* txt_batch_clusters() const { return txt_batch_clusters_; }
    // The CSV texts of the last run; empty before the first.
    const std::string& batch_last_csv() const { return batch_last_csv_; }
    const std::string& batch_last_clusters_csv() const { return batch_last_clusters_csv_; }

    // Run Batch: refused while a task runs or when the input holds no text; a text without a
    // valid address gives "No valid IPs". Otherwise sets the busy flag and starts the run on
    // a worker thread with the addresses of the list.
    void run();
    // Load IP List: a file dialog, then the file's text into the input area.
    void load();
    // Clear: stops a loading list and empties the input area.
    void clear_input();
    // Export IP CSV and Export ASN Cluster CSV.
    void export_ip_csv();
    void export_cluster_csv();

    bool loading() const { return loader_ != nullptr; }
    void stop_loading();

    // The two results of a run, each handed over once: the CSV text kept, its preview shown.
    void show_ip_result(std::string csv, const QString& preview);
    void show_cluster_result(std::string csv, const QString& preview);

  private:
    friend class BatchListLoader;
    void save_text(const std::string& kept_text, const QString& default_suffix);

    WindowContext& context_;
    QPlainTextEdit* txt_batch_in_ = nullptr;
    QPlainTextEdit* txt_batch_out_ = nullptr;
    QPlainTextEdit* txt_batch_clusters_ = nullptr;
    std::string batch_last_csv_;
    std::string batch_last_clusters_csv_;
    BatchListLoader* loader_ = nullptr;  // a child of txt_batch_in while a list loads
};

}  // namespace tarvelin
