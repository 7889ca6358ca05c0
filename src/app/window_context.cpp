#include "app/window_context.h"

#include <QCoreApplication>
#include <QLabel>
#include <QMetaObject>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextCursor>
#include <exception>
#include <iostream>
#include <system_error>
#include <thread>

#include "app/app.h"
#include "app/theme.h"
#include "common/timestamps.h"

namespace tarvelin {
namespace {

// One write, so that lines of two threads never interleave.
void report_to_stderr(const std::string& what) {
    std::cerr << (what + "\n") << std::flush;
}

}  // namespace

void UiPoster::post(UiUpdate update) {
    // The application object outlives every window and every task of the program.
    QCoreApplication* loop = QCoreApplication::instance();
    if (loop == nullptr) return;
    QMetaObject::invokeMethod(
        loop, [self = shared_from_this(), update = std::move(update)] { self->apply(update); },
        Qt::QueuedConnection);
}

void UiPoster::apply(const UiUpdate& update) {
    if (target_ == nullptr) return;  // the window is gone
    try {
        update(*target_);
    } catch (const std::exception& e) {
        report_to_stderr(std::string("Exception in a window update: ") + e.what());
    } catch (...) {
        report_to_stderr("Exception in a window update: unknown failure");
    }
}

void TaskContext::log(std::string msg, std::string level) const {
    post_to_ui([msg = std::move(msg), level = std::move(level)](App& app) {
        app.context().log(msg, level);
    });
}

void TaskContext::set_status(std::string msg, bool busy) const {
    post_to_ui([msg = std::move(msg), busy](App& app) { app.context().set_status(msg, busy); });
}

WindowContext::WindowContext(App* window, WindowContextSetup setup)
    : BASE_DIR(std::move(setup.base_dir)),
      ASSETS_DIR(BASE_DIR / "assets"),
      REPORTS_DIR(BASE_DIR / "reports"),
      geo(std::move(setup.geo)),
      who(std::move(setup.who)),
      analysis(std::move(setup.analysis)),
      window_(window),
      dialogs_(std::move(setup.dialogs)),
      poster_(std::make_shared<UiPoster>(window)),
      geoip_step_(std::move(setup.geoip_step)),
      registry_step_(std::move(setup.registry_step)),
      status_(QStringLiteral("Ready.")) {}

WindowContext::~WindowContext() {
    // A task still running keeps the poster; from now on its updates are dropped.
    poster_->detach();
}

QWidget* WindowContext::dialog_parent() const {
    return window_;
}

void WindowContext::bind_status(QLabel* status, QLabel* indicator) {
    status_.bind(status);
    indicator_ = indicator;
}

void WindowContext::set_status(const std::string& msg, bool busy) {
    status_.set(QString::fromStdString(msg));
    if (indicator_ == nullptr) return;
    indicator_->setText(busy ? QStringLiteral("BUSY") : QStringLiteral("IDLE"));
    set_tone(indicator_, busy ? Tone::Warn : Tone::Dim);
}

void WindowContext::log(const std::string& msg, const std::string& level) {
    if (log_area_ == nullptr) return;
    const std::string line = "[" + now_log_time() + "] " + level + ": " + msg + "\n";
    // A cursor of its own: the user's cursor and selection in the log stay where they are.
    QTextCursor end(log_area_->document());
    end.movePosition(QTextCursor::End);
    end.insertText(QString::fromStdString(line));
    QScrollBar* bar = log_area_->verticalScrollBar();
    bar->setValue(bar->maximum());
}

void WindowContext::set_busy(bool busy) {
    busy_ = busy;
    set_status(status_.get().toStdString(), busy);
}

TaskContext WindowContext::task_context() const {
    return TaskContext{poster_, geo, who, analysis, geoip_step_, registry_step_};
}

void WindowContext::start_task(std::function<void(const TaskContext&)> body) {
    auto run = [task = task_context(), body = std::move(body)] {
        try {
            body(task);
        } catch (const std::exception& e) {
            report_to_stderr(std::string("Exception in background task: ") + e.what());
        } catch (...) {
            report_to_stderr("Exception in background task: unknown failure");
        }
        task.post_to_ui([](App& app) { app.context().set_busy(false); });
    };
    try {
        // Detached: a task never keeps the program alive; the poster drops its late updates.
        std::thread(std::move(run)).detach();
    } catch (const std::system_error& e) {
        report_to_stderr(std::string("Background task could not start: ") + e.what());
        set_busy(false);
    }
}

}  // namespace tarvelin
