/*
 * Shows the program's log and opens the reports folder in the desktop's file manager. The
 * constructor builds the text area and its buttons and gives the area to the window context, which
 * writes the lines from then on. Opening the folder goes through the desktop shell on Windows and
 * through an external opener command elsewhere, where the call blocks the UI thread until that
 * command ends.
 */
#include "app/logs_tab.h"

#include <QBoxLayout>
#include <QGridLayout>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QScrollBar>
#include <QStandardPaths>
#include <QStringList>

#include "app/tab_kit.h"
#include "app/text_feed.h"

#if defined(Q_OS_WIN)
#include <QDesktopServices>
#include <QUrl>
#endif

namespace tarvelin {

LogsTab::LogsTab(WindowContext& context, QWidget* parent) : QWidget(parent), _context(context) {
    setObjectName(QStringLiteral("tab_logs"));
    setAutoFillBackground(true);
    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(0);
    grid->setColumnStretch(0, 1);
    grid->setRowStretch(0, 1);

    _txt_logs = make_text_area(this, QStringLiteral("txt_logs"), 24);
    add_with_vertical_bar(grid, _txt_logs, 0, QStringLiteral("txt_logs_yscroll"), 10);
    QScrollBar* horizontal = linked_scroll_bar(_txt_logs, Qt::Horizontal, this);
    horizontal->setObjectName(QStringLiteral("txt_logs_xscroll"));
    grid->addLayout(padded(horizontal, 10, 0, 10, 0), 1, 0);

    auto* bar = new QHBoxLayout;
    bar->setContentsMargins(10, 0, 10, 10);
    auto* clear = new QPushButton(QStringLiteral("Clear Logs"), this);
    clear->setObjectName(QStringLiteral("btn_clear_logs"));
    auto* open = new QPushButton(QStringLiteral("Open Reports Folder"), this);
    open->setObjectName(QStringLiteral("btn_open_reports"));
    bar->addWidget(clear);
    // The stretch between the two buttons keeps them at opposite ends of the bar.
    bar->addStretch(1);
    bar->addWidget(open);
    grid->addLayout(bar, 2, 0);

    _context.bind_log(_txt_logs);
    // The click goes to the feed attached to the area, not to the text widget's own clear.
    connect(clear, &QPushButton::clicked, TextFeed::of(_txt_logs), &TextFeed::clear);
    connect(open, &QPushButton::clicked, this, &LogsTab::open_reports);
}

void LogsTab::open_reports() {
    const QString folder = QString::fromStdString(_context.REPORTS_DIR.string());
    QWidget* parent = _context.dialog_parent();
#if defined(Q_OS_WIN)
    if (!QDesktopServices::openUrl(QUrl::fromLocalFile(folder))) {
        _context.dialogs().error(parent, QStringLiteral("Open failed"),
                                 QStringLiteral("The desktop shell could not open %1").arg(folder));
    }
#else
#if defined(Q_OS_MACOS)
    const QString opener = QStringLiteral("open");
#else
    const QString opener = QStringLiteral("xdg-open");
#endif
    // Every outcome is said in the status line and the log, with the folder.
    const auto failed = [this, parent, &folder](const QString& why) {
        const std::string line =
            "Could not open the reports folder " + folder.toStdString() + ": " + why.toStdString();
        _context.log(line, "ERROR");
        _context.set_status(line);
        _context.dialogs().error(parent, QStringLiteral("Open failed"), why);
    };
    // Looked up before the start, so a command that is not on the PATH gets its own plain message.
    // An empty result means it was not found.
    const QString program = QStandardPaths::findExecutable(opener);
    if (program.isEmpty()) {
        failed(QStringLiteral("%1: command not found").arg(opener));
        return;
    }
    // What QProcess::execute does (the program's own streams, no shell, wait until it ends),
    // with the start failure's text kept for the message box.
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedChannels);
    process.setInputChannelMode(QProcess::ForwardedInputChannel);
    // The folder travels as one argument without a shell, so a path such as "/home/a b/reports"
    // needs no quoting.
    process.start(program, QStringList{folder});
    // -1 means no time limit: the call returns once the opener runs or its start has failed, and
    // only then is errorString() worth showing.
    if (!process.waitForStarted(-1)) {
        failed(QStringLiteral("%1: %2").arg(opener, process.errorString()));
        return;
    }
    process.waitForFinished(-1);
    // The opener fails when no program on this desktop opens folders (no file manager).
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        // The opener did start here, so this is a warning in the log and the status line, without
        // a message box. An xdg-open that ends with code 3 gives "(xdg-open exited with status
        // 3)".
        const std::string line = "Could not open the reports folder " + folder.toStdString() +
                                 ": no program could open it (" + opener.toStdString() +
                                 " exited with status " + std::to_string(process.exitCode()) + ")";
        _context.log(line, "WARN");
        _context.set_status(line);
        return;
    }
    // Reached only after a normal exit with code 0.
    _context.set_status("Opened the reports folder " + folder.toStdString());
#endif
}

}  // namespace tarvelin
