#include "app/who_tab.h"

#include <QBoxLayout>
#include <QGridLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTreeWidget>
#include <algorithm>
#include <cstddef>
#include <exception>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "app/app.h"
#include "app/tab_kit.h"
#include "app/text_cut.h"
#include "app/text_feed.h"
#include "common/json_text.h"
#include "export/batch_csv.h"
#include "registry/whois_engine.h"

namespace tarvelin {
namespace {

// Beyond these the records stay in the JSON text only, which keeps the table at 306 rows.
constexpr std::size_t SHOWN_NETS = 25;
constexpr std::size_t SHOWN_CONTACTS = 25;

// A member, or null when it is missing.
const ValueTree& member(const ValueTree& object, const char* key) {
    static const ValueTree none;
    const ValueTree* found = find_member(object, key);
    return found == nullptr ? none : *found;
}

std::string whois_banner() {
    const std::string rule(78, '=');
    return "\n\n" + rule + "\nSYSTEM WHOIS\n" + rule + "\n";
}

// The six highlight rows. `ip` is shown as typed (brackets or port included), not canonical.
std::vector<DisplayRow> highlight_rows(const std::string& ip, const ValueTree& summary) {
    const ValueTree& query = member(summary, "query");
    return {
        {"highlight.ip", ip},
        {"highlight.best_cidr", best_cidr_text(summary)},
        {"highlight.asn", text_form(member(query, "asn"))},
        {"highlight.asn_registry", text_form(member(query, "asn_registry"))},
        {"highlight.asn_country", text_form(member(query, "asn_country_code"))},
        {"highlight.asn_description", text_form(member(query, "asn_description"))},
    };
}

void add_record_rows(std::vector<DisplayRow>& rows, const ValueTree& records, const char* name,
                     std::size_t limit) {
    if (!records.is_array()) return;
    const std::size_t n = std::min(records.size(), limit);
    for (std::size_t i = 0; i < n; ++i) {
        std::vector<DisplayRow> more =
            _flatten_dict(records[i], std::string(name) + "[" + std::to_string(i) + "].");
        rows.insert(rows.end(), std::make_move_iterator(more.begin()),
                    std::make_move_iterator(more.end()));
    }
}

}  // namespace

WhoTab::WhoTab(QWidget* parent)
    : QWidget(parent), _last_who_summary(empty_object()), _last_who_raw(empty_object()) {
    setObjectName(QStringLiteral("tab_who"));
    setAutoFillBackground(true);
    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(0);
    grid->setColumnStretch(0, 1);
    grid->setRowStretch(1, 1);
    grid->setRowStretch(3, 1);

    grid->addLayout(
        tab_header(this, QStringLiteral("lbl_who_title"), QStringLiteral("CIDR / RDAP / WHOIS"),
                   QStringLiteral("btn_clear_who"), QStringLiteral("Clear")),
        0, 0);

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
}

void WhoTab::clear() {
    clear_shown();
    _last_who_summary = empty_object();
    _last_who_raw = empty_object();
}

void WhoTab::keep_result(ValueTree summary, ValueTree raw) {
    _last_who_summary = std::move(summary);
    _last_who_raw = std::move(raw);
}

void WhoTab::clear_shown() {
    _tree_who->clear();
    TextFeed::of(_txt_rdap)->clear();
    _last_system_whois.clear();
}

void WhoTab::show_rows(const std::vector<DisplayRow>& rows) {
    fill_table(_tree_who, rows);
}

void WhoTab::show_raw(std::string json) {
    TextFeed::of(_txt_rdap)->set(std::move(json));
}

void WhoTab::append_raw(std::string text) {
    TextFeed::of(_txt_rdap)->append(std::move(text));
}

void WhoTab::lookup_step(const TaskContext& task, const std::string& ip) {
    try {
        task.set_status("Running RDAP/WHOIS...", true);
        // As typed: a port or brackets show in the log; the engine drops them.
        task.log("RDAP lookup: " + ip);
        WhoisResult result = task.who->lookup_rdap(ip);
        ValueTree summary = result.summary.is_null() ? empty_object() : std::move(result.summary);
        ValueTree raw = result.raw.is_null() ? empty_object() : std::move(result.raw);

        // Rows and text are made here from the result, never read back from the kept results,
        // which a Clear may have emptied meanwhile.
        std::vector<DisplayRow> rows;
        std::string json;
        if (result.ok) {
            rows = highlight_rows(ip, summary);
            add_record_rows(rows, member(summary, "nets"), "nets", SHOWN_NETS);
            add_record_rows(rows, member(summary, "contacts"), "contacts", SHOWN_CONTACTS);
            json = safe_json(raw);
        }

        task.post_to_ui([summary = std::move(summary), raw = std::move(raw)](App& app) {
            app.tab_who()->keep_result(summary, raw);
        });
        task.post_to_ui([](App& app) { app.tab_who()->clear_shown(); });

        if (result.ok) {
            task.post_to_ui([rows = std::move(rows)](App& app) { app.tab_who()->show_rows(rows); });
            task.post_to_ui([text = std::move(json)](App& app) mutable {
                app.tab_who()->show_raw(std::move(text));
            });
            task.set_status("RDAP lookup complete.", true);
        } else {
            task.post_to_ui([error = result.error](App& app) {
                app.tab_who()->show_rows({{"error", error}});
            });
            task.log("RDAP error: " + result.error, "WARN");
            task.set_status("RDAP failed, trying system whois...", true);
        }

        SystemWhoisResult whois = task.who->lookup_system_whois(ip);
        if (whois.ok) {
            task.post_to_ui([text = whois.text](App& app) mutable {
                app.tab_who()->keep_system_whois(std::move(text));
            });
            task.log("System WHOIS collected.");
        } else {
            task.log("System WHOIS not available: " + log_text(whois.text), "WARN");
        }

        // The box shows the head of a huge answer; the kept answer above is whole.
        if (whois.ok) {
            task.post_to_ui([text = whois_banner() + shown_whois_text(whois.text)](
                                App& app) mutable { app.tab_who()->append_raw(std::move(text)); });
        }
        task.set_status("CIDR / RDAP / WHOIS complete.");
    } catch (const std::exception& e) {
        task.log(std::string("WHOIS worker exception: ") + e.what(), "ERROR");
        task.set_status("CIDR / RDAP / WHOIS failed.");
    } catch (...) {
        task.log("WHOIS worker exception: unknown failure", "ERROR");
        task.set_status("CIDR / RDAP / WHOIS failed.");
    }
}

}  // namespace tarvelin
