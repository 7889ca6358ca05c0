// The handover from a background task to the UI thread, and what a task's steps may use.
//
// UiPoster queues updates for the UI thread's event loop, which applies them one at a time in
// the order they were posted. App clears the poster's target when it is destroyed: updates
// posted or still queued after that are dropped, so a task that outlives its window never
// touches it. An update that throws is reported on standard error and the next one runs.
//
// TaskContext is the worker's view: shared engines, the two lookup steps, and posting. It is
// copied into the worker, so the engines live as long as the task does.
// post() and every TaskContext member may be called from any thread.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "app/app_fwd.h"

namespace tarvelin {

using UiUpdate = std::function<void(App&)>;

class UiPoster : public std::enable_shared_from_this<UiPoster> {
  public:
    explicit UiPoster(App* target) : target_(target) {}

    // Queues `update` to run on the UI thread with the App. Any thread.
    void post(UiUpdate update);

    // From now on updates are dropped. UI thread only (the App's destructor).
    void detach() { target_ = nullptr; }

  private:
    void apply(const UiUpdate& update);

    App* target_;  // read and cleared on the UI thread only
};

// A worker step: runs on the worker thread with the task's context and the address text as
// the action took it (trimmed, not canonical). It touches no widget and no App field itself.
using TaskStep = std::function<void(const TaskContext& task, const std::string& ip)>;

struct TaskContext {
    std::shared_ptr<UiPoster> poster;
    std::shared_ptr<GeoIPEngine> geo;
    std::shared_ptr<WhoisEngine> who;
    std::shared_ptr<AnalysisEngine> analysis;
    TaskStep geoip_step;     // App::_geoip_worker unless a test replaces it
    TaskStep registry_step;  // App::_whois_worker unless a test replaces it

    void _post_to_ui(UiUpdate update) const { poster->post(std::move(update)); }

    // App::log and App::set_status, handed to the UI thread.
    void log(std::string msg, std::string level = "INFO") const;
    void set_status(std::string msg, bool busy = false) const;
};

}  // namespace tarvelin
