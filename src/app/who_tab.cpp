// The CIDR / RDAP / WHOIS tab and the registry step: the Field / Value table of the RDAP
// summary, the raw text area (RDAP record as JSON, then the system whois answer), its Clear
// button, and the worker step that runs both lookups and hands the results to the window.
#include <QBoxLayout>
#include <QGridLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTextCursor>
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
#include "app/theme.h"
#include "common/display_rows.h"
#include "common/json_text.h"
#include "registry/whois_engine.h"

namespace tarvelin {
namespace {

// Beyond these the records stay in the JSON text only, which keeps the table at 306 rows.
constexpr std::size_t SHOWN_NETS = 25;
constexpr std::size_t SHOWN_CONTACTS = 25;

const ValueTree& member(const ValueTree& object, const char* key) {
    static const ValueTree none;
    if (!object.is_object()) return none;
    const auto it = object.find(key);
    return it == object.end() ? none : *it;
}

std::string whois_banner() {
    const std::string rule(78, '=');
    return "\n\n" + rule + "\nSYSTEM WHOIS\n" + rule + "\n";
}

// The six highlight rows. `ip` is shown as typed (brackets or port included), not canonical.
std::vector<DisplayRow> highlight_rows(const std::string& ip, const ValueTree& summary) {
    const ValueTree& query = member(summary, "query");
    const ValueTree& best = member(summary, "best_cidr");
    const bool no_best =
        best.is_null() || (best.is_string() && best.get_ref<const std::string&>().empty());
    const ValueTree& cidr = no_best ? member(query, "asn_cidr") : best;
    return {
        {"highlight.ip", ip},
        {"highlight.best_cidr", text_form(cidr)},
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

// Every row at once, so the table lays itself out once rather than once per row.
void fill_table(QTreeWidget* table, const std::vector<DisplayRow>& rows) {
    QList<QTreeWidgetItem*> items;
    items.reserve(static_cast<qsizetype>(rows.size()));
    for (const DisplayRow& row : rows) {
        items.append(new QTreeWidgetItem(
            QStringList{QString::fromStdString(row.field), QString::fromStdString(row.value)}));
    }
    table->addTopLevelItems(items);
}

void append_text(QPlainTextEdit* area, const QString& text) {
    QTextCursor end(area->document());
    end.movePosition(QTextCursor::End);
    end.insertText(text);
}

}  // namespace

void App::_build_tab_who() {
    auto* grid = new QGridLayout(tab_who);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(0);
    grid->setColumnStretch(0, 1);
    grid->setRowStretch(1, 1);
    grid->setRowStretch(3, 1);

    auto* header = new QHBoxLayout;
    header->setContentsMargins(10, 10, 10, 6);
    header->setSpacing(0);
    auto* title = new QLabel(QStringLiteral("CIDR / RDAP / WHOIS"), tab_who);
    title->setObjectName(QStringLiteral("lbl_who_title"));
    title->setFont(heading_font());
    auto* clear = new QPushButton(QStringLiteral("Clear"), tab_who);
    clear->setObjectName(QStringLiteral("btn_clear_who"));
    header->addWidget(title);
    header->addStretch(1);
    header->addWidget(clear);
    grid->addLayout(header, 0, 0);

    tree_who = make_field_table(tab_who, QStringLiteral("tree_who"), QStringLiteral("Field"),
                                QStringLiteral("Value"), 12);
    grid->addLayout(padded(tree_who, 10, 0, 10, 10), 1, 0);
    QScrollBar* tree_bar = linked_scroll_bar(tree_who, Qt::Vertical, tab_who);
    tree_bar->setObjectName(QStringLiteral("tree_who_yscroll"));
    grid->addLayout(padded(tree_bar, 0, 0, 0, 10), 1, 1);

    auto* note = new QLabel(QStringLiteral("Raw RDAP JSON + System WHOIS (read-only)"), tab_who);
    note->setObjectName(QStringLiteral("lbl_rdap_note"));
    note->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    set_tone(note, Tone::Dim);
    grid->addLayout(padded(note, 10, 0, 10, 4), 2, 0);

    txt_rdap = make_text_area(tab_who, QStringLiteral("txt_rdap"), 12);
    grid->addLayout(padded(txt_rdap, 10, 0, 10, 10), 3, 0);
    QScrollBar* text_bar = linked_scroll_bar(txt_rdap, Qt::Vertical, tab_who);
    text_bar->setObjectName(QStringLiteral("txt_rdap_yscroll"));
    grid->addLayout(padded(text_bar, 0, 0, 0, 10), 3, 1);
    QScrollBar* side_bar = linked_scroll_bar(txt_rdap, Qt::Horizontal, tab_who);
    side_bar->setObjectName(QStringLiteral("txt_rdap_xscroll"));
    grid->addLayout(padded(side_bar, 10, 0, 10, 0), 4, 0);

    // No busy test: Clear works while a task runs.
    connect(clear, &QPushButton::clicked, this, &App::_clear_who);
}

void App::_whois_worker(const TaskContext& task, const std::string& ip) {
    try {
        task.set_status("Running RDAP/WHOIS...", true);
        // As typed: a port or brackets show in the log; the engine drops them.
        task.log("RDAP lookup: " + ip);
        WhoisResult result = task.who->lookup_rdap(ip);
        ValueTree summary = result.summary.is_null() ? empty_object() : std::move(result.summary);
        ValueTree raw = result.raw.is_null() ? empty_object() : std::move(result.raw);

        // Rows and text are made here from the result, never read back from the stored fields,
        // which a Clear may have emptied meanwhile.
        std::vector<DisplayRow> rows;
        std::string json;
        if (result.ok) {
            rows = highlight_rows(ip, summary);
            add_record_rows(rows, member(summary, "nets"), "nets", SHOWN_NETS);
            add_record_rows(rows, member(summary, "contacts"), "contacts", SHOWN_CONTACTS);
            json = safe_json(raw);
        }

        task._post_to_ui([summary = std::move(summary), raw = std::move(raw)](App& app) {
            app.last_who_summary = summary;
            app.last_who_raw = raw;
        });
        task._post_to_ui([](App& app) {
            app._clear_tree(app.tree_who);
            app.txt_rdap->clear();
            app.last_system_whois.clear();
        });

        if (result.ok) {
            task._post_to_ui(
                [rows = std::move(rows)](App& app) { fill_table(app.tree_who, rows); });
            task._post_to_ui([text = QString::fromStdString(json)](App& app) {
                app.txt_rdap->setPlainText(text);
            });
            task.set_status("RDAP lookup complete.", true);
        } else {
            task._post_to_ui(
                [error = result.error](App& app) { add_row(app.tree_who, "error", error); });
            task.log("RDAP error: " + result.error, "WARN");
            task.set_status("RDAP failed, trying system whois...", true);
        }

        SystemWhoisResult whois = task.who->lookup_system_whois(ip);
        if (whois.ok) {
            task._post_to_ui(
                [text = whois.text](App& app) mutable { app.last_system_whois = std::move(text); });
            task.log("System WHOIS collected.");
        } else {
            task.log("System WHOIS not available: " + log_text(whois.text), "WARN");
        }

        // The box shows the head of a huge answer; last_system_whois above keeps it whole.
        if (whois.ok) {
            task._post_to_ui(
                [text = QString::fromStdString(whois_banner() + shown_whois_text(whois.text))](
                    App& app) { append_text(app.txt_rdap, text); });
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

void App::_clear_who() {
    _clear_tree(tree_who);
    txt_rdap->clear();
    last_who_summary = empty_object();
    last_who_raw = empty_object();
    last_system_whois.clear();
}

}  // namespace tarvelin
