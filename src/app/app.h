// App: the main window. It composes the title row, the address row (the entry and its four
// buttons), the notebook of six tabs and the status line, applies the dark theme, and runs
// the three single-address actions (GeoIP Lookup, CIDR + RDAP, RUN ALL) and Export Report
// through the tabs' public operations. What the tabs share lives in the WindowContext.
//
// Threads: everything here runs on the UI thread; the task bodies run on a task's worker
// thread and reach the window only through the context's poster. At most one task exists at
// a time (the busy flag). Destroying the App while a task runs is safe: the task's later
// updates are dropped.
// Failures: nothing here throws to its caller; a step's own failures go to the log and the
// status line, anything a step lets through goes to standard error.
#pragma once

#include <QFrame>
#include <QString>
#include <filesystem>
#include <memory>
#include <string>

#include "app/app_fwd.h"
#include "app/dialogs.h"
#include "app/text_var.h"
#include "app/window_context.h"
#include "registry/registry_options.h"

class QLabel;
class QLineEdit;
class QTabWidget;
class QVBoxLayout;
class QWidget;

namespace tarvelin {

class GeoipTab;
class WhoTab;
class AnalysisTab;
class DbTab;
class BatchTab;
class LogsTab;

struct AppOptions {
    std::shared_ptr<Dialogs> dialogs;  // null: QtDialogs
    std::filesystem::path base_dir;    // folder of `reports` and `assets`; empty: the program's
    RegistryOptions registry;          // endpoints of the WhoisEngine
    TaskStep geoip_step;               // empty: GeoipTab::lookup_step
    TaskStep registry_step;            // empty: WhoTab::lookup_step
};

class App final : public QFrame {
  public:
    // Builds the window inside `master` (the root window) and sets its title and sizes.
    explicit App(QWidget* master, AppOptions options = {});
    ~App() override;

    App(const App&) = delete;
    App& operator=(const App&) = delete;

    WindowContext& context() { return *context_; }
    QWidget* master() const { return master_; }

    // The header, the notebook and the status line.
    TextVar& var_ip() { return var_ip_; }
    QLineEdit* ent_ip() const { return ent_ip_; }
    QTabWidget* nb() const { return nb_; }
    QLabel* lbl_status() const { return lbl_status_; }
    QLabel* lbl_busy() const { return lbl_busy_; }

    GeoipTab* tab_geo() const { return tab_geo_; }
    WhoTab* tab_who() const { return tab_who_; }
    AnalysisTab* tab_analysis() const { return tab_analysis_; }
    DbTab* tab_db() const { return tab_db_; }
    BatchTab* tab_batch() const { return tab_batch_; }
    LogsTab* tab_logs() const { return tab_logs_; }

    bool busy() const { return context_->busy(); }
    void log(const std::string& msg, const std::string& level = "INFO") {
        context_->log(msg, level);
    }
    void set_status(const std::string& msg, bool busy = false) {
        context_->set_status(msg, busy);
    }
    std::shared_ptr<UiPoster> poster() const { return context_->poster(); }

    // The buttons of the address row. The three actions are refused without a word while a
    // task runs; an invalid entry gives "Invalid IP".
    void run_geoip();
    void run_whois();
    void run_all();
    void export_report();

    // The analysis of the address entry with the GeoIP record and the RDAP summary.
    void recompute_analysis();

    // The dark theme (theme.cpp).
    void apply_theme();

  private:
    using TaskBody = void (*)(const TaskContext&, const std::string&);
    void start_action(TaskBody body);
    void build_header(QVBoxLayout* column);
    void build_notebook(QVBoxLayout* column);
    void build_status_line(QVBoxLayout* column);

    QWidget* master_;
    std::unique_ptr<WindowContext> context_;
    TextVar var_ip_;
    QLineEdit* ent_ip_ = nullptr;
    QTabWidget* nb_ = nullptr;
    QLabel* lbl_status_ = nullptr;
    QLabel* lbl_busy_ = nullptr;
    GeoipTab* tab_geo_ = nullptr;
    WhoTab* tab_who_ = nullptr;
    AnalysisTab* tab_analysis_ = nullptr;
    DbTab* tab_db_ = nullptr;
    BatchTab* tab_batch_ = nullptr;
    LogsTab* tab_logs_ = nullptr;
};

}  // namespace tarvelin
