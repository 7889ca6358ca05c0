// The log and the Logs tab.
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollBar>
#include <QTabWidget>

#include "app/app_test_support.h"

namespace tarvelin::testing {
namespace {

using AppLog = WindowTest;

// The whole log is matched against one pattern, so a missing, extra or reordered entry fails as
// surely as a wrong one. The time is matched only by its shape, because the clock differs from run
// to run. The first call passes no level and is expected to come out as INFO.
TEST_F(AppLog, WritesTimeLevelAndMessageLines) {
    App& a = open_window();
    a.log("Databases reloaded.");
    a.log("GeoIP error: No GeoIP databases loaded (City/Country/ASN).", "WARN");
    // A newline inside a message is kept as it is: "line two" is expected without a time and level
    // of its own.
    a.log("System WHOIS not available: line one\nline two", "WARN");
    // The byte 0xff never occurs in valid UTF-8, so the log is expected to show U+FFFD in its
    // place and keep the rest of the message.
    a.log("Analysis compute failed: \xff bad byte", "ERROR");
    const QRegularExpression expected(QStringLiteral(
        "^\\[\\d\\d:\\d\\d:\\d\\d\\] INFO: Databases reloaded\\.\\n"
        "\\[\\d\\d:\\d\\d:\\d\\d\\] WARN: GeoIP error: No GeoIP databases loaded "
        "\\(City/Country/ASN\\)\\.\\n"
        "\\[\\d\\d:\\d\\d:\\d\\d\\] WARN: System WHOIS not available: line one\\nline two\\n"
        "\\[\\d\\d:\\d\\d:\\d\\d\\] ERROR: Analysis compute failed: \\x{fffd} bad byte\\n$"));
    EXPECT_TRUE(expected.match(a.tab_logs()->txt_logs()->toPlainText()).hasMatch())
        << a.tab_logs()->txt_logs()->toPlainText().toStdString();
}

TEST_F(AppLog, ScrollsToItsEnd) {
    App& a = open_window();
    a.nb()->setCurrentWidget(a.tab_logs());
    QScrollBar* inner = a.tab_logs()->txt_logs()->verticalScrollBar();
    // This is a separate bar found by its object name, not the text widget's own one, so the two
    // have to be kept in step in both directions.
    auto* outer = a.tab_logs()->findChild<QScrollBar*>(QStringLiteral("txt_logs_yscroll"));
    ASSERT_NE(outer, nullptr);
    for (int i = 0; i < 200; ++i) a.log("line " + std::to_string(i));
    // Pending layout and range updates have to run before the bars hold their final values.
    QApplication::processEvents();
    // Without a range above zero, the comparison of value and maximum below would pass as 0 == 0.
    EXPECT_GT(inner->maximum(), 0);
    EXPECT_EQ(inner->value(), inner->maximum());
    EXPECT_EQ(outer->maximum(), inner->maximum());
    EXPECT_EQ(outer->value(), inner->value());
    // The outer bar scrolls the log.
    outer->setValue(0);
    EXPECT_EQ(inner->value(), 0);
    // The view stands at the top here, so this shows that a new entry brings it back to the end.
    a.log("one more");
    EXPECT_EQ(inner->value(), inner->maximum());
}

TEST_F(AppLog, ClearLogsEmptiesTheLogAndTheNextLineStartsOnTheFirstLine) {
    App& a = open_window();
    a.log("first");
    a.log("second");
    QPushButton* clear = button(a.tab_logs(), QStringLiteral("Clear Logs"));
    ASSERT_NE(clear, nullptr);
    clear->click();
    EXPECT_EQ(a.tab_logs()->txt_logs()->toPlainText(), QString());
    a.log("third");
    EXPECT_TRUE(a.tab_logs()->txt_logs()->toPlainText().startsWith(QLatin1Char('[')));
    EXPECT_TRUE(a.tab_logs()->txt_logs()->toPlainText().endsWith(QStringLiteral("INFO: third\n")));
}

TEST_F(AppLog, AppendsWithoutMovingTheUsersCursor) {
    App& a = open_window();
    a.log("first");
    QTextCursor cursor = a.tab_logs()->txt_logs()->textCursor();
    // Position 2 lies inside the time of the first entry; an append made through the widget's own
    // cursor would carry it away to the end.
    cursor.setPosition(2);
    a.tab_logs()->txt_logs()->setTextCursor(cursor);
    a.log("second");
    EXPECT_EQ(a.tab_logs()->txt_logs()->textCursor().position(), 2);
}

TEST_F(AppLog, TabHasTheLogWithScrollBarsAndTwoButtons) {
    App& a = open_window();
    a.nb()->setCurrentWidget(a.tab_logs());
    QApplication::processEvents();
    auto* vertical = a.tab_logs()->findChild<QScrollBar*>(QStringLiteral("txt_logs_yscroll"));
    auto* horizontal = a.tab_logs()->findChild<QScrollBar*>(QStringLiteral("txt_logs_xscroll"));
    QPushButton* clear = button(a.tab_logs(), QStringLiteral("Clear Logs"));
    QPushButton* open = button(a.tab_logs(), QStringLiteral("Open Reports Folder"));
    ASSERT_TRUE(vertical && horizontal && clear && open);
    const QRect text = a.tab_logs()->txt_logs()->geometry();
    EXPECT_EQ(text.topLeft(), QPoint(10, 10));
    // QRect::right() is the last column inside the rectangle, hence the + 1. A text 500 wide at x
    // = 10 has right() = 509, so the bar is expected at 520, after a gap of 10.
    EXPECT_EQ(vertical->x(), text.right() + 1 + 10);
    EXPECT_EQ(vertical->geometry().right(), a.tab_logs()->width() - 1);
    EXPECT_EQ(horizontal->y(), text.bottom() + 1 + 10);
    EXPECT_EQ(horizontal->x(), 10);
    EXPECT_EQ(clear->x(), 10);
    EXPECT_EQ(open->geometry().right(), text.right());
    EXPECT_GT(clear->y(), horizontal->y());
    EXPECT_EQ(a.tab_logs()->height() - 1 - clear->geometry().bottom(), 10);
    EXPECT_FALSE(a.tab_logs()->txt_logs()->isReadOnly());
}

}  // namespace
}  // namespace tarvelin::testing
