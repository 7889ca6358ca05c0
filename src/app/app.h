// App: the main window's controller. It owns the three engines, every widget and the
// last-results state, builds the window (title row, address row, six tabs, status line),
// applies the dark theme, and runs the single-address actions as background tasks.
//
// Threads: everything here runs on the UI thread, apart from the static worker steps
// (_geoip_worker, _whois_worker) and the task bodies (_geoip_thread, _whois_thread,
// _run_all_thread), which run on a task's worker thread and reach the window only through
// TaskContext::_post_to_ui. At most one task exists at a time (the busy flag). Destroying the
// App while a task runs is safe: the task's later updates are dropped.
// Failures: nothing here throws to its caller; a step's own failures go to the log and the
// status line, anything a step lets through goes to standard error.
#pragma once

#include <QFrame>
#include <QString>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "app/app_fwd.h"
#include "app/dialogs.h"
#include "app/task_context.h"
#include "app/text_var.h"
#include "common/value_tree.h"
#include "registry/registry_options.h"

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QTabWidget;
class QTreeWidget;
class QWidget;

namespace tarvelin {

class BatchListLoader;

struct AppOptions {
    std::shared_ptr<Dialogs> dialogs;  // null: QtDialogs
    std::filesystem::path base_dir;    // folder of `reports` and `assets`; empty: the program's
    RegistryOptions registry;          // endpoints of the WhoisEngine
    TaskStep geoip_step;               // empty: App::_geoip_worker
    TaskStep registry_step;            // empty: App::_whois_worker
};

class App : public QFrame {
  public:
    // Builds the window inside `master` (the root window) and sets its title and sizes.
    explicit App(QWidget* master, AppOptions options = {});
    ~App() override;

    App(const App&) = delete;
    App& operator=(const App&) = delete;

    // Folders of the program (absolute, links resolved).
    const std::filesystem::path BASE_DIR;
    const std::filesystem::path ASSETS_DIR;
    const std::filesystem::path REPORTS_DIR;

    // Fields in the order the constructor and _build_ui create them.
    QWidget* master;
    std::shared_ptr<GeoIPEngine> geo;
    std::shared_ptr<WhoisEngine> who;
    std::shared_ptr<AnalysisEngine> analysis;
    TextVar var_ip;
    TextVar var_city_db;
    TextVar var_country_db;
    TextVar var_asn_db;
    TextVar var_status;
    bool _busy = false;
    QLineEdit* ent_ip = nullptr;
    QTabWidget* nb = nullptr;
    QWidget* tab_geo = nullptr;
    QWidget* tab_who = nullptr;
    QWidget* tab_analysis = nullptr;
    QWidget* tab_db = nullptr;
    QWidget* tab_batch = nullptr;
    QWidget* tab_logs = nullptr;
    QLabel* lbl_status = nullptr;
    QLabel* lbl_busy = nullptr;
    QTreeWidget* tree_geo = nullptr;
    QPlainTextEdit* txt_dbmeta = nullptr;
    QTreeWidget* tree_who = nullptr;
    QPlainTextEdit* txt_rdap = nullptr;
    QTreeWidget* tree_analysis = nullptr;
    QPlainTextEdit* txt_batch_in = nullptr;
    QPlainTextEdit* txt_batch_out = nullptr;
    QPlainTextEdit* txt_batch_clusters = nullptr;
    QPlainTextEdit* txt_logs = nullptr;
    ValueTree last_geo;
    ValueTree last_who_summary;
    ValueTree last_who_raw;
    std::string last_system_whois;
    ValueTree last_analysis;
    std::string _batch_last_csv;
    std::string _batch_last_clusters_csv;

    // Window and theme (app.cpp, theme.cpp).
    void _build_ui();
    void _apply_theme();

    // Status line, log and task frame (task_frame.cpp, logs_tab.cpp). Texts are UTF-8.
    void log(const std::string& msg, const std::string& level = "INFO");
    void set_status(const std::string& msg, bool busy = false);
    void _set_busy(bool busy);
    void _clear_tree(QTreeWidget* tree);
    void _post_to_ui(UiUpdate update);
    void _build_tab_logs();
    void run_geoip();
    void run_whois();
    void run_all();
    static void _geoip_thread(const TaskContext& task, const std::string& ip);
    static void _whois_thread(const TaskContext& task, const std::string& ip);
    static void _run_all_thread(const TaskContext& task, const std::string& ip);

    // GeoIP and Databases tabs (geoip_tab.cpp, db_tab.cpp).
    void _build_tab_geo();
    void _build_tab_db();
    void _pick_mmdb(TextVar& path);
    void _reload_dbs();
    void _refresh_db_meta();
    static void _geoip_worker(const TaskContext& task, const std::string& ip);

    // CIDR / RDAP / WHOIS tab (who_tab.cpp).
    void _build_tab_who();
    static void _whois_worker(const TaskContext& task, const std::string& ip);
    void _clear_who();

    // Analysis tab (analysis_tab.cpp).
    void _build_tab_analysis();
    void _recompute_analysis();

    // Report export (export_report.cpp).
    void export_report();
    void _open_reports();

    // Batch tab and batch run (batch_tab.cpp).
    void _build_tab_batch();
    void _batch_run();
    void _batch_load();
    // A list of more than one chunk goes into the input area a chunk of whole lines at a time
    // from the event loop; meanwhile the area is read-only, and Run Batch runs the whole list.
    // Clear, another Load and closing the window stop it.
    bool _batch_loading() const { return _batch_loader != nullptr; }
    void _batch_stop_loading();
    void _save_text(const std::string& text, const QString& default_suffix);

    // The message boxes and file dialogs of the window.
    Dialogs& dialogs() { return *_dialogs; }

    // The poster of this window's tasks; it outlives the App while a task holds it.
    std::shared_ptr<UiPoster> poster() const { return _poster; }

    // Starts `body` on a new worker thread. The caller has tested the busy flag and set it
    // with _set_busy(true); whatever `body` does, the task ends by handing over
    // _set_busy(false). A failure that escapes `body` goes to standard error.
    void _start_task(std::function<void(const TaskContext&)> body);

  private:
    // The three actions: busy test, trim, validation, busy flag, then the task.
    using TaskBody = void (*)(const TaskContext&, const std::string&);
    void _start_action(TaskBody body);
    TaskContext _task_context() const;

    std::shared_ptr<Dialogs> _dialogs;
    std::shared_ptr<UiPoster> _poster;
    BatchListLoader* _batch_loader = nullptr;  // a child of txt_batch_in while a list loads
    TaskStep _geoip_step;
    TaskStep _registry_step;
};

}  // namespace tarvelin
