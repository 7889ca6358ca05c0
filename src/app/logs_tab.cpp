// The Logs tab: the log text area with its scroll bars and the buttons "Clear Logs" and
// "Open Reports Folder".
#include <QBoxLayout>
#include <QGridLayout>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>

#include "app/app.h"
#include "app/tab_kit.h"

namespace tarvelin {

void App::_build_tab_logs() {
    auto* grid = new QGridLayout(tab_logs);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(0);
    grid->setColumnStretch(0, 1);
    grid->setRowStretch(0, 1);

    txt_logs = make_text_area(tab_logs, QStringLiteral("txt_logs"), 24);
    grid->addLayout(padded(txt_logs, 10, 10, 10, 10), 0, 0);
    QScrollBar* vertical = linked_scroll_bar(txt_logs, Qt::Vertical, tab_logs);
    vertical->setObjectName(QStringLiteral("txt_logs_yscroll"));
    grid->addLayout(padded(vertical, 0, 10, 0, 10), 0, 1);
    QScrollBar* horizontal = linked_scroll_bar(txt_logs, Qt::Horizontal, tab_logs);
    horizontal->setObjectName(QStringLiteral("txt_logs_xscroll"));
    grid->addLayout(padded(horizontal, 10, 0, 10, 0), 1, 0);

    auto* bar = new QHBoxLayout;
    bar->setContentsMargins(10, 0, 10, 10);
    auto* clear = new QPushButton(QStringLiteral("Clear Logs"), tab_logs);
    clear->setObjectName(QStringLiteral("btn_clear_logs"));
    auto* open = new QPushButton(QStringLiteral("Open Reports Folder"), tab_logs);
    open->setObjectName(QStringLiteral("btn_open_reports"));
    bar->addWidget(clear);
    bar->addStretch(1);
    bar->addWidget(open);
    grid->addLayout(bar, 2, 0);

    connect(clear, &QPushButton::clicked, this, [this] { txt_logs->clear(); });
    connect(open, &QPushButton::clicked, this, &App::_open_reports);
}

}  // namespace tarvelin
