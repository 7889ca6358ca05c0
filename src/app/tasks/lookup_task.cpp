/*
 * Checks the entry on the UI thread, then runs the chosen steps one after the other on a worker
 * and posts the analysis last, behind the updates of those steps.
 */
#include "app/tasks/lookup_task.h"

#include <QString>
#include <chrono>
#include <string>
#include <thread>

#include "app/tasks/analysis_task.h"
#include "common/address.h"
#include "common/utf8.h"

namespace tarvelin {
namespace {

constexpr std::chrono::milliseconds RUN_ALL_PAUSE{50};

// The task body (worker thread).
void lookup_task(const TaskContext& task, Lookups which, const std::string& ip) {
    if (which == Lookups::RegistryRefresh) {
        // The task is const here, so the refresh flag goes on a copy, which the step receives in
        // its place.
        TaskContext again = task;
        again.refresh = true;
        again.registry_step(again, ip);
    } else {
        if (which != Lookups::Registry) task.geoip_step(task, ip);
        if (which == Lookups::All) std::this_thread::sleep_for(RUN_ALL_PAUSE);
        if (which != Lookups::GeoIP) task.registry_step(task, ip);
    }
    task.views.analysis.post(
        [](AnalysisView& tab, WindowContext& context) { recompute_analysis(context, tab); });
}

}  // namespace

void start_lookup(WindowContext& context, Lookups which) {
    if (context.busy()) return;
    const std::string ip = trim_unicode(context.address().get().toStdString());
    try {
        validate_ip(ip);
    } catch (const InvalidIpError& e) {
        context.dialogs().error(context.dialog_parent(), QStringLiteral("Invalid IP"),
                                QString::fromStdString(e.what()));
        return;
    }
    // Set before the start so that a second request finds the window busy; the closure holds its
    // own copy of the address.
    context.set_busy(true);
    context.start_task([which, ip](const TaskContext& task) { lookup_task(task, which, ip); });
}

}  // namespace tarvelin
