#include "app/tab_kit.h"

#include <QBoxLayout>
#include <QFontMetrics>
#include <QHeaderView>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTreeWidget>

#include "app/theme.h"

namespace tarvelin {
namespace {

class FieldTable final : public QTreeWidget {
  public:
    FieldTable(QWidget* parent, int rows) : QTreeWidget(parent), rows_(rows) {}

    QSize sizeHint() const override {
        const int height =
            header()->sizeHint().height() + rows_ * TABLE_ROW_HEIGHT + 2 * frameWidth();
        return {QTreeWidget::sizeHint().width(), height};
    }

  private:
    int rows_;
};

class TextArea final : public QPlainTextEdit {
  public:
    TextArea(QWidget* parent, int lines) : QPlainTextEdit(parent), lines_(lines) {}

    QSize sizeHint() const override {
        const QFontMetrics fm(font());
        const QMargins m = contentsMargins();
        const int height = lines_ * fm.lineSpacing() +
                           2 * static_cast<int>(document()->documentMargin()) + m.top() +
                           m.bottom();
        return {QPlainTextEdit::sizeHint().width(), height};
    }

  private:
    int lines_;
};

}  // namespace

QTreeWidget* make_field_table(QWidget* parent, const QString& object_name, const QString& first,
                              const QString& second, int rows) {
    auto* table = new FieldTable(parent, rows);
    table->setObjectName(object_name);
    table->setColumnCount(2);
    table->setHeaderLabels({first, second});
    table->setRootIsDecorated(false);
    table->setItemsExpandable(false);
    table->setUniformRowHeights(true);
    table->setAllColumnsShowFocus(true);
    table->header()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    table->header()->setStretchLastSection(false);
    // The headings light up under the pointer; the toolkit shows that only on clickable ones.
    // A click sorts nothing.
    table->header()->setSectionsClickable(true);
    table->setColumnWidth(0, FIELD_COLUMN_WIDTH);
    table->setColumnWidth(1, VALUE_COLUMN_WIDTH);
    return table;
}

void add_row(QTreeWidget* table, const std::string& field, const std::string& value) {
    auto* item = new QTreeWidgetItem(
        QStringList{QString::fromStdString(field), QString::fromStdString(value)});
    table->addTopLevelItem(item);
}

QPlainTextEdit* make_text_area(QWidget* parent, const QString& object_name, int lines) {
    auto* area = new TextArea(parent, lines);
    area->setObjectName(object_name);
    area->setFont(mono_font());
    area->setLineWrapMode(QPlainTextEdit::NoWrap);
    return area;
}

QScrollBar* linked_scroll_bar(QAbstractScrollArea* area, Qt::Orientation orientation,
                              QWidget* parent) {
    QScrollBar* inner = nullptr;
    if (orientation == Qt::Vertical) {
        area->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        inner = area->verticalScrollBar();
    } else {
        area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        inner = area->horizontalScrollBar();
    }
    auto* outer = new QScrollBar(orientation, parent);
    const auto follow_range = [inner, outer](int low, int high) {
        outer->setPageStep(inner->pageStep());
        outer->setSingleStep(inner->singleStep());
        outer->setRange(low, high);
    };
    follow_range(inner->minimum(), inner->maximum());
    outer->setValue(inner->value());
    QObject::connect(inner, &QScrollBar::rangeChanged, outer, follow_range);
    QObject::connect(inner, &QScrollBar::valueChanged, outer, &QScrollBar::setValue);
    QObject::connect(outer, &QScrollBar::valueChanged, inner, &QScrollBar::setValue);
    return outer;
}

QBoxLayout* padded(QWidget* widget, int left, int top, int right, int bottom) {
    auto* box = new QVBoxLayout;
    box->setContentsMargins(left, top, right, bottom);
    box->setSpacing(0);
    box->addWidget(widget);
    return box;
}

}  // namespace tarvelin
