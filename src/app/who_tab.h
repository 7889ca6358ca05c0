// The CIDR / RDAP / WHOIS tab: the Field / Value table of the RDAP summary, the raw text area
// (RDAP record as JSON, then the system whois answer) and its Clear button. It shows the
// registry step's updates (tasks/registry_task.h), registered as the context's registry view;
// the registry results themselves are kept in the context's last results. UI thread only.
#pragma once

#include <QWidget>
#include <string>
#include <vector>

#include "app/tasks/registry_task.h"
#include "app/window_context.h"

class QPlainTextEdit;
class QLabel;
class QTreeWidget;

namespace tarvelin {

class WhoTab final : public QWidget, private RegistryView {
  public:
    WhoTab(WindowContext& context, QWidget* parent);

    QTreeWidget* tree_who() const { return _tree_who; }
    // Where the shown answer came from (live or the registry cache, when fetched, how old).
    QLabel* lbl_who_source() const { return _lbl_source; }
    QPlainTextEdit* txt_rdap() const { return _txt_rdap; }

    // Clear: the table, the text area and the registry's part of the last results (the RDAP
    // summary and record, the system whois answer). Works while a task runs.
    void clear();

  private:
    void clear_shown() override;
    void show_rows(const std::vector<DisplayRow>& rows) override;
    void show_raw(std::string json) override;
    void append_raw(std::string text) override;
    void show_source(std::string line) override;

    WindowContext& _context;
    QLabel* _lbl_source = nullptr;
    QTreeWidget* _tree_who = nullptr;
    QPlainTextEdit* _txt_rdap = nullptr;
};

}  // namespace tarvelin
