// Building blocks of the tabs, so that every tab's tables, text areas, scroll bars and
// margins look and behave alike. UI thread only.
//
// Tables are QTreeWidgets with column headings only (no tree column), two left-aligned
// columns; text areas are QPlainTextEdits without line wrapping in MONO_FONT. Both ask for a
// height of a given number of rows or lines and shrink below it when the window is smaller.
#pragma once

#include <QString>
#include <Qt>
#include <string>
#include <vector>

#include "common/display_rows.h"

class QAbstractScrollArea;
class QBoxLayout;
class QGridLayout;
class QHBoxLayout;
class QLabel;
class QPlainTextEdit;
class QScrollBar;
class QTreeWidget;
class QWidget;

namespace tarvelin {

inline constexpr int TABLE_ROW_HEIGHT = 24;
inline constexpr int FIELD_COLUMN_WIDTH = 320;
inline constexpr int VALUE_COLUMN_WIDTH = 780;

// A two-column table named `object_name` ("tree_geo") with the headings `first` and `second`,
// 320 and 780 pixels wide, asking for `rows` rows of height. Its context menu copies the
// current row's value, the current row, or every row as tab-separated text with the headings
// first (the actions act_copy_value, act_copy_row and act_copy_all).
QTreeWidget* make_field_table(QWidget* parent, const QString& object_name, const QString& first,
                              const QString& second, int rows);

// Appends one row; the texts are UTF-8 (bytes that are not come out as U+FFFD).
void add_row(QTreeWidget* table, const std::string& field, const std::string& value);

// Appends every row at once, so that the table lays itself out once rather than once per row.
void fill_table(QTreeWidget* table, const std::vector<DisplayRow>& rows);

// A multi-line text area named `object_name`, no wrapping, MONO_FONT, asking for `lines` lines,
// with its TextFeed (text_feed.h), through which the window puts texts into it.
QPlainTextEdit* make_text_area(QWidget* parent, const QString& object_name, int lines);

// A scroll bar of its own for `area`, to be placed in a grid cell beside or under it: it moves
// with the area (keys, wheel, new content) and scrolls it. The area's built-in bar of that
// orientation is hidden.
QScrollBar* linked_scroll_bar(QAbstractScrollArea* area, Qt::Orientation orientation,
                              QWidget* parent);

// A layout holding only `widget`, with the given outer margins in pixels, for a grid cell or
// a row of a box layout.
QBoxLayout* padded(QWidget* widget, int left, int top, int right, int bottom);

// A label in the dim tone, for the hints and notes of a tab.
QLabel* dim_note(QWidget* parent, const QString& object_name, const QString& text);

// A tab's heading row: the heading on the left, one button on the right.
QHBoxLayout* tab_header(QWidget* tab, const QString& title_name, const QString& title,
                        const QString& button_name, const QString& button_text);

// `area` in column 0 of `row` of a tab's grid with its own vertical scroll bar (named
// `bar_name`) in column 1; both 10 pixels from the tab's edges, `top` pixels from the row
// above.
void add_with_vertical_bar(QGridLayout* grid, QAbstractScrollArea* area, int row,
                           const QString& bar_name, int top = 0);

}  // namespace tarvelin
