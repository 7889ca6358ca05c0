/*
 * Shows a batch summary as one line of totals and five tables. Four of them list counts, and share
 * the same filling code and a last column whose bar is painted by a delegate from a number stored
 * in the item. The fifth lists flagged clusters as plain text. Each call of show_summary replaces
 * the whole content, and a null summary brings back the empty state that the constructor also
 * starts with.
 */
#include "app/summary_view.h"

#include <QGridLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPainter>
#include <QStyledItemDelegate>
#include <QTreeWidget>

#include "export/world_map.h"

namespace tarvelin {
namespace {

// The share of the list's largest count, 0..1, kept in the bar column's item.
constexpr int BAR_ROLE = Qt::UserRole + 1;

// Paints a cell as a horizontal bar whose length comes from BAR_ROLE. It draws no text, so a
// column that holds text needs another delegate.
class BarDelegate final : public QStyledItemDelegate {
  public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        // The empty index gives the base class no text or icon, so it draws just the cell's
        // background and selection, and the bar goes on top.
        QStyledItemDelegate::paint(painter, option, QModelIndex());
        const double share = index.data(BAR_ROLE).toDouble();
        // An item without BAR_ROLE data reads as 0 and gets no bar.
        if (share <= 0.0) return;
        const QRectF room = QRectF(option.rect).adjusted(4, 4, -4, -4);
        QRectF bar = room;
        // At least 2 pixels, so that a tiny count stays visible, and at most the full room. In a
        // room 100 pixels wide, a share of 0.25 gives 25 and a share of 0.001 gives 2.
        bar.setWidth(std::max(2.0, room.width() * std::min(share, 1.0)));
        // The view uses the same painter for other cells, so pen, brush and render hint must be
        // put back.
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        painter->setPen(Qt::NoPen);
        painter->setBrush(QColor(MAP_SHADE_HIGH.r, MAP_SHADE_HIGH.g, MAP_SHADE_HIGH.b, 200));
        painter->drawRoundedRect(bar, 2, 2);
        painter->restore();
    }
};

QTreeWidget* make_table(QWidget* parent, const char* name, const QStringList& headers) {
    auto* table = new QTreeWidget(parent);
    table->setObjectName(QString::fromLatin1(name));
    table->setColumnCount(static_cast<int>(headers.size()));
    table->setHeaderLabels(headers);
    table->setRootIsDecorated(false);
    table->setUniformRowHeights(true);
    table->setSelectionMode(QAbstractItemView::ExtendedSelection);
    table->header()->setStretchLastSection(true);
    // A view does not own its delegates; the table as parent deletes this one. The bar is expected
    // in the last column, whatever the number of headers.
    table->setItemDelegateForColumn(static_cast<int>(headers.size()) - 1, new BarDelegate(table));
    return table;
}

// The share in percent with one decimal: 3 of 8 gives "37.5%". A total of 0 is answered first, as
// the division would give no number.
QString share_text(std::size_t count, std::size_t total) {
    return total == 0
               ? QStringLiteral("0.0%")
               : QString::number(100.0 * static_cast<double>(count) / static_cast<double>(total),
                                 'f', 1) +
                     QLatin1Char('%');
}

// One row per count: key, label (when the table has that column), count, share, bar.
void fill_counts(QTreeWidget* table, const std::vector<SummaryCount>& items, std::size_t total,
                 bool with_label) {
    table->clear();
    // Bars are scaled to the largest count, the share text to the total. Counts of 40 and 10 out
    // of 200 read "20.0%" and "5.0%", with bars of 1.0 and 0.25.
    std::size_t full = 0;
    for (const SummaryCount& item : items) full = std::max(full, item.count);
    for (const SummaryCount& item : items) {
        auto* row = new QTreeWidgetItem(table);
        int column = 0;
        row->setText(column++, QString::fromStdString(item.key));
        if (with_label) row->setText(column++, QString::fromStdString(item.label));
        row->setText(column, QString::number(item.count));
        // The column moves on only here, after text and alignment have both been set for the same
        // cell.
        row->setTextAlignment(column++, Qt::AlignRight | Qt::AlignVCenter);
        row->setText(column, share_text(item.count, total));
        row->setTextAlignment(column++, Qt::AlignRight | Qt::AlignVCenter);
        // By now the column is 4 with a label and 3 without. It must be the table's last one,
        // where make_table put the bar delegate.
        row->setData(column, BAR_ROLE,
                     full == 0 ? 0.0 : static_cast<double>(item.count) / static_cast<double>(full));
    }
    // The last column is left out, since it stretches to fill the remaining width.
    for (int c = 0; c + 1 < table->columnCount(); ++c) table->resizeColumnToContents(c);
}

QLabel* title(QWidget* parent, const char* text) {
    auto* label = new QLabel(QString::fromUtf8(text), parent);
    QFont font = label->font();
    font.setBold(true);
    label->setFont(font);
    return label;
}

}  // namespace

SummaryView::SummaryView(QWidget* parent) : QWidget(parent) {
    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(4, 4, 4, 4);
    _counts = new QLabel(this);
    _counts->setObjectName(QStringLiteral("lbl_summary_counts"));
    _counts->setTextInteractionFlags(Qt::TextSelectableByMouse);
    grid->addWidget(_counts, 0, 0, 1, 2);

    _asns = make_table(this, "tbl_summary_asns", {"ASN", "Organisation", "Addresses", "Share", ""});
    _countries =
        make_table(this, "tbl_summary_countries", {"Country", "Name", "Addresses", "Share", ""});
    _flags = make_table(this, "tbl_summary_flags", {"Exit flag", "Addresses", "Share", ""});
    _ratings = make_table(this, "tbl_summary_ratings", {"Rating", "Addresses", "Share", ""});
    _clusters =
        make_table(this, "tbl_summary_clusters", {"ASN", "Organisation", "Addresses", "Flags"});
    // The last column holds the flags as text here, which the bar delegate would not draw; null
    // brings back the table's normal delegate.
    _clusters->setItemDelegateForColumn(3, nullptr);

    grid->addWidget(title(this, "Top ASNs"), 1, 0);
    grid->addWidget(title(this, "Top countries"), 1, 1);
    grid->addWidget(_asns, 2, 0);
    grid->addWidget(_countries, 2, 1);
    grid->addWidget(title(this, "Exit flags"), 3, 0);
    grid->addWidget(title(this, "Confidence ratings"), 3, 1);
    grid->addWidget(_flags, 4, 0);
    grid->addWidget(_ratings, 4, 1);
    grid->addWidget(title(this, "Clusters with density flags"), 5, 0, 1, 2);
    grid->addWidget(_clusters, 6, 0, 1, 2);
    // Spare height is split 3:2:2 between the three rows of tables; the title rows get none.
    grid->setRowStretch(2, 3);
    grid->setRowStretch(4, 2);
    grid->setRowStretch(6, 2);
    show_summary(nullptr);
}

void SummaryView::show_summary(std::shared_ptr<const BatchSummary> summary, const QString& note) {
    // With no summary the note is ignored too.
    if (summary == nullptr) {
        _counts->setText(QStringLiteral("No batch run yet."));
        for (QTreeWidget* t : {_asns, _countries, _flags, _ratings, _clusters}) t->clear();
        return;
    }
    const BatchSummary& s = *summary;
    // Each arg() fills the lowest marker still left, so the calls must stay in the order of the
    // numbers. With 6 of 8 located the text begins "Addresses: 8    Located: 6 (75.0%)".
    _counts->setText(QStringLiteral("Addresses: %1    Located: %2 (%3)    Not located: %4 (%5)")
                         .arg(s.addresses)
                         .arg(s.located)
                         .arg(share_text(s.located, s.addresses))
                         .arg(s.not_located())
                         .arg(share_text(s.not_located(), s.addresses)));
    // Added after the markers are filled, so a "%1" inside the note stays as written.
    if (!note.isEmpty()) _counts->setText(_counts->text() + QStringLiteral("    ") + note);
    // The last argument must agree with the headers set in the constructor: true for tables with a
    // name column after the key, false for the others. A mismatch would shift the counts by one
    // column.
    fill_counts(_asns, s.top_asns, s.addresses, true);
    fill_counts(_countries, s.top_countries, s.addresses, true);
    fill_counts(_flags, s.tor_flags, s.addresses, false);
    fill_counts(_ratings, s.ratings, s.addresses, false);
    _clusters->clear();
    // A long list is cut here; the cluster CSV holds every cluster.
    constexpr std::size_t CLUSTERS_SHOWN = 500;
    for (std::size_t i = 0; i < s.flagged_clusters.size() && i < CLUSTERS_SHOWN; ++i) {
        const AsnCluster& c = s.flagged_clusters[i];
        auto* row = new QTreeWidgetItem(_clusters);
        row->setText(0, QString::fromStdString(c.asn));
        row->setText(1, QString::fromStdString(c.asn_org));
        row->setText(2, QString::number(c.ip_count));
        row->setTextAlignment(2, Qt::AlignRight | Qt::AlignVCenter);
        QStringList flags;
        for (const std::string& f : c.flags) flags << QString::fromStdString(f);
        // Several flags share one cell, parted by semicolons without spaces.
        row->setText(3, flags.join(QLatin1Char(';')));
    }
    // With 620 flagged clusters, 500 rows are followed by one that says "... and 120 more"; with
    // exactly 500 there is no such row.
    if (s.flagged_clusters.size() > CLUSTERS_SHOWN) {
        auto* more = new QTreeWidgetItem(_clusters);
        more->setText(1, QStringLiteral("... and %1 more: the cluster CSV lists them all")
                             .arg(s.flagged_clusters.size() - CLUSTERS_SHOWN));
    }
    for (int c = 0; c < 3; ++c) _clusters->resizeColumnToContents(c);
}

}  // namespace tarvelin
