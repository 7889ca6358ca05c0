/*
 * Builds the Analysis tab as a grid of header, field table and note, and fills the table from an
 * analysis record. The Recompute button passes the window context and this tab to
 * recompute_analysis(). The constructor also registers the tab as the context's analysis view,
 * through which show_analysis() receives a record and replaces all rows.
 */
#include "app/analysis_tab.h"

#include <QBoxLayout>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QTreeWidget>
#include <string>

#include "app/tab_kit.h"
#include "common/json_text.h"
#include "export/batch_summary.h"

namespace tarvelin {
namespace {

constexpr int ANALYSIS_TABLE_ROWS = 18;
// The analysis yields at most five signals; the cap only guards the table's height.
constexpr std::size_t MAX_SIGNAL_ROWS = 50;

// The rows of one analysis record ({tor_flags, confidence, summary}), in the table's order.
void fill_analysis_rows(QTreeWidget* table, const ValueTree& analysis) {
    // Every member read here must be present in the record, even if its value is null or empty.
    const ValueTree& confidence = analysis.at("confidence");
    const ValueTree& summary = analysis.at("summary");
    // Without a registry country the score rests on the databases alone: the rating says so.
    const ValueTree& rir = confidence.at("rir_country");
    // Null, any other non-text value and the empty text all count as no registry country.
    const bool registry_data = rir.is_string() && !rir.get<std::string>().empty();
    for (const char* key : {"score", "rating", "geo_country", "asn_country", "rir_country"}) {
        std::string value = text_form(confidence.at(key));
        // Only the rating is reworded; the other values are shown as they stand in the record.
        if (std::string_view(key) == "rating") value = shown_rating(value, registry_data);
        add_row(table, std::string("confidence.") + key, value);
    }
    const ValueTree& flags = analysis.at("tor_flags");
    if (flags.empty()) {
        // A placeholder row tells an analysis without flags from a table not yet filled.
        add_row(table, "tor.flag", "(none)");
    } else {
        for (const ValueTree& flag : flags) add_row(table, "tor.flag", text_form(flag));
    }
    std::size_t shown = 0;
    for (const ValueTree& signal : confidence.at("signals")) {
        // The count is compared before it is raised, so 50 signals are shown and the 51st ends the
        // loop.
        if (shown++ == MAX_SIGNAL_ROWS) break;
        add_row(table, "signal", text_form(signal));
    }
    add_row(table, "summary.asn", text_form(summary.at("asn")));
    add_row(table, "summary.asn_org", text_form(summary.at("asn_org")));
}

}  // namespace

AnalysisTab::AnalysisTab(WindowContext& context, QWidget* parent)
    : QWidget(parent), _context(context) {
    setObjectName(QStringLiteral("tab_analysis"));
    setAutoFillBackground(true);
    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(0);
    grid->setColumnStretch(0, 1);
    // Row 1 holds the table and takes all spare height; the header in row 0 and the note in row 2
    // keep theirs.
    grid->setRowStretch(1, 1);

    grid->addLayout(tab_header(this, QStringLiteral("lbl_analysis_heading"),
                               QStringLiteral("Interpretation Layer"),
                               QStringLiteral("btn_recompute"), QStringLiteral("Recompute")),
                    0, 0);

    _tree_analysis =
        make_field_table(this, QStringLiteral("tree_analysis"), QStringLiteral("Signal"),
                         QStringLiteral("Value"), ANALYSIS_TABLE_ROWS);
    add_with_vertical_bar(grid, _tree_analysis, 1, QStringLiteral("tree_analysis_yscroll"));

    QLabel* note = dim_note(this, QStringLiteral("lbl_analysis_note"),
                            QStringLiteral("Tor flags are heuristics. Confidence score reflects "
                                           "cross-source agreement, not true user origin."));
    note->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    grid->addLayout(padded(note, 10, 0, 10, 10), 2, 0);

    // The button is found by the object name given to tab_header() above, so both names must match
    // and the header must be built first.
    connect(findChild<QPushButton*>(QStringLiteral("btn_recompute")), &QPushButton::clicked, this,
            &AnalysisTab::recompute);
    context.views().analysis = UiTarget<AnalysisView>(this, this);
}

void AnalysisTab::recompute() {
    recompute_analysis(_context, *this);
}

void AnalysisTab::show_analysis(const ValueTree& analysis) {
    // Without clearing, the rows of each analysis would be added below those of the one before.
    _tree_analysis->clear();
    fill_analysis_rows(_tree_analysis, analysis);
}

}  // namespace tarvelin
