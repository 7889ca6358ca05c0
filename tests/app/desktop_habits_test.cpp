// Everyday desktop habits: a visible focus mark, Ctrl+Q, the entry's placeholder, the copy
// menu of the result tables, the batch's IP rows as a sortable table and the skipped lines.
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>
#include <QTreeWidget>

#include "app/app_test_support.h"
#include "app/constants.h"
#include "app/tab_kit.h"

namespace tarvelin::testing {
namespace {

using DesktopHabits = WindowTest;

// The accent pixels of a control with the keyboard focus, and without it.
TEST_F(DesktopHabits, EveryKindOfControlShowsTheKeyboardFocus) {
    App& a = open_window();
    tarvelin::GeoipTab* geo = a.tab_geo();
    add_row(geo->tree_geo(), "ip", "192.0.2.1");
    QWidget* controls[] = {
        a.findChild<QPushButton*>(QStringLiteral("btn_geoip")),
        geo->findChild<QPushButton*>(QStringLiteral("btn_clear_geo")),
        geo->tree_geo(),
        a.nb()->tabBar(),
    };
    // The controls share one window, so each pass moves the focus away and back again. A failed
    // ASSERT ends the whole test, leaving the later controls unchecked.
    for (QWidget* control : controls) {
        ASSERT_NE(control, nullptr);
        // The baseline must be taken while the entry has the focus. The events are processed first
        // so that the focus change has reached the control before its pixels are counted.
        a.ent_ip()->setFocus();
        QApplication::processEvents();
        const int unfocused = count_pixels(control, QColor(FG_ACCENT), 16);
        control->setFocus(Qt::TabFocusReason);
        QApplication::processEvents();
        ASSERT_TRUE(control->hasFocus()) << control->objectName().toStdString();
        // Each control is compared with its own unfocused count, since it may show the accent
        // colour anyway: with 30 such pixels before, it needs at least 51 now.
        EXPECT_GT(count_pixels(control, QColor(FG_ACCENT), 16), unfocused + 20)
            << control->objectName().toStdString();
    }
}

TEST_F(DesktopHabits, CtrlQClosesTheWindowAndTheEntryHasAPlaceholder) {
    App& a = open_window();
    EXPECT_FALSE(a.ent_ip()->placeholderText().isEmpty());
    EXPECT_EQ(a.ent_ip()->text(), QString());
    a.nb()->setCurrentWidget(a.tab_logs());
    a.tab_logs()->txt_logs()->setFocus();
    // The key goes to the log text on another tab, so the shortcut has to work while a child
    // widget holds the focus.
    QTest::keyClick(a.tab_logs()->txt_logs(), Qt::Key_Q, Qt::ControlModifier);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !root->isVisible(); }, WAIT_MS));
}

TEST_F(DesktopHabits, ResultTablesCopyValueRowAndAllAsTabSeparatedText) {
    App& a = open_window();
    QTreeWidget* table = a.tab_geo()->tree_geo();
    add_row(table, "ip", "192.0.2.1");
    // The two escaped bytes are the UTF-8 form of ü; the second escape ends at the n because that
    // is no hex digit.
    add_row(table, "city.name", "M\xC3\xBCnchen");
    table->setCurrentItem(table->topLevelItem(1), 0);
    const auto copy = [&](const char* name) {
        // Without the clearing, an action that copies nothing would pass on the text left by the
        // previous one.
        QApplication::clipboard()->clear();
        auto* action = table->findChild<QAction*>(QString::fromLatin1(name));
        EXPECT_NE(action, nullptr) << name;
        // ASSERT macros need a function returning void, so the lambda leaves by hand before the
        // null pointer is used.
        if (action == nullptr) return QString();
        EXPECT_TRUE(table->actions().contains(action));  // shown in the context menu
        action->trigger();
        return QApplication::clipboard()->text();
    };
    EXPECT_EQ(table->contextMenuPolicy(), Qt::ActionsContextMenu);
    // Column 0 is current, yet the copied value is the text of column 1.
    EXPECT_EQ(copy("act_copy_value"), QStringLiteral("München"));
    EXPECT_EQ(copy("act_copy_row"), QStringLiteral("city.name\tMünchen\n"));
    EXPECT_EQ(copy("act_copy_all"),
              QStringLiteral("Field\tValue\nip\t192.0.2.1\ncity.name\tMünchen\n"));
    // Every result table has the menu.
    for (QTreeWidget* t : {a.tab_who()->tree_who(), a.tab_analysis()->tree_analysis(),
                           a.tab_batch()->tbl_batch_ips()}) {
        EXPECT_EQ(t->actions().size(), 3) << t->objectName().toStdString();
    }
}

}  // namespace
}  // namespace tarvelin::testing
