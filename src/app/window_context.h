// The window context: what every tab shares. It owns the three engines and the folders of the
// program, the address entry's text, the last single-address results (LastResults, which the
// lookups fill and Export Report reads), the status line, the log, the busy flag, the
// background tasks and the Dialogs seam. The tabs get it by reference and never see the main
// window; the main window creates it first and destroys it last.
//
// A tab starts a task (tasks/; the address row's three lookups are started by the main
// window), and the window context posts each of its updates to that tab: a tab that shows a
// task's updates registers itself here as that task's view (TabViews), a UiTarget that pairs
// the view with a guard of the tab (a QPointer, read on the UI thread only). UiPoster queues
// the updates on the application object, which outlives every window and task, and the UI
// thread's event loop applies them one at a time in the order they were posted. An update runs
// only if its window and its tab still exist then: the main window detaches the poster when it
// is destroyed, and an update for a tab whose guard is gone is dropped. So a task that outlives
// its window never touches it. An update that throws is reported on standard error and the
// next one runs.
//
// TaskContext is the worker's view: shared engines, the two lookup steps, the tabs' views and
// posting. It is copied into the worker, so the engines live as long as the task does. Posting
// and every TaskContext member may be used from any thread; everything else here is UI thread
// only.
#pragma once

#include <QPointer>
#include <QString>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/app_fwd.h"
#include "app/dialogs.h"
#include "app/text_var.h"
#include "common/program_paths.h"
#include "export/report.h"

class QLabel;
class QObject;
class QPlainTextEdit;
class QSettings;
class QWidget;

namespace tarvelin {

class WindowContext;

// An update for the UI thread, applied with the window's context.
using UiUpdate = std::function<void(WindowContext&)>;

class UiPoster : public std::enable_shared_from_this<UiPoster> {
  public:
    explicit UiPoster(WindowContext* context) : _context(context) {}

    // Queues `update` to run on the UI thread with the window's context; dropped when the
    // window is gone by then. Any thread.
    void post(UiUpdate update);

    // From now on updates are dropped. UI thread only (the main window's destructor).
    void detach() { _context = nullptr; }

  private:
    void apply(const UiUpdate& update);

    WindowContext* _context;  // read and cleared on the UI thread only
};

// Where a task's updates of one kind go: a view (the tab that shows them), the guard whose end
// ends the view (the tab itself) and the poster that carries the updates to the UI thread.
// Made on the UI thread, copied into workers.
template <typename View>
class UiTarget {
  public:
    UiTarget() = default;
    UiTarget(QObject* guard, View* view) : _guard(guard), _view(view) {}

    // This target, posting through `poster`.
    UiTarget through(std::shared_ptr<UiPoster> poster) const {
        UiTarget target = *this;
        target._poster = std::move(poster);
        return target;
    }

    // Queues `update` to run on the UI thread with the view (and the window's context); it is
    // dropped when the window or the tab is gone by then, or when no tab or poster is set.
    // Any thread.
    void post(std::function<void(View&)> update) const {
        post([update = std::move(update)](View& view, WindowContext&) { update(view); });
    }
    void post(std::function<void(View&, WindowContext&)> update) const {
        if (_poster == nullptr || _view == nullptr) return;
        // The guard is read on the UI thread only, where the tab lives and dies.
        _poster->post(
            [guard = _guard, view = _view, update = std::move(update)](WindowContext& context) {
                if (!guard.isNull()) update(*view, context);
            });
    }

  private:
    std::shared_ptr<UiPoster> _poster;
    QPointer<QObject> _guard;
    View* _view = nullptr;
};

class GeoipView;
class RegistryView;
class AnalysisView;
class BatchView;

// The tabs that show the tasks' updates, each behind the view its task knows (tasks/*.h).
// Each tab registers itself in the context when it is built; a view not registered drops its
// updates.
struct TabViews {
    UiTarget<GeoipView> geoip;
    UiTarget<RegistryView> registry;
    UiTarget<AnalysisView> analysis;
    UiTarget<BatchView> batch;

    TabViews through(const std::shared_ptr<UiPoster>& poster) const {
        return {geoip.through(poster), registry.through(poster), analysis.through(poster),
                batch.through(poster)};
    }
};

// A worker step: runs on the worker thread with the task's context and the address text as
// the action took it (trimmed, not canonical). It touches no widget itself.
using TaskStep = std::function<void(const TaskContext& task, const std::string& ip)>;

struct TaskContext {
    std::shared_ptr<UiPoster> poster;
    std::shared_ptr<GeoIPEngine> geo;
    std::shared_ptr<WhoisEngine> who;
    std::shared_ptr<AnalysisEngine> analysis;
    TaskStep geoip_step;     // geoip_lookup_step unless a test replaces it
    TaskStep registry_step;  // registry_lookup_step unless a test replaces it
    TabViews views;          // where each kind of update goes
    bool refresh = false;    // the registry step asks again past the registry cache

    // An update that needs the window's context only (the log, the status line, the
    // dialogs, the last results).
    void post_to_ui(UiUpdate update) const { poster->post(std::move(update)); }

    // WindowContext::log and WindowContext::set_status, handed to the UI thread.
    void log(std::string msg, std::string level = "INFO") const;
    void set_status(std::string msg, bool busy = false) const;
};

struct WindowContextSetup {
    std::filesystem::path base_dir;  // the program's folder, or the folder a caller chose
    ProgramFolders folders;          // `reports` and `assets`
    std::shared_ptr<Dialogs> dialogs;
    std::shared_ptr<GeoIPEngine> geo;
    std::shared_ptr<WhoisEngine> who;
    std::shared_ptr<AnalysisEngine> analysis;
    TaskStep geoip_step;
    TaskStep registry_step;
    std::filesystem::path settings_file;  // empty: the user's settings file of the program
};

class WindowContext {
  public:
    // `dialog_parent` is the main window: the parent of the dialogs (and nothing else).
    WindowContext(QWidget* dialog_parent, WindowContextSetup setup);
    ~WindowContext();

    WindowContext(const WindowContext&) = delete;
    WindowContext& operator=(const WindowContext&) = delete;

    // Folders of the program (absolute): its own folder (or the one a caller chose), the
    // folder the exit list is read from, the folder where the user's own exit list goes, and
    // the folder reports are written to (see program_paths.h for the rule).
    const std::filesystem::path BASE_DIR;
    const std::filesystem::path ASSETS_DIR;
    const std::filesystem::path USER_ASSETS_DIR;
    const std::filesystem::path REPORTS_DIR;

    const std::shared_ptr<GeoIPEngine> geo;
    const std::shared_ptr<WhoisEngine> who;
    const std::shared_ptr<AnalysisEngine> analysis;

    // The message boxes and file dialogs of the window, and their parent.
    Dialogs& dialogs() { return *_dialogs; }
    QWidget* dialog_parent() const { return _dialog_parent; }

    // The file dialogs, each kind (such as "mmdb") starting in the folder of the last file
    // chosen in a dialog of that kind, which the settings keep.
    std::optional<QString> open_file(const QString& kind, const QString& title,
                                     const std::vector<FileFilter>& filters);
    std::optional<QString> save_file(const QString& kind, const QString& title,
                                     const QString& default_suffix,
                                     const std::vector<FileFilter>& filters);

    // What the window remembers from one run to the next (INI format).
    QSettings& settings() { return *_settings; }

    // The address entry's text (the main window binds the entry).
    TextVar& address() { return _address; }

    // The results of the last single-address lookups: the GeoIP step keeps the record, the
    // registry step the RDAP summary, the RDAP record and the whole system whois answer, the
    // analysis its record; the registry tab's Clear empties the registry's part. Export Report
    // reads them.
    LastResults& last_results() { return _last; }
    const LastResults& last_results() const { return _last; }

    // The tabs that show the tasks' updates; each tab fills its own entry when it is built.
    TabViews& views() { return _views; }
    // The same, posting through this window's poster: what a task or a thread gets.
    TabViews task_views() const { return _views.through(_poster); }

    // The status line: the text and the indicator (IDLE / BUSY). Texts are UTF-8.
    void bind_status(QLabel* status, QLabel* indicator);
    void set_status(const std::string& msg, bool busy = false);
    QString status_text() const { return _status.get(); }

    // The log: "[HH:MM:SS] LEVEL: msg" appended to the log area (made by make_text_area) at
    // its end, through its feed; the area then shows its last line.
    void bind_log(QPlainTextEdit* area);
    void log(const std::string& msg, const std::string& level = "INFO");

    // The busy flag: at most one task exists at a time. set_busy keeps the status text and
    // moves the indicator.
    bool busy() const { return _busy; }
    void set_busy(bool busy);

    // Starts `body` on a new worker thread. The caller has tested the busy flag and set it
    // with set_busy(true); whatever `body` does, the task ends by handing over set_busy(false).
    // A failure that escapes `body` goes to standard error.
    void start_task(std::function<void(const TaskContext&)> body);

    // The poster of this window's tasks; it outlives the window while a task holds it.
    std::shared_ptr<UiPoster> poster() const { return _poster; }

  private:
    TaskContext task_context() const;

    void start_in_folder_of(const QString& kind);
    void remember_folder(const QString& kind, const std::optional<QString>& chosen);

    QWidget* _dialog_parent;
    std::shared_ptr<Dialogs> _dialogs;
    std::unique_ptr<QSettings> _settings;
    std::shared_ptr<UiPoster> _poster;
    TaskStep _geoip_step;
    TaskStep _registry_step;
    TabViews _views;
    TextVar _address;
    LastResults _last;
    TextVar _status;
    QLabel* _indicator = nullptr;
    TextFeed* _log_feed = nullptr;
    bool _busy = false;
};

}  // namespace tarvelin
