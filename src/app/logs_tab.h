// The Logs tab: the log text area with its scroll bars and the buttons "Clear Logs" and
// "Open Reports Folder". The window context writes the log lines into its area. UI thread
// only.
#pragma once

#include <QWidget>

#include "app/window_context.h"

class QPlainTextEdit;

namespace tarvelin {

class LogsTab final : public QWidget {
  public:
    LogsTab(WindowContext& context, QWidget* parent);

    QPlainTextEdit* txt_logs() const { return _txt_logs; }

    // Opens the reports folder in the desktop's file manager; a failure to start it is shown
    // in an error box.
    void open_reports();

  private:
    WindowContext& _context;
    QPlainTextEdit* _txt_logs = nullptr;
};

}  // namespace tarvelin
