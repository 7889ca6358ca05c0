// App: the main window. It composes the title row, the address row (the entry and its four
// buttons), the notebook of six tabs and the status line, applies the dark theme, keeps the
// window's settings, and owns the WindowContext and the tabs. The address row's three lookups
// (GeoIP Lookup, CIDR + RDAP, RUN ALL) are tasks (tasks/lookup_task.h); Export Report writes the
// context's last results. The tabs never see the main window: they share the WindowContext.
//
// Threads: everything here runs on the UI thread; a task's worker reaches the window only
// through the context's poster, each update going to the tab that shows it. At most one task
// exists at a time (the busy flag). Destroying the App while a task runs is safe: the task's
// later updates are dropped.
// Failures: nothing here throws to its caller; a step's own failures go to the log and the
// status line, anything a step lets through goes to standard error.
#pragma once

#include <QFrame>
#include <QString>
#include <array>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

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
    // The folder of `reports` and `assets`; empty: the folder rule of program_paths.h.
    std::filesystem::path base_dir;
    RegistryOptions registry;  // endpoints of the WhoisEngine
    // The registry cache's location (a path or a postgresql:// URL; empty: none). nullopt: the
    // settings' registry/cache, else TARVELIN_CACHE, else the user's cache folder; with
    // endpoints other than the production ones (tests), none.
    std::optional<std::string> registry_cache;
    TaskStep geoip_step;     // empty: geoip_lookup_step (tasks/geoip_task.h)
    TaskStep registry_step;  // empty: registry_lookup_step (tasks/registry_task.h)
    // The settings file (INI format) that keeps the database paths, the window's size and
    // place, the last tab and the dialogs' folders; empty: the user's file of the program.
    std::filesystem::path settings_file;
    // The folders searched for databases when no path is remembered; nullopt: the standard
    // GeoIP folders.
    std::optional<std::vector<std::filesystem::path>> geoip_folders;
    // City, Country and ASN paths given on the command line; they win over remembered ones.
    std::array<std::optional<QString>, 3> databases;
    // A batch list this long builds the decoded view of the databases when the cache has none;
    // nullopt: BATCH_VIEW_BUILD_ADDRESSES (export/batch_run.h), as the command line.
    std::optional<std::size_t> batch_view_build_addresses;
};

// The window's folders: both beside options.base_dir when it is given, else the folder rule.
ProgramFolders window_folders(const AppOptions& options);

class App final : public QFrame {
  public:
    // Builds the window inside `master` (the root window) and sets its title and sizes.
    explicit App(QWidget* master, AppOptions options = {});
    ~App() override;

    App(const App&) = delete;
    App& operator=(const App&) = delete;

    WindowContext& context() { return *_context; }
    QWidget* master() const { return _master; }

    // The header, the notebook and the status line. The address entry's text is the
    // context's.
    TextVar& var_ip() { return _context->address(); }
    QLineEdit* ent_ip() const { return _ent_ip; }
    QTabWidget* nb() const { return _nb; }
    QLabel* lbl_status() const { return _lbl_status; }
    QLabel* lbl_busy() const { return _lbl_busy; }

    GeoipTab* tab_geo() const { return _tab_geo; }
    WhoTab* tab_who() const { return _tab_who; }
    AnalysisTab* tab_analysis() const { return _tab_analysis; }
    DbTab* tab_db() const { return _tab_db; }
    BatchTab* tab_batch() const { return _tab_batch; }
    LogsTab* tab_logs() const { return _tab_logs; }

    bool busy() const { return _context->busy(); }
    void log(const std::string& msg, const std::string& level = "INFO") {
        _context->log(msg, level);
    }
    void set_status(const std::string& msg, bool busy = false) { _context->set_status(msg, busy); }
    std::shared_ptr<UiPoster> poster() const { return _context->poster(); }

    // The buttons of the address row. The three lookups are refused without a word while a
    // task runs; an invalid entry gives "Invalid IP" (start_lookup).
    void run_geoip();
    void run_whois();
    void run_all();
    // Export Report: the context's last results with the address entry as the report's
    // address, written as JSON and text into the reports folder.
    void export_report();
    // Export Evidence...: a new (or empty) folder chosen in the save dialog, then the evidence
    // of the last lookups of the address entry: the address, the registry answer verbatim, the
    // whois text, the report, manifest.json and SHA256SUMS (export/evidence_runs.h).
    void export_evidence();

    // The dark theme on this window (theme.h).
    void apply_theme();

    // Keeps the window's size and place and the database paths in the settings; the window
    // does so when it is closed or destroyed.
    void save_settings();

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void build_header(QVBoxLayout* column);
    void build_notebook(QVBoxLayout* column);
    void build_status_line(QVBoxLayout* column);
    void restore_settings();

    QWidget* _master;
    std::string _cache_warning;  // why the registry cache could not be opened; for the log
    std::unique_ptr<WindowContext> _context;
    std::optional<std::size_t> _batch_view_build_addresses;  // AppOptions'
    QLineEdit* _ent_ip = nullptr;
    QTabWidget* _nb = nullptr;
    QLabel* _lbl_status = nullptr;
    QLabel* _lbl_busy = nullptr;
    GeoipTab* _tab_geo = nullptr;
    WhoTab* _tab_who = nullptr;
    AnalysisTab* _tab_analysis = nullptr;
    DbTab* _tab_db = nullptr;
    BatchTab* _tab_batch = nullptr;
    LogsTab* _tab_logs = nullptr;
};

}  // namespace tarvelin
