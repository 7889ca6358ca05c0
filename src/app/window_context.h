// The window context: what every tab shares. It owns the three engines and the folders of the
// program, shows the status line, writes the log, keeps the busy flag, starts background tasks
// and holds the Dialogs seam. The tabs get it by reference; the main window creates it first
// and destroys it last.
//
// The handover from a background task to the UI thread: UiPoster queues updates for the UI
// thread's event loop, which applies them one at a time in the order they were posted. The
// main window clears the poster's target when it is destroyed: updates posted or still queued
// after that are dropped, so a task that outlives its window never touches it. An update that
// throws is reported on standard error and the next one runs.
//
// TaskContext is the worker's view: shared engines, the two lookup steps, and posting. It is
// copied into the worker, so the engines live as long as the task does. post() and every
// TaskContext member may be called from any thread; everything else here is UI thread only.
#pragma once

#include <QString>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/app_fwd.h"
#include "app/dialogs.h"
#include "app/text_var.h"
#include "common/program_paths.h"

class QLabel;
class QPlainTextEdit;
class QSettings;
class QWidget;

namespace tarvelin {

using UiUpdate = std::function<void(App&)>;

class UiPoster : public std::enable_shared_from_this<UiPoster> {
  public:
    explicit UiPoster(App* target) : _target(target) {}

    // Queues `update` to run on the UI thread with the main window. Any thread.
    void post(UiUpdate update);

    // From now on updates are dropped. UI thread only (the main window's destructor).
    void detach() { _target = nullptr; }

  private:
    void apply(const UiUpdate& update);

    App* _target;  // read and cleared on the UI thread only
};

// A worker step: runs on the worker thread with the task's context and the address text as
// the action took it (trimmed, not canonical). It touches no widget itself.
using TaskStep = std::function<void(const TaskContext& task, const std::string& ip)>;

struct TaskContext {
    std::shared_ptr<UiPoster> poster;
    std::shared_ptr<GeoIPEngine> geo;
    std::shared_ptr<WhoisEngine> who;
    std::shared_ptr<AnalysisEngine> analysis;
    TaskStep geoip_step;     // GeoipTab::lookup_step unless a test replaces it
    TaskStep registry_step;  // WhoTab::lookup_step unless a test replaces it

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
    // `window` is the main window: the target of the tasks' updates and the dialogs' parent.
    WindowContext(App* window, WindowContextSetup setup);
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
    QWidget* dialog_parent() const;

    // The file dialogs, each kind (such as "mmdb") starting in the folder of the last file
    // chosen in a dialog of that kind, which the settings keep.
    std::optional<QString> open_file(const QString& kind, const QString& title,
                                     const std::vector<FileFilter>& filters);
    std::optional<QString> save_file(const QString& kind, const QString& title,
                                     const QString& default_suffix,
                                     const std::vector<FileFilter>& filters);

    // What the window remembers from one run to the next (INI format).
    QSettings& settings() { return *_settings; }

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

    App* _window;
    std::shared_ptr<Dialogs> _dialogs;
    std::unique_ptr<QSettings> _settings;
    std::shared_ptr<UiPoster> _poster;
    TaskStep _geoip_step;
    TaskStep _registry_step;
    TextVar _status;
    QLabel* _indicator = nullptr;
    TextFeed* _log_feed = nullptr;
    bool _busy = false;
};

}  // namespace tarvelin
