/*
 * Links background tasks to the window and keeps what the window's parts share: status, log, busy
 * state and the folders of file dialogs. start_task runs a body on a detached thread with a
 * TaskContext; what the body wants shown travels as an update through UiPoster, which queues it to
 * the application's thread, where apply hands it the WindowContext. The destructor detaches the
 * poster, so updates that arrive later find no window and are dropped.
 */
#include "app/window_context.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QLabel>
#include <QMetaObject>
#include <QSettings>
#include <exception>
#include <iostream>
#include <system_error>
#include <thread>

#include "app/text_feed.h"
#include "app/theme.h"
#include "common/timestamps.h"

namespace tarvelin {
namespace {

// One write, so that lines of two threads never interleave.
void report_to_stderr(const std::string& what) {
    std::cerr << (what + "\n") << std::flush;
}

}  // namespace

// May be called from a task's thread: the queued call runs in the thread of the application
// object, in posting order, and never inside post itself. The call holds a shared pointer to the
// poster, which therefore lives until the update has run. Without an application object the update
// is dropped.
void UiPoster::post(UiUpdate update) {
    // The application object outlives every window and every task of the program.
    QCoreApplication* loop = QCoreApplication::instance();
    if (loop == nullptr) return;
    QMetaObject::invokeMethod(
        loop, [self = shared_from_this(), update = std::move(update)] { self->apply(update); },
        Qt::QueuedConnection);
}

void UiPoster::apply(const UiUpdate& update) {
    if (_context == nullptr) return;  // the window is gone
    // Qt's event loop does not support exceptions passing through it, so a failing update is
    // reported here and later ones still run.
    try {
        update(*_context);
    } catch (const std::exception& e) {
        report_to_stderr(std::string("Exception in a window update: ") + e.what());
    } catch (...) {
        report_to_stderr("Exception in a window update: unknown failure");
    }
}

// The strings move into the update because it runs after this call has returned.
void TaskContext::log(std::string msg, std::string level) const {
    post_to_ui([msg = std::move(msg), level = std::move(level)](WindowContext& context) {
        context.log(msg, level);
    });
}

void TaskContext::set_status(std::string msg, bool busy) const {
    post_to_ui(
        [msg = std::move(msg), busy](WindowContext& context) { context.set_status(msg, busy); });
}

// An empty settings_file selects the user's own INI file; a given path is used instead. The poster
// gets a bare pointer to this object, hence the detach in the destructor, and has to be made by
// make_shared because post calls shared_from_this.
WindowContext::WindowContext(QWidget* dialog_parent, WindowContextSetup setup)
    : BASE_DIR(std::move(setup.base_dir)),
      ASSETS_DIR(setup.folders.assets),
      USER_ASSETS_DIR(setup.folders.user_assets),
      REPORTS_DIR(setup.folders.reports),
      geo(std::move(setup.geo)),
      who(std::move(setup.who)),
      analysis(std::move(setup.analysis)),
      _dialog_parent(dialog_parent),
      _dialogs(std::move(setup.dialogs)),
      _settings(
          setup.settings_file.empty()
              ? std::make_unique<QSettings>(QSettings::IniFormat, QSettings::UserScope,
                                            QStringLiteral("tarvelin"), QStringLiteral("tarvelin"))
              : std::make_unique<QSettings>(QString::fromStdString(setup.settings_file.string()),
                                            QSettings::IniFormat)),
      _poster(std::make_shared<UiPoster>(this)),
      _geoip_step(std::move(setup.geoip_step)),
      _registry_step(std::move(setup.registry_step)),
      _status(QStringLiteral("Ready.")) {}

WindowContext::~WindowContext() {
    // A task still running keeps the poster; from now on its updates are dropped.
    _poster->detach();
}

std::optional<QString> WindowContext::open_file(const QString& kind, const QString& title,
                                                const std::vector<FileFilter>& filters) {
    start_in_folder_of(kind);
    std::optional<QString> chosen = _dialogs->open_file(_dialog_parent, title, filters);
    remember_folder(kind, chosen);
    return chosen;
}

std::optional<QString> WindowContext::save_file(const QString& kind, const QString& title,
                                                const QString& default_suffix,
                                                const std::vector<FileFilter>& filters) {
    start_in_folder_of(kind);
    std::optional<QString> chosen =
        _dialogs->save_file(_dialog_parent, title, default_suffix, filters);
    remember_folder(kind, chosen);
    return chosen;
}

// Each kind has its own key: after choosing /data/lists/a.txt for kind "batch", "folders/batch"
// holds /data/lists and the next such dialog starts there. With nothing stored, the dialogs get an
// empty folder name.
void WindowContext::start_in_folder_of(const QString& kind) {
    _dialogs->set_start_folder(_settings->value(QStringLiteral("folders/") + kind).toString());
}

void WindowContext::remember_folder(const QString& kind, const std::optional<QString>& chosen) {
    // A cancelled dialog keeps the folder remembered before.
    if (!chosen || chosen->isEmpty()) return;
    _settings->setValue(QStringLiteral("folders/") + kind, QFileInfo(*chosen).absolutePath());
}

void WindowContext::bind_status(QLabel* status, QLabel* indicator) {
    _status.bind(status);
    _indicator = indicator;
}

// Changes only what is shown: `busy` sets the indicator, not _busy, which set_busy changes. A text
// set before bind_status is kept and appears on binding.
void WindowContext::set_status(const std::string& msg, bool busy) {
    _status.set(QString::fromStdString(msg));
    if (_indicator == nullptr) return;
    _indicator->setText(busy ? QStringLiteral("BUSY") : QStringLiteral("IDLE"));
    set_tone(_indicator, busy ? Tone::Warn : Tone::Dim);
}

// The area must have a TextFeed, as those from make_text_area do, because the result is used
// without a null test.
void WindowContext::bind_log(QPlainTextEdit* area) {
    _log_feed = TextFeed::of(area);
    _log_feed->set_follow_end(true);
}

// Entries before bind_log are dropped. The time is taken here, so an entry from a task carries the
// moment its update ran, not the moment the task logged it.
void WindowContext::log(const std::string& msg, const std::string& level) {
    if (_log_feed == nullptr) return;
    // The feed appends with a cursor of its own: the user's cursor and selection in the log
    // stay where they are.
    _log_feed->append("[" + now_log_time() + "] " + level + ": " + msg + "\n");
}

// Shows the current status text again, so that only the indicator changes.
void WindowContext::set_busy(bool busy) {
    _busy = busy;
    set_status(_status.get().toStdString(), busy);
}

TaskContext WindowContext::task_context() const {
    return TaskContext{_poster, geo, who, analysis, _geoip_step, _registry_step, task_views()};
}

// Does not set the busy state itself, only ends it: a caller that wants it shown calls
// set_busy(true) first. The TaskContext is gathered in the calling thread, before the new one
// starts.
void WindowContext::start_task(std::function<void(const TaskContext&)> body) {
    auto run = [task = task_context(), body = std::move(body)] {
        // An exception leaving a thread's function would end the whole program.
        try {
            body(task);
        } catch (const std::exception& e) {
            report_to_stderr(std::string("Exception in background task: ") + e.what());
        } catch (...) {
            report_to_stderr("Exception in background task: unknown failure");
        }
        // Posted after the body, failed or not, so it runs behind the updates the body posted from
        // this thread: results appear before IDLE.
        task.post_to_ui([](WindowContext& context) { context.set_busy(false); });
    };
    try {
        // Detached: a task never keeps the program alive; the poster drops its late updates.
        std::thread(std::move(run)).detach();
    } catch (const std::system_error& e) {
        report_to_stderr(std::string("Background task could not start: ") + e.what());
        // The body never ran, so nothing else would end the busy state.
        set_busy(false);
    }
}

}  // namespace tarvelin
