// The window at start: title, sizes, rows, tabs, status line, last-results state, key binding.
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>

#include "app/app_test_support.h"
#include "app/constants.h"

namespace tarvelin::testing {
namespace {

using WindowStart = WindowTest;

// Also checks that the minimum is enforced and not just set: asking for 400 x 300 gives 980 x 700.
TEST_F(WindowStart, HasTitleSizesAndMinimumSize) {
    App& a = open_window();
    EXPECT_EQ(root->windowTitle(), QStringLiteral("TARVELIN v1.1.0"));
    EXPECT_EQ(root->size(), QSize(1180, 820));
    EXPECT_EQ(root->minimumSize(), QSize(980, 700));
    root->resize(400, 300);
    EXPECT_EQ(root->size(), QSize(980, 700));
    EXPECT_EQ(a.master(), root.get());
    // The App frame fills the window and grows with it.
    root->resize(1300, 900);
    // Layout changes are handled through events, so the new geometry is read only after they have
    // run.
    QApplication::processEvents();
    // Equal only if the frame starts at the window's origin and has its full size, as a child's
    // geometry is relative to its parent.
    EXPECT_EQ(a.geometry(), root->rect());
}

TEST_F(WindowStart, ShowsSixTabsInOrderWithGeoIPCurrent) {
    App& a = open_window();
    const QStringList titles{"GeoIP", "CIDR / RDAP / WHOIS", "Analysis", "Databases", "Batch",
                             "Logs"};
    // In the same order as the titles: the loop pairs them by index, so a new tab needs an entry
    // in both lists.
    const QWidget* pages[] = {a.tab_geo(), a.tab_who(),   a.tab_analysis(),
                              a.tab_db(),  a.tab_batch(), a.tab_logs()};
    // Stops the test on a different count, because the loop would otherwise read tabs that do not
    // exist.
    ASSERT_EQ(a.nb()->count(), titles.size());
    for (int i = 0; i < titles.size(); ++i) {
        EXPECT_EQ(a.nb()->tabText(i), titles[i]);
        EXPECT_EQ(a.nb()->widget(i), pages[i]);
    }
    EXPECT_EQ(a.nb()->currentWidget(), a.tab_geo());
}

TEST_F(WindowStart, StatusLineReadsReadyAndIdleInDimText) {
    App& a = open_window();
    auto* status = root->findChild<QLabel*>(QStringLiteral("lbl_status"));
    auto* bar = root->findChild<QLabel*>(QStringLiteral("lbl_bar"));
    auto* busy = root->findChild<QLabel*>(QStringLiteral("lbl_busy"));
    // All three pointers are used below, so a missing label has to end the test here.
    ASSERT_TRUE(status && bar && busy);
    EXPECT_EQ(status->text(), QStringLiteral("Ready."));
    // The context's own copy of the status must agree with what the label shows.
    EXPECT_EQ(a.context().status_text(), QStringLiteral("Ready."));
    EXPECT_EQ(bar->text(), QStringLiteral("  |  "));
    EXPECT_EQ(busy->text(), QStringLiteral("IDLE"));
    EXPECT_EQ(busy->palette().color(QPalette::WindowText), QColor(FG_DIM));
    EXPECT_EQ(status->palette().color(QPalette::WindowText), QColor(FG_MAIN));
    // Left to right: status, bar, indicator.
    EXPECT_LT(status->x(), bar->x());
    EXPECT_LT(bar->x(), busy->x());
    EXPECT_FALSE(a.busy());
}

TEST_F(WindowStart, TitleAndAddressRowsHoldTheirWidgetsInOrder) {
    App& a = open_window();
    auto* title = root->findChild<QLabel*>(QStringLiteral("lbl_title"));
    auto* version = root->findChild<QLabel*>(QStringLiteral("lbl_version"));
    ASSERT_TRUE(title && version);
    EXPECT_EQ(title->text(), QStringLiteral("TARVELIN"));
    EXPECT_EQ(title->font().family(), QStringLiteral("DejaVu Sans"));
    EXPECT_EQ(title->font().pointSize(), 16);
    EXPECT_TRUE(title->font().bold());
    EXPECT_EQ(version->text(), QStringLiteral("v1.1.0"));
    EXPECT_EQ(version->palette().color(QPalette::WindowText), QColor(FG_DIM));
    // QRect's right() is x + width - 1, hence the extra 1. A title at x = 0 with width 100 has
    // right() 99, and a version at 110 gives 110 - 99 - 1 = 10.
    EXPECT_EQ(version->x() - title->geometry().right() - 1, 10);

    EXPECT_EQ(root->findChild<QLineEdit*>(QStringLiteral("ent_ip")), a.ent_ip());
    const QStringList buttons{"GeoIP Lookup", "CIDR + RDAP", "RUN ALL", "Export Report"};
    // Holds the right edge of the widget before. Each button must start beyond it, which checks
    // the order and that none overlap.
    int left = a.ent_ip()->geometry().right();
    for (const QString& text : buttons) {
        QPushButton* found = nullptr;
        for (auto* b : a.findChildren<QPushButton*>())
            if (b->text() == text) found = b;
        ASSERT_NE(found, nullptr) << text.toStdString();
        EXPECT_GT(found->x(), left) << text.toStdString();
        // Compares the vertical centres, since a button and the entry may differ in height and
        // still be in line.
        EXPECT_EQ(found->y() + found->height() / 2, a.ent_ip()->y() + a.ent_ip()->height() / 2);
        left = found->geometry().right();
    }
    // Room for 42 characters of the entry's font.
    const int chars =
        QFontMetrics(a.ent_ip()->font()).horizontalAdvance(QString(42, QLatin1Char('0')));
    // The lower bound is the text alone and the upper one allows under 40 pixels more for margins
    // and frame, so the entry may not stretch with the window.
    EXPECT_GE(a.ent_ip()->width(), chars);
    EXPECT_LT(a.ent_ip()->width(), chars + 40);
}

TEST_F(WindowStart, LastResultsStartEmpty) {
    App& a = open_window();
    // The loop goes over pointers, so it looks at the stored records themselves. is_object is
    // checked beside empty because another kind of value could be empty too.
    for (const ValueTree* record :
         {&a.context().last_results().geo, &a.context().last_results().who_summary,
          &a.context().last_results().who_raw, &a.context().last_results().analysis}) {
        EXPECT_TRUE(record->is_object());
        EXPECT_TRUE(record->empty());
    }
    EXPECT_EQ(a.context().last_results().system_whois, "");
    EXPECT_EQ(a.tab_batch()->batch_last_csv(), "");
    EXPECT_EQ(a.tab_batch()->batch_last_clusters_csv(), "");
    EXPECT_EQ(a.var_ip().get(), QString());
    EXPECT_EQ(a.tab_db()->var_city_db().get(), QString());
    EXPECT_EQ(a.tab_db()->var_country_db().get(), QString());
    EXPECT_EQ(a.tab_db()->var_asn_db().get(), QString());
    EXPECT_EQ(a.tab_logs()->txt_logs()->toPlainText(), QString());
}

TEST_F(WindowStart, FoldersLieInTheBaseFolder) {
    App& a = open_window();
    const std::filesystem::path folder = base.path().toStdString();
    // All folders are derived from the base folder, which belongs to the test. The two asset
    // folders are the same one here.
    EXPECT_EQ(a.context().BASE_DIR, folder);
    EXPECT_EQ(a.context().ASSETS_DIR, folder / "assets");
    EXPECT_EQ(a.context().USER_ASSETS_DIR, folder / "assets");
    EXPECT_EQ(a.context().REPORTS_DIR, folder / "reports");
}

using WindowKeys = WindowTest;

TEST_F(WindowKeys, ReturnInTheAddressEntryRunsRunAll) {
    App& a = open_window();
    a.ent_ip()->setText(QStringLiteral("192.0.2.1"));
    a.ent_ip()->setFocus();
    QTest::keyClick(a.ent_ip(), Qt::Key_Return);
    // True right after the key press, without a wait: the task is marked as running before the key
    // handler returns.
    EXPECT_TRUE(a.busy());
    ASSERT_TRUE(wait_idle());
    // The GeoIP step comes before the registry step, and both get the typed address. The
    // comparison also excludes a repeated or extra call.
    const std::vector<std::pair<std::string, std::string>> expected{{"geoip", "192.0.2.1"},
                                                                    {"registry", "192.0.2.1"}};
    EXPECT_EQ(steps->calls(), expected);
}

TEST_F(WindowKeys, ReturnElsewhereStartsNothing) {
    App& a = open_window();
    a.ent_ip()->setText(QStringLiteral("192.0.2.1"));
    a.nb()->setCurrentWidget(a.tab_logs());
    a.tab_logs()->txt_logs()->setFocus();
    QTest::keyClick(a.tab_logs()->txt_logs(), Qt::Key_Return);
    // The log area takes Return as text, so the key reached it and was not caught by the window.
    EXPECT_EQ(a.tab_logs()->txt_logs()->toPlainText(),
              QStringLiteral("\n"));  // a line break, nothing more
    // With the focus on each button in turn, Return must neither press it nor start the run. A
    // valid address is in the entry, so a run started by mistake would not be held back by empty
    // input.
    for (auto* button : a.findChildren<QPushButton*>()) {
        button->setFocus();
        QTest::keyClick(button, Qt::Key_Return);
    }
    // Three signs are checked, as a button could start a task, open a dialog or call a step
    // without the other two.
    EXPECT_FALSE(a.busy());
    EXPECT_TRUE(dialogs->calls.empty());
    EXPECT_TRUE(steps->calls().empty());
}

}  // namespace
}  // namespace tarvelin::testing
