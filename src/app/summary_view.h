// SummaryView: what a batch found, at a glance: the address counts (located, not located),
// the top ASNs and countries with counts, shares and horizontal bars, the exit flags and the
// confidence ratings with bars, and the clusters that carry density flags. Each list is a
// table (objectName tbl_summary_asns, tbl_summary_countries, tbl_summary_flags,
// tbl_summary_ratings, tbl_summary_clusters) whose last column draws the bar. UI thread only.
#pragma once

#include <QWidget>
#include <memory>

#include "export/batch_summary.h"

class QLabel;
class QTreeWidget;

namespace tarvelin {

class SummaryView final : public QWidget {
  public:
    explicit SummaryView(QWidget* parent = nullptr);

    // Fills every list from `summary`; null empties them. `note` follows the counts (such as
    // how many rows lack their registry data).
    void show_summary(std::shared_ptr<const BatchSummary> summary, const QString& note = {});

    QLabel* lbl_summary_counts() const { return _counts; }
    QTreeWidget* tbl_summary_asns() const { return _asns; }
    QTreeWidget* tbl_summary_countries() const { return _countries; }
    QTreeWidget* tbl_summary_flags() const { return _flags; }
    QTreeWidget* tbl_summary_ratings() const { return _ratings; }
    QTreeWidget* tbl_summary_clusters() const { return _clusters; }

  private:
    QLabel* _counts = nullptr;
    QTreeWidget* _asns = nullptr;
    QTreeWidget* _countries = nullptr;
    QTreeWidget* _flags = nullptr;
    QTreeWidget* _ratings = nullptr;
    QTreeWidget* _clusters = nullptr;
};

}  // namespace tarvelin
