// The dark theme as it is drawn: colours of the widget kinds, the accent text cursor, the
// table style, and the indicator's colours.
#include "app/theme.h"

#include <QApplication>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProxyStyle>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>
#include <QTreeWidget>

#include "app/app_test_support.h"
#include "app/constants.h"
#include "app/tab_kit.h"

namespace tarvelin::testing {
namespace {

using WindowTheme = WindowTest;

// A point inside tab `i`, beside its text.
QPoint tab_edge(App& a, int i) {
    // The rectangle is in the tab bar's coordinates, so the point is meant for a picture of the
    // bar and not of the tab widget.
    const QRect tab = a.nb()->tabBar()->tabRect(i);
    return QPoint(tab.left() + 3, tab.bottom() - 3);
}

// The leftmost column of accent pixels in what `widget` shows, or -1.
int accent_column(QWidget* widget) {
    // Draws the widget into a picture. The columns are the outer loop, so the first hit is the
    // leftmost one, and only the exact accent colour counts.
    const QImage image = widget->grab().toImage();
    for (int x = 0; x < image.width(); ++x)
        for (int y = 0; y < image.height(); ++y)
            if (image.pixelColor(x, y).rgb() == QColor(FG_ACCENT).rgb()) return x;
    return -1;
}

TEST_F(WindowTheme, UsesTheFusionStyle) {
    open_window();
    // The theme's style is a proxy, so the name to look for is that of the style beneath it. It is
    // lowered to make the comparison independent of case.
    const QProxyStyle* style = theme_style();
    ASSERT_NE(style, nullptr);
    EXPECT_EQ(style->baseStyle()->name().toLower(), QStringLiteral("fusion"));
}

TEST_F(WindowTheme, PaintsEachWidgetKindInItsColours) {
    App& a = open_window();
    QPushButton* run_all = button(&a, QStringLiteral("RUN ALL"));
    ASSERT_NE(run_all, nullptr);
    // Half the height keeps the points clear of the top and bottom borders: x = 0 then lies on the
    // left border and x = 4 on the face inside it.
    const int mid = run_all->height() / 2;
    struct Case {
        const char* what;
        QWidget* widget;
        QPoint at;
        const char* colour;
    };
    // The points avoid text: the entry is empty and is read near its right end, and the tabs near
    // a lower corner. The window opens with tab 0 selected, which makes tab 1 the other one.
    const Case cases[] = {
        {"window frame", &a, QPoint(3, 3), BG_PANEL},
        {"button face", run_all, QPoint(4, mid), BG_WIDGET},
        {"button border", run_all, QPoint(0, mid), ACCENT_RED},
        {"entry field", a.ent_ip(), QPoint(a.ent_ip()->width() - 6, a.ent_ip()->height() / 2),
         BG_ENTRY},
        {"tab page", a.tab_geo(), QPoint(20, 20), BG_PANEL},
        {"selected tab", a.nb()->tabBar(), tab_edge(a, 0), BG_SELECTED},
        {"other tab", a.nb()->tabBar(), tab_edge(a, 1), BG_WIDGET},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(pixel(c.widget, c.at), name_of(c.colour)) << c.what;
    }
    // Tabs have 12 pixels of inner space left and right of their text.
    const QRect tab = a.nb()->tabBar()->tabRect(1);
    // Measured with the tab bar's own font, so the check does not depend on the font installed.
    // The 24 is twice 12, with 2 pixels left for rounding.
    const int text = QFontMetrics(a.nb()->tabBar()->font()).horizontalAdvance(a.nb()->tabText(1));
    EXPECT_NEAR(tab.width(), text + 24, 2);
}

TEST_F(WindowTheme, ButtonUnderThePointerShowsHoverEvenWhilePressed) {
    App& a = open_window();
    QPushButton* lookup = button(&a, QStringLiteral("GeoIP Lookup"));
    QPushButton* other = button(&a, QStringLiteral("CIDR + RDAP"));
    ASSERT_TRUE(lookup && other);
    const QPoint face(4, lookup->height() / 2);
    QTest::mouseMove(lookup, lookup->rect().center());
    // The hover state arrives through the event loop, so the colour is waited for and not read at
    // once.
    ASSERT_TRUE(QTest::qWaitFor([&] { return pixel(lookup, face) == name_of(BG_HOVER); }, WAIT_MS));
    // The first matching state wins: pressed under the pointer still shows the hover colour.
    lookup->setDown(true);
    EXPECT_EQ(pixel(lookup, face), name_of(BG_HOVER));
    lookup->setDown(false);
    // Pressed without the pointer (by the keyboard): the pressed colour.
    QTest::mouseMove(other, other->rect().center());
    // The button must first lose its hover state, since hover wins over pressed and would hide the
    // colour checked next.
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return pixel(lookup, face) == name_of(BG_WIDGET); }, WAIT_MS));
    lookup->setDown(true);
    EXPECT_EQ(pixel(lookup, face), name_of(BG_PRESSED));
    lookup->setDown(false);
}

TEST_F(WindowTheme, TextAreasHaveTheirColoursAndAnUnfocusedBorder) {
    App& a = open_window();
    a.nb()->setCurrentWidget(a.tab_logs());
    // The focus goes to the entry so that the area, though visible on the current tab, is drawn
    // with its unfocused border.
    a.ent_ip()->setFocus();
    QApplication::processEvents();
    QPlainTextEdit* area = a.tab_logs()->txt_logs();
    EXPECT_EQ(pixel(area, QPoint(0, area->height() / 2)), name_of(BORDER_TEXT));
    // The log is empty here, so the middle of the area shows plain background.
    EXPECT_EQ(pixel(area, QPoint(area->width() / 2, area->height() / 2)), name_of(BG_ENTRY));
    EXPECT_EQ(area->font().family(), QStringLiteral("DejaVu Sans Mono"));
    EXPECT_EQ(area->font().pointSize(), 10);
    EXPECT_EQ(area->lineWrapMode(), QPlainTextEdit::NoWrap);
    // Selected text, shown without the focus (so without a cursor): the selection colour with
    // accent text.
    area->setPlainText(QStringLiteral("MMMMMMMMMMMMMMMMMMMM"));
    // The focus is still in the entry, so this also shows that the selection keeps its colours in
    // an unfocused area.
    area->selectAll();
    QApplication::processEvents();
    EXPECT_GT(count_pixels(area, QColor(BG_SELECTED)), 0);
    EXPECT_GT(count_pixels(area, QColor(FG_ACCENT), 48), 0);
    area->setFocus();
    QApplication::processEvents();
    // Focused, the border takes the base style's focus colour.
    EXPECT_NE(pixel(area, QPoint(0, area->height() / 2)), name_of(BORDER_TEXT));
}

TEST_F(WindowTheme, TextCursorIsDrawnInTheAccentColourWhereTheCursorIs) {
    App& a = open_window();
    a.ent_ip()->setText(QStringLiteral("192.0.2.1"));
    a.ent_ip()->setFocus();
    // False moves the cursor without selecting; a selection would bring its own colours into the
    // picture.
    a.ent_ip()->end(false);
    int column = -1;
    // A text cursor blinks, so a single look could fall into its dark phase. The wait looks until
    // the cursor is drawn and keeps its column.
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return (column = accent_column(a.ent_ip())) >= 0; }, WAIT_MS));
    const int text_end = QFontMetrics(a.ent_ip()->font()).horizontalAdvance(a.ent_ip()->text());
    // The column must lie past the width of the text, but by less than 12 pixels, which leaves
    // room for the field's border and margin and not for a cursor drawn elsewhere.
    EXPECT_GT(column, text_end);
    EXPECT_LT(column, text_end + 12);
    a.ent_ip()->home(false);
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return (column = accent_column(a.ent_ip())) >= 0; }, WAIT_MS));
    EXPECT_LT(column, 8);
    // The toolkit's own cursor (the inverted field colour) is not drawn as well.
    const QColor field(BG_ENTRY);
    // Each channel is taken from 255, which is what drawing the cursor by inversion would make of
    // the field colour.
    const QColor inverted(255 - field.red(), 255 - field.green(), 255 - field.blue());
    EXPECT_EQ(count_pixels(a.ent_ip(), inverted), 0);

    a.nb()->setCurrentWidget(a.tab_logs());
    a.tab_logs()->txt_logs()->setFocus();
    // The accent cursor is not special to the entry: a text area that gets the focus shows it as
    // well.
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return accent_column(a.tab_logs()->txt_logs()) >= 0; }, WAIT_MS));
    // Without the focus the entry shows no cursor.
    EXPECT_EQ(accent_column(a.ent_ip()), -1);
}

TEST_F(WindowTheme, IndicatorShowsBusyInWarnAndIdleInDim) {
    App& a = open_window();
    a.set_status("Running GeoIP lookup...", true);
    EXPECT_EQ(a.lbl_busy()->text(), QStringLiteral("BUSY"));
    // The palette shows which colour was set, and the pixel count that the label is really drawn
    // with it.
    EXPECT_EQ(a.lbl_busy()->palette().color(QPalette::WindowText), QColor(FG_WARN));
    EXPECT_GT(count_pixels(a.lbl_busy(), QColor(FG_WARN)), 0);
    // Left out, the second argument means not busy, so this call also turns the indicator back.
    a.set_status("GeoIP lookup complete.");
    EXPECT_EQ(a.lbl_busy()->text(), QStringLiteral("IDLE"));
    EXPECT_EQ(a.lbl_busy()->palette().color(QPalette::WindowText), QColor(FG_DIM));
    // The same label is drawn again, so no pixel of the busy colour may be left over from before.
    EXPECT_EQ(count_pixels(a.lbl_busy(), QColor(FG_WARN)), 0);
}

TEST_F(WindowTheme, TablesHaveRowsOf24PixelsAndThemedHeadings) {
    App& a = open_window();
    // This table joins a window that is already open, so apply_theme is called again once it is in
    // place.
    QTreeWidget* table = make_field_table(a.tab_geo(), QStringLiteral("tree_test"),
                                          QStringLiteral("Field"), QStringLiteral("Value"), 18);
    // Set by hand to fix the space: two rows of 24 pixels leave most of the height empty, and the
    // columns, 320 + 780 = 1100, are wider than the table.
    table->setGeometry(0, 0, 900, 500);
    table->show();
    a.apply_theme();
    add_row(table, "ip", "192.0.2.1");
    add_row(table, "asn.asn", "64496");
    QApplication::processEvents();
    EXPECT_FALSE(table->rootIsDecorated());
    EXPECT_EQ(table->headerItem()->text(0), QStringLiteral("Field"));
    EXPECT_EQ(table->columnWidth(0), 320);
    EXPECT_EQ(table->columnWidth(1), 780);
    EXPECT_EQ(table->visualItemRect(table->topLevelItem(0)).height(), 24);
    QHeaderView* header = table->header();
    EXPECT_EQ(pixel(header, QPoint(4, header->height() / 2)), name_of(BG_WIDGET));
    QWidget* rows = table->viewport();
    // Near the lower right corner, far below the two rows, so this is the table's own background.
    EXPECT_EQ(pixel(rows, QPoint(rows->width() - 20, rows->height() - 5)), name_of(BG_ENTRY));
    table->setCurrentItem(table->topLevelItem(1));
    table->setFocus();
    QApplication::processEvents();
    const QRect second = table->visualItemRect(table->topLevelItem(1));
    // The row is wider than the viewport, so only its visible part can be counted.
    const QRect shown = second.intersected(rows->rect());
    // More than half of the visible row must have the selection colour; the rest is left for the
    // text and whatever else is drawn on it.
    EXPECT_GT(count_pixels(rows, QColor(BG_SELECTED), 2), shown.width() * shown.height() / 2);
    EXPECT_GT(count_pixels(rows, QColor(FG_ACCENT), 48), 0);
    // A heading under the pointer.
    QTest::mouseMove(header->viewport(), QPoint(FIELD_COLUMN_WIDTH / 2, header->height() / 2));
    // The pointer is in the middle of the first heading and the colour is read at its left edge,
    // so the whole heading must change and not just the spot under the pointer.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return pixel(header, QPoint(4, header->height() / 2)) == name_of(BG_HOVER); },
        WAIT_MS));
    EXPECT_GT(count_pixels(header, QColor(FG_ACCENT), 48), 0);
}

}  // namespace
}  // namespace tarvelin::testing
