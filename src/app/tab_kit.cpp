/*
 * Makes the widgets that the tabs share and wires their copy menus and scroll bars. Tables and
 * text areas come from small subclasses that change only the preferred height, so a layout can
 * still shrink them. Rows are added after a table is made, and the copy actions read the table
 * when triggered, so later rows are included. Layouts are returned without a parent, and the
 * caller must place them in one that takes ownership.
 */
#include "app/tab_kit.h"

#include <QAction>
#include <QApplication>
#include <QBoxLayout>
#include <QClipboard>
#include <QFontMetrics>
#include <QGridLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTreeWidget>
#include <algorithm>

#include "app/text_feed.h"
#include "app/theme.h"

namespace tarvelin {
namespace {

class FieldTable final : public QTreeWidget {
  public:
    FieldTable(QWidget* parent, int rows) : QTreeWidget(parent), _rows(rows) {}

    QSize sizeHint() const override {
        // The heading, the rows and the frame's two edges: 10 rows ask for 240 pixels plus heading
        // and frame, however many items the table holds.
        const int height =
            header()->sizeHint().height() + _rows * TABLE_ROW_HEIGHT + 2 * frameWidth();
        return {QTreeWidget::sizeHint().width(), height};
    }

  private:
    // Rows of height to ask for, not a limit on the items.
    int _rows;
};

class TextArea final : public QPlainTextEdit {
  public:
    TextArea(QWidget* parent, int lines) : QPlainTextEdit(parent), _lines(lines) {}

    QSize sizeHint() const override {
        const QFontMetrics fm(font());
        const QMargins m = contentsMargins();
        // The font is read on each call, so one set after construction counts. The document margin
        // lies above and below the text, hence twice.
        const int height = _lines * fm.lineSpacing() +
                           2 * static_cast<int>(document()->documentMargin()) + m.top() +
                           m.bottom();
        return {QPlainTextEdit::sizeHint().width(), height};
    }

  private:
    int _lines;
};

// An empty cell still gets its tab, so columns stay aligned; the line end is left to the caller.
QString row_text(const QTreeWidgetItem* item, int columns) {
    QStringList cells;
    for (int column = 0; column < columns; ++column) cells << item->text(column);
    return cells.join(QLatin1Char('\t'));
}

// Copy value, Copy row and Copy all in the table's context menu. The value is the Value
// column's text in a Field / Value table, else the cell under the current column.
void add_copy_actions(QTreeWidget* table) {
    // With this policy Qt builds the menu from the widget's own actions, in the order they are
    // added below.
    table->setContextMenuPolicy(Qt::ActionsContextMenu);
    const auto add = [table](const char* name, const QString& text, auto copy) {
        auto* action = new QAction(text, table);
        action->setObjectName(QString::fromLatin1(name));
        QObject::connect(action, &QAction::triggered, table,
                         [table, copy] { QApplication::clipboard()->setText(copy(table)); });
        table->addAction(action);
    };
    add("act_copy_value", QStringLiteral("Copy value"), [](QTreeWidget* t) {
        const QTreeWidgetItem* item = t->currentItem();
        if (item == nullptr) return QString();
        // Two columns mean a Field / Value table, where column 1 is copied whichever cell was
        // clicked. Otherwise the current column counts, and -1 (none) becomes 0.
        const int column = t->columnCount() == 2 ? 1 : std::max(0, t->currentColumn());
        return item->text(column);
    });
    add("act_copy_row", QStringLiteral("Copy row"), [](QTreeWidget* t) {
        const QTreeWidgetItem* item = t->currentItem();
        return item == nullptr ? QString() : row_text(item, t->columnCount()) + QLatin1Char('\n');
    });
    add("act_copy_all", QStringLiteral("Copy all as tab-separated text"), [](QTreeWidget* t) {
        QString text = row_text(t->headerItem(), t->columnCount()) + QLatin1Char('\n');
        // Only top-level items are visited, which is where add_row and fill_table put every row.
        for (int i = 0; i < t->topLevelItemCount(); ++i)
            text += row_text(t->topLevelItem(i), t->columnCount()) + QLatin1Char('\n');
        return text;
    });
}

}  // namespace

QTreeWidget* make_field_table(QWidget* parent, const QString& object_name, const QString& first,
                              const QString& second, int rows) {
    auto* table = new FieldTable(parent, rows);
    table->setObjectName(object_name);
    table->setColumnCount(2);
    table->setHeaderLabels({first, second});
    table->setRootIsDecorated(false);
    table->setItemsExpandable(false);
    // Lets the view measure one row and use that height for all, so no row may be taller than the
    // others.
    table->setUniformRowHeights(true);
    table->setAllColumnsShowFocus(true);
    table->header()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    // A stretched last section would override the fixed width set for column 1 below.
    table->header()->setStretchLastSection(false);
    // The headings light up under the pointer; the toolkit shows that only on clickable ones.
    // A click sorts nothing.
    table->header()->setSectionsClickable(true);
    table->setColumnWidth(0, FIELD_COLUMN_WIDTH);
    table->setColumnWidth(1, VALUE_COLUMN_WIDTH);
    add_copy_actions(table);
    return table;
}

void add_row(QTreeWidget* table, const std::string& field, const std::string& value) {
    auto* item = new QTreeWidgetItem(
        QStringList{QString::fromStdString(field), QString::fromStdString(value)});
    table->addTopLevelItem(item);
}

void fill_table(QTreeWidget* table, const std::vector<DisplayRow>& rows) {
    // The items are built outside the table, which takes ownership of them in the single insert.
    QList<QTreeWidgetItem*> items;
    items.reserve(static_cast<qsizetype>(rows.size()));
    for (const DisplayRow& row : rows) {
        items.append(new QTreeWidgetItem(
            QStringList{QString::fromStdString(row.field), QString::fromStdString(row.value)}));
    }
    table->addTopLevelItems(items);
}

QPlainTextEdit* make_text_area(QWidget* parent, const QString& object_name, int lines) {
    auto* area = new TextArea(parent, lines);
    area->setObjectName(object_name);
    area->setFont(mono_font());
    area->setLineWrapMode(QPlainTextEdit::NoWrap);
    new TextFeed(area);
    return area;
}

// The hidden inner bar still holds the area's range and position; the outer bar mirrors it and
// sends its own moves back.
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
    // The page step sizes the handle: a range of 0 to 300 with a page step of 100 fills a quarter
    // of the groove.
    const auto follow_range = [inner, outer](int low, int high) {
        outer->setPageStep(inner->pageStep());
        outer->setSingleStep(inner->singleStep());
        outer->setRange(low, high);
    };
    // The area may already hold content, so its state is copied once by hand. The range goes
    // first, because setValue clamps to it.
    follow_range(inner->minimum(), inner->maximum());
    outer->setValue(inner->value());
    QObject::connect(inner, &QScrollBar::rangeChanged, outer, follow_range);
    QObject::connect(inner, &QScrollBar::valueChanged, outer, &QScrollBar::setValue);
    // The two value links do not loop, since setValue signals only a change: inner moves to 40,
    // outer follows, and setting inner to 40 again is silent.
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

QLabel* dim_note(QWidget* parent, const QString& object_name, const QString& text) {
    auto* note = new QLabel(text, parent);
    note->setObjectName(object_name);
    set_tone(note, Tone::Dim);
    return note;
}

QHBoxLayout* tab_header(QWidget* tab, const QString& title_name, const QString& title,
                        const QString& button_name, const QString& button_text) {
    auto* header = new QHBoxLayout;
    header->setContentsMargins(10, 10, 10, 6);
    header->setSpacing(0);
    auto* heading = new QLabel(title, tab);
    heading->setObjectName(title_name);
    heading->setFont(heading_font());
    auto* button = new QPushButton(button_text, tab);
    button->setObjectName(button_name);
    header->addWidget(heading);
    // The stretch takes all spare width, which keeps the button at the right edge.
    header->addStretch(1);
    header->addWidget(button);
    return header;
}

void add_with_vertical_bar(QGridLayout* grid, QAbstractScrollArea* area, int row,
                           const QString& bar_name, int top) {
    // The grid must already be installed on the tab, or this is null and the bar starts without a
    // parent.
    QWidget* tab = grid->parentWidget();
    grid->addLayout(padded(area, 10, top, 10, 10), row, 0);
    QScrollBar* bar = linked_scroll_bar(area, Qt::Vertical, tab);
    bar->setObjectName(bar_name);
    // Same top and bottom margins as the area, so both ends line up; the area's right margin forms
    // the gap between them.
    grid->addLayout(padded(bar, 0, top, 0, 10), row, 1);
}

}  // namespace tarvelin
