// The CIDR / RDAP / WHOIS tab: the Field / Value table of the RDAP summary, the raw text area
// (RDAP record as JSON, then the system whois answer) and its Clear button; the last registry
// results (for the analysis and the report); and the worker step that runs both lookups and
// hands the results to the tab. UI thread only, apart from lookup_step.
#pragma once

#include <QWidget>
#include <string>
#include <vector>

#include "app/window_context.h"
#include "common/display_rows.h"
#include "common/value_tree.h"

class QPlainTextEdit;
class QTreeWidget;

namespace tarvelin {

class WhoTab final : public QWidget {
  public:
    explicit WhoTab(QWidget* parent);

    QTreeWidget* tree_who() const { return _tree_who; }
    QPlainTextEdit* txt_rdap() const { return _txt_rdap; }
    const ValueTree& last_who_summary() const { return _last_who_summary; }
    const ValueTree& last_who_raw() const { return _last_who_raw; }
    // The whole system whois answer (the text area shows its head only).
    const std::string& last_system_whois() const { return _last_system_whois; }

    // Clear: the table, the text area and every kept result. Works while a task runs.
    void clear();

    // The moments of a finished lookup, in this order: the RDAP results are kept; the table,
    // the text area and the kept whois answer emptied; the rows and the JSON text shown (or
    // the error row); the whois answer kept, then appended to the text area. The texts go in
    // through the area's TextFeed (UTF-8 bytes; a long text fills the area over a few turns
    // of the event loop).
    void keep_result(ValueTree summary, ValueTree raw);
    void clear_shown();
    void show_rows(const std::vector<DisplayRow>& rows);
    void show_raw(std::string json);
    void keep_system_whois(std::string text) { _last_system_whois = std::move(text); }
    void append_raw(std::string text);

    // The worker step (worker thread).
    static void lookup_step(const TaskContext& task, const std::string& ip);

  private:
    QTreeWidget* _tree_who = nullptr;
    QPlainTextEdit* _txt_rdap = nullptr;
    ValueTree _last_who_summary;
    ValueTree _last_who_raw;
    std::string _last_system_whois;
};

}  // namespace tarvelin
