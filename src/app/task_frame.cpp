// The status line, the log, the busy flag and the background tasks of the three actions.
#include <QCoreApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMetaObject>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextCursor>
#include <QTreeWidget>
#include <chrono>
#include <exception>
#include <iostream>
#include <system_error>
#include <thread>

#include "app/app.h"
#include "app/theme.h"
#include "common/address.h"
#include "common/timestamps.h"
#include "common/utf8.h"

namespace tarvelin {
namespace {

constexpr std::chrono::milliseconds RUN_ALL_PAUSE{50};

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
    _post_to_ui(
        [msg = std::move(msg), level = std::move(level)](App& app) { app.log(msg, level); });
}

void TaskContext::set_status(std::string msg, bool busy) const {
    _post_to_ui([msg = std::move(msg), busy](App& app) { app.set_status(msg, busy); });
}

void App::log(const std::string& msg, const std::string& level) {
    const std::string line = "[" + now_log_time() + "] " + level + ": " + msg + "\n";
    // A cursor of its own: the user's cursor and selection in the log stay where they are.
    QTextCursor end(txt_logs->document());
    end.movePosition(QTextCursor::End);
    end.insertText(QString::fromStdString(line));
    QScrollBar* bar = txt_logs->verticalScrollBar();
    bar->setValue(bar->maximum());
}

void App::set_status(const std::string& msg, bool busy) {
    var_status.set(QString::fromStdString(msg));
    lbl_busy->setText(busy ? QStringLiteral("BUSY") : QStringLiteral("IDLE"));
    set_tone(lbl_busy, busy ? Tone::Warn : Tone::Dim);
}

void App::_set_busy(bool busy) {
    _busy = busy;
    set_status(var_status.get().toStdString(), busy);
}

void App::_clear_tree(QTreeWidget* tree) {
    tree->clear();
}

void App::_post_to_ui(UiUpdate update) {
    _poster->post(std::move(update));
}

void App::run_geoip() {
    _start_action(&App::_geoip_thread);
}

void App::run_whois() {
    _start_action(&App::_whois_thread);
}

void App::run_all() {
    _start_action(&App::_run_all_thread);
}

void App::_start_action(TaskBody body) {
    // Refused without a word while a task runs, even with an invalid entry.
    if (_busy) return;
    const std::string ip = trim_unicode(var_ip.get().toStdString());
    try {
        validate_ip(ip);
    } catch (const InvalidIpError& e) {
        dialogs().error(this, QStringLiteral("Invalid IP"), QString::fromStdString(e.what()));
        return;
    }
    _set_busy(true);
    // The task gets the trimmed text as typed; the engines canonicalise it themselves.
    _start_task([body, ip](const TaskContext& task) { body(task, ip); });
}

TaskContext App::_task_context() const {
    return TaskContext{_poster, geo, who, analysis, _geoip_step, _registry_step};
}

void App::_start_task(std::function<void(const TaskContext&)> body) {
    auto run = [task = _task_context(), body = std::move(body)] {
        try {
            body(task);
        } catch (const std::exception& e) {
            report_to_stderr(std::string("Exception in background task: ") + e.what());
        } catch (...) {
            report_to_stderr("Exception in background task: unknown failure");
        }
        task._post_to_ui([](App& app) { app._set_busy(false); });
    };
    try {
        // Detached: a task never keeps the program alive; the poster drops its late updates.
        std::thread(std::move(run)).detach();
    } catch (const std::system_error& e) {
        report_to_stderr(std::string("Background task could not start: ") + e.what());
        _set_busy(false);
    }
}

void App::_geoip_thread(const TaskContext& task, const std::string& ip) {
    task.geoip_step(task, ip);
    task._post_to_ui([](App& app) { app._recompute_analysis(); });
}

void App::_whois_thread(const TaskContext& task, const std::string& ip) {
    task.registry_step(task, ip);
    task._post_to_ui([](App& app) { app._recompute_analysis(); });
}

void App::_run_all_thread(const TaskContext& task, const std::string& ip) {
    task.geoip_step(task, ip);
    std::this_thread::sleep_for(RUN_ALL_PAUSE);
    task.registry_step(task, ip);
    task._post_to_ui([](App& app) { app._recompute_analysis(); });
}

}  // namespace tarvelin
