// The Analysis tab and the analysis step.
#include <QBoxLayout>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QTreeWidget>
#include <exception>
#include <optional>
#include <string>

#include "analysis_engine/analysis_engine.h"
#include "app/app.h"
#include "app/tab_kit.h"
#include "app/theme.h"
#include "common/address.h"
#include "common/json_text.h"
#include "common/utf8.h"

namespace tarvelin {
namespace {

constexpr int ANALYSIS_TABLE_ROWS = 18;
// The analysis yields at most five signals; the cap only guards the table's height.
constexpr std::size_t MAX_SIGNAL_ROWS = 50;

const ValueTree& record_or_empty(const ValueTree& record) {
    static const ValueTree EMPTY = empty_object();
    return record.is_null() ? EMPTY : record;
}

// The rows of one analysis record ({tor_flags, confidence, summary}), in the table's order.
void fill_analysis_rows(QTreeWidget* table, const ValueTree& analysis) {
    const ValueTree& confidence = analysis.at("confidence");
    const ValueTree& summary = analysis.at("summary");
    for (const char* key : {"score", "rating", "geo_country", "asn_country", "rir_country"}) {
        add_row(table, std::string("confidence.") + key, text_form(confidence.at(key)));
    }
    const ValueTree& flags = analysis.at("tor_flags");
    if (flags.empty()) {
        add_row(table, "tor.flag", "(none)");
    } else {
        for (const ValueTree& flag : flags) add_row(table, "tor.flag", text_form(flag));
    }
    std::size_t shown = 0;
    for (const ValueTree& signal : confidence.at("signals")) {
        if (shown++ == MAX_SIGNAL_ROWS) break;
        add_row(table, "signal", text_form(signal));
    }
    add_row(table, "summary.asn", text_form(summary.at("asn")));
    add_row(table, "summary.asn_org", text_form(summary.at("asn_org")));
}

}  // namespace

void App::_build_tab_analysis() {
    auto* grid = new QGridLayout(tab_analysis);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(0);
    grid->setColumnStretch(0, 1);
    grid->setRowStretch(1, 1);

    auto* header = new QHBoxLayout;
    header->setContentsMargins(10, 10, 10, 6);
    auto* heading = new QLabel(QStringLiteral("Interpretation Layer"), tab_analysis);
    heading->setObjectName(QStringLiteral("lbl_analysis_heading"));
    heading->setFont(heading_font());
    auto* recompute = new QPushButton(QStringLiteral("Recompute"), tab_analysis);
    recompute->setObjectName(QStringLiteral("btn_recompute"));
    recompute->setAutoDefault(false);
    header->addWidget(heading);
    header->addStretch(1);
    header->addWidget(recompute);
    grid->addLayout(header, 0, 0);

    tree_analysis =
        make_field_table(tab_analysis, QStringLiteral("tree_analysis"), QStringLiteral("Signal"),
                         QStringLiteral("Value"), ANALYSIS_TABLE_ROWS);
    grid->addLayout(padded(tree_analysis, 10, 0, 10, 10), 1, 0);
    QScrollBar* vertical = linked_scroll_bar(tree_analysis, Qt::Vertical, tab_analysis);
    vertical->setObjectName(QStringLiteral("tree_analysis_yscroll"));
    grid->addLayout(padded(vertical, 0, 0, 0, 10), 1, 1);

    auto* note = new QLabel(QStringLiteral("Tor flags are heuristics. Confidence score reflects "
                                           "cross-source agreement, not true user origin."),
                            tab_analysis);
    note->setObjectName(QStringLiteral("lbl_analysis_note"));
    note->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    set_tone(note, Tone::Dim);
    grid->addLayout(padded(note, 10, 0, 10, 10), 2, 0);

    connect(recompute, &QPushButton::clicked, this, &App::_recompute_analysis);
}

void App::_recompute_analysis() {
    // The entry as it reads now, which may differ from the address the last task looked up.
    const std::string text = trim_unicode(var_ip.get().toStdString());
    if (text.empty()) return;
    const std::optional<std::string> ip = try_validate_ip(text);
    if (!ip) return;
    try {
        const AnalysisResult result =
            analysis->analyze_ip(*ip, record_or_empty(last_geo), record_or_empty(last_who_summary));
        last_analysis = result.to_value();
        _clear_tree(tree_analysis);
        fill_analysis_rows(tree_analysis, last_analysis);
    } catch (const std::exception& e) {
        log(std::string("Analysis compute failed: ") + e.what(), "ERROR");
    } catch (...) {
        log("Analysis compute failed: unknown failure", "ERROR");
    }
}

}  // namespace tarvelin
