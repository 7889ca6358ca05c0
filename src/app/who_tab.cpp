/*
 * Lays out one tab as a grid of five rows and fills it through the overrides of the registry view.
 * The constructor registers the tab with the context; from then on updates arrive through
 * show_rows, show_raw, append_raw and show_source. Raw text passes through the text area's
 * TextFeed, so part of it may still be waiting when a call returns. The overrides leave the stored
 * results alone; clear resets those too.
 */
#include "app/who_tab.h"

#include <QBoxLayout>
#include <QGridLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTreeWidget>
#include <string>
#include <utility>
#include <vector>

#include "app/tab_kit.h"
#include "app/tasks/lookup_task.h"
#include "app/text_feed.h"
#include "common/value_tree.h"

namespace tarvelin {

WhoTab::WhoTab(WindowContext& context, QWidget* parent) : QWidget(parent), _context(context) {
    setObjectName(QStringLiteral("tab_who"));
    setAutoFillBackground(true);
    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(0);
    grid->setColumnStretch(0, 1);
    // The table and the raw text share the spare height equally; the other rows keep their own.
    grid->setRowStretch(1, 1);
    grid->setRowStretch(3, 1);

    QHBoxLayout* header =
        tab_header(this, QStringLiteral("lbl_who_title"), QStringLiteral("CIDR / RDAP / WHOIS"),
                   QStringLiteral("btn_clear_who"), QStringLiteral("Clear"));
    // Where the answer came from, and Refresh: the registry asked again past its cache.
    _lbl_source = dim_note(this, QStringLiteral("lbl_who_source"), QString());
    auto* refresh = new QPushButton(QStringLiteral("Refresh"), this);
    refresh->setObjectName(QStringLiteral("btn_refresh_who"));
    refresh->setToolTip(QStringLiteral("Ask the registry again, past the registry cache"));
    // Both go in before the header's last item, the index counted anew each time: with 3 items the
    // label lands at 2 and Refresh at 3.
    header->insertWidget(header->count() - 1, _lbl_source);
    header->insertWidget(header->count() - 1, refresh);
    grid->addLayout(header, 0, 0);

    _tree_who = make_field_table(this, QStringLiteral("tree_who"), QStringLiteral("Field"),
                                 QStringLiteral("Value"), 12);
    add_with_vertical_bar(grid, _tree_who, 1, QStringLiteral("tree_who_yscroll"));

    grid->addLayout(padded(dim_note(this, QStringLiteral("lbl_rdap_note"),
                                    QStringLiteral("Raw RDAP JSON + System WHOIS (read-only)")),
                           10, 0, 10, 4),
                    2, 0);

    _txt_rdap = make_text_area(this, QStringLiteral("txt_rdap"), 12);
    add_with_vertical_bar(grid, _txt_rdap, 3, QStringLiteral("txt_rdap_yscroll"));
    QScrollBar* side_bar = linked_scroll_bar(_txt_rdap, Qt::Horizontal, this);
    side_bar->setObjectName(QStringLiteral("txt_rdap_xscroll"));
    grid->addLayout(padded(side_bar, 10, 0, 10, 0), 4, 0);

    // No busy test: Clear works while a task runs.
    connect(findChild<QPushButton*>(QStringLiteral("btn_clear_who")), &QPushButton::clicked, this,
            &WhoTab::clear);
    // Refused while a task runs, as the address row's buttons are.
    connect(refresh, &QPushButton::clicked, this,
            [this] { start_lookup(_context, Lookups::RegistryRefresh); });
    // Done last, since the overrides use the widgets made above, and inside the class, since
    // RegistryView is a private base.
    context.views().registry = UiTarget<RegistryView>(this, this);
}

void WhoTab::clear() {
    clear_shown();
    LastResults& last = _context.last_results();
    last.system_whois.clear();
    last.who_summary = empty_object();
    last.who_raw = empty_object();
    last.who_failure = RegistryFailure::None;
    last.who_attempts.clear();
    last.who_source = nullptr;
    last.whois_source = nullptr;
}

// Clearing through the feed also drops waiting pieces; emptying the area alone would let the rest
// of a long answer still come in.
void WhoTab::clear_shown() {
    _tree_who->clear();
    _lbl_source->clear();
    TextFeed::of(_txt_rdap)->clear();
}

void WhoTab::show_rows(const std::vector<DisplayRow>& rows) {
    fill_table(_tree_who, rows);
}

// Replaces the text and drops what waits, so a call after append_raw would discard the appended
// text.
void WhoTab::show_raw(std::string json) {
    TextFeed::of(_txt_rdap)->set(std::move(json));
}

void WhoTab::show_source(std::string line) {
    _lbl_source->setText(QString::fromStdString(line));
}

// Queues behind the pieces of the record still waiting, so the two texts never mix; no line break
// is added between them.
void WhoTab::append_raw(std::string text) {
    TextFeed::of(_txt_rdap)->append(std::move(text));
}

}  // namespace tarvelin
