// The registry step of the address row's lookups (RDAP, then the system whois) and the view
// it shows through (the CIDR / RDAP / WHOIS tab). The step runs on the task's worker and hands
// over, each as its own update, in this order: the RDAP results kept in the last results; the
// table, the text area and the kept whois answer emptied; the rows and the JSON text shown
// (or the error row); the whois answer kept, then appended to the text area (its head only
// when it is huge). The log lines and the statuses come between, as the step reaches them.
#pragma once

#include <string>
#include <vector>

#include "app/window_context.h"
#include "common/display_rows.h"

namespace tarvelin {

// What the registry step shows. The texts go in through the area's TextFeed (UTF-8 bytes; a
// long text fills the area over a few turns of the event loop). UI thread only.
class RegistryView {
  public:
    // Empties the table and the text area.
    virtual void clear_shown() = 0;
    virtual void show_rows(const std::vector<DisplayRow>& rows) = 0;
    virtual void show_raw(std::string json) = 0;
    virtual void append_raw(std::string text) = 0;
    // Where the answer came from, one line ("ripencc RDAP, fetched ..., from cache, 3 h old").
    virtual void show_source(std::string /*line*/) {}

  protected:
    ~RegistryView() = default;
};

// The worker step (worker thread): both lookups of `ip` with the task's WhoisEngine, shown
// through task.views.registry. A failure inside is logged; nothing escapes.
void registry_lookup_step(const TaskContext& task, const std::string& ip);

}  // namespace tarvelin
