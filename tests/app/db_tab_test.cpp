// The Databases tab on the shared test databases: Browse, Reload (also with files that cannot
// be opened), Show Metadata, the metadata pane at start, and the layout.
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTabWidget>
#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <regex>
#include <sstream>

#include "analysis_engine/analysis_engine.h"
#include "app/app_test_support.h"
#include "app/constants.h"
#include "common/json_text.h"
#include "geo/geoip_engine.h"

namespace tarvelin::testing {
namespace {

// What the window writes to standard error while it lives.

class DatabasesTab : public WindowTest {
  protected:
    // Opens the window and makes the Databases tab the current page. The helpers below reach the
    // tab through the fixture's `app`, so a test has to open a window, here or by hand, before it
    // calls them.
    App& open_db_window() {
        App& a = open_window();
        a.nb()->setCurrentWidget(a.tab_db());
        // Pending events run here so that the page is shown and laid out before a test reads
        // positions and sizes from it.
        QApplication::processEvents();
        return a;
    }

    // Fills the three rows through their path variables, in the order City, Country, ASN. An empty
    // string clears a row, and nothing is opened until Reload is clicked.
    void set_entries(const std::string& city, const std::string& country, const std::string& asn) {
        app->tab_db()->var_city_db().set(q(city));
        app->tab_db()->var_country_db().set(q(country));
        app->tab_db()->var_asn_db().set(q(asn));
    }

    // Clicks a button of the tab by its object name. The connected code runs inside the call, so a
    // test can check the outcome on its next line. The assertion returns only from this helper:
    // with a wrong name the test itself goes on, marked as failed.
    void click(const char* name) {
        QPushButton* b = named_button(app->tab_db(), name);
        ASSERT_NE(b, nullptr) << name;
        b->click();
    }

    // Lists the top-level keys of the engine's own record, not of the text in the pane, so a test
    // can tell what is open apart from what is shown. The keys keep the record's order, and a
    // comparison with a vector checks that order too.
    std::vector<std::string> metadata_keys() {
        // The record is held in a local because items() refers to the tree it is called on, which
        // has to outlive the loop.
        const ValueTree record = app->context().geo->metadata();
        std::vector<std::string> keys;
        for (const auto& item : record.items()) keys.push_back(item.key());
        return keys;
    }

    // Finds a slot's state line by its object name: "city" gives "lbl_db_state_city". The result
    // is null when there is no such label, and callers that use the pointer directly rely on the
    // name being right.
    QLabel* slot_label(const char* slot) {
        return app->tab_db()->findChild<QLabel*>(QStringLiteral("lbl_db_state_") +
                                                 QString::fromLatin1(slot));
    }

    // Stands in a marker text for a missing label, so that a comparison fails with something
    // readable and does not dereference null.
    QString slot_text(const char* slot) {
        QLabel* label = slot_label(slot);
        return label == nullptr ? QStringLiteral("<no label>") : label->text();
    }

    // Asks for a successful answer that also has a city entry: an answer without city data does
    // not count as the City database being open.
    bool city_lookup_answers() {
        const GeoIPResult r = app->context().geo->lookup("81.2.69.160");
        return r.ok && r.details.contains("city");
    }
};

TEST_F(DatabasesTab, StartsWithEmptyPathsAndAnEmptyMetadataRecord) {
    App& a = open_db_window();
    // "{}" is how an empty record is written, so the pane holds valid JSON even before anything is
    // opened.
    EXPECT_EQ(a.tab_db()->txt_dbmeta()->toPlainText(), QStringLiteral("{}"));
    for (const char* name : {"ent_city_db", "ent_country_db", "ent_asn_db"}) {
        auto* entry = a.tab_db()->findChild<QLineEdit*>(QString::fromLatin1(name));
        ASSERT_NE(entry, nullptr) << name;
        EXPECT_EQ(entry->text(), QString()) << name;
    }
    EXPECT_EQ(a.context().geo->city_path(), "");
    EXPECT_EQ(a.lbl_status()->text(), QStringLiteral("Ready."));
    EXPECT_EQ(a.tab_logs()->txt_logs()->toPlainText(), QString());
}

TEST_F(DatabasesTab, BrowseAsksForAnMmdbFileAndFillsOnlyItsRowWithoutOpeningIt) {
    App& a = open_db_window();
    // Ties each Browse button to the variable it must fill and to the line edit that must show the
    // same text. The pointers lead into the tab and are good only while the window lives.
    struct Row {
        const char* button;
        TextVar* path;
        const char* entry;
    };
    const Row rows[] = {
        {"btn_browse_city", &a.tab_db()->var_city_db(), "ent_city_db"},
        {"btn_browse_country", &a.tab_db()->var_country_db(), "ent_country_db"},
        {"btn_browse_asn", &a.tab_db()->var_asn_db(), "ent_asn_db"},
    };
    // The comparison below covers the order as well: the .mmdb filter has to come first.
    const std::vector<FileFilter> filters{{QStringLiteral("MaxMind DB"), QStringLiteral("*.mmdb")},
                                          {QStringLiteral("All Files"), QStringLiteral("*.*")}};
    const std::string chosen = mmdb("GeoLite2-City-Test.mmdb");
    for (const Row& row : rows) {
        SCOPED_TRACE(row.button);
        // Each row starts again from one-letter placeholders, which is what lets the count at the
        // end of the loop tell changed paths from untouched ones.
        set_entries("a", "b", "c");
        dialogs->calls.clear();
        // The answer has to be queued before the click, because the dialog is asked and answered
        // within it.
        dialogs->file_answers.push_back(q(chosen));
        click(row.button);
        ASSERT_EQ(dialogs->calls.size(), 1u);
        EXPECT_EQ(dialogs->calls[0].kind, DialogCall::Kind::OpenFile);
        EXPECT_EQ(dialogs->calls[0].title, QStringLiteral("Select .mmdb database"));
        EXPECT_EQ(dialogs->calls[0].filters, filters);
        EXPECT_EQ(row.path->get(), q(chosen));
        // The variable and the line edit are checked separately, since a path could reach one
        // without the other.
        EXPECT_EQ(a.tab_db()->findChild<QLineEdit*>(QString::fromLatin1(row.entry))->text(),
                  q(chosen));
        int changed = 0;
        // A path longer than one character has been replaced. After the City row the values are
        // the chosen path, "b" and "c", which counts 1; a button that also filled a second row
        // would give 2.
        for (const Row& other : rows) changed += other.path->get().size() > 1 ? 1 : 0;
        EXPECT_EQ(changed, 1);
    }
    // Chosen, not loaded: the engine, the pane and the lookups are as before.
    EXPECT_EQ(a.context().geo->city_path(), "");
    EXPECT_TRUE(metadata_keys().empty());
    // No database is open yet, so a lookup still fails although all three buttons have been used.
    EXPECT_FALSE(a.context().geo->lookup("81.2.69.160").ok);
    EXPECT_EQ(a.tab_db()->txt_dbmeta()->toPlainText(), QStringLiteral("{}"));
    EXPECT_EQ(a.tab_logs()->txt_logs()->toPlainText(), QString());
}

TEST_F(DatabasesTab, CancelledBrowseChangesNothing) {
    App& a = open_db_window();
    // A path is set beforehand so that an answer wrongly taken as a new, empty path would show up
    // as a cleared row.
    a.tab_db()->var_asn_db().set(QStringLiteral("/data/GeoLite2-ASN.mmdb"));
    // The dialog cancelled, or closed with an empty answer.
    for (const std::optional<QString>& answer :
         {std::optional<QString>(), std::optional(QString())}) {
        // The two answers differ in type: the first optional holds nothing, the second holds an
        // empty string. Both must leave the row alone.
        dialogs->file_answers.push_back(answer);
        click("btn_browse_asn");
        EXPECT_EQ(a.tab_db()->var_asn_db().get(), QStringLiteral("/data/GeoLite2-ASN.mmdb"));
    }
    // Two recorded calls show that the dialog really was asked both times, so the unchanged path
    // is not just the result of a dead button.
    EXPECT_EQ(dialogs->calls.size(), 2u);
    EXPECT_EQ(a.tab_db()->var_city_db().get(), QString());
    EXPECT_EQ(a.tab_logs()->txt_logs()->toPlainText(), QString());
}

TEST_F(DatabasesTab, ReloadOpensTheChosenFilesShowsTheirMetadataLogsAndSetsTheStatus) {
    App& a = open_db_window();
    set_entries(mmdb("GeoLite2-City-Test.mmdb"), mmdb("GeoLite2-Country-Test.mmdb"),
                mmdb("GeoLite2-ASN-Test.mmdb"));
    click("btn_reload_dbs");
    EXPECT_EQ(a.context().geo->city_path(), mmdb("GeoLite2-City-Test.mmdb"));
    // The order is checked too: the record lists the slots as City, Country, ASN, whichever file
    // is opened in them.
    EXPECT_EQ(metadata_keys(), (std::vector<std::string>{"City", "Country", "ASN"}));
    const QString pane = a.tab_db()->txt_dbmeta()->toPlainText();
    // The pane must be the engine's record as written by safe_json, character for character. The
    // checks after this one look at a few values inside it.
    EXPECT_EQ(pane.toStdString(), safe_json(a.context().geo->metadata()));
    EXPECT_TRUE(
        pane.startsWith(QStringLiteral("{\n  \"City\": {\n    \"database_type\": "
                                       "\"GeoLite2-City\",\n    \"build_epoch\": ")))
        << pane.toStdString();
    const ValueTree shown = ValueTree::parse(pane.toStdString());
    EXPECT_EQ(shown["ASN"]["database_type"], "GeoLite2-ASN");
    EXPECT_EQ(shown["Country"]["languages"], ValueTree::parse(R"(["en"])"));
    // The reload line is the last one in the log, so the age warnings counted below come before
    // it.
    EXPECT_TRUE(a.tab_logs()->txt_logs()->toPlainText().endsWith(
        QStringLiteral("] INFO: Databases reloaded.\n")));
    // The test databases were built years ago: each is named with its age once per run, in a
    // warning of the log and in the status line.
    const QString log = a.tab_logs()->txt_logs()->toPlainText();
    // Three age warnings, one per database, and the INFO line make four line ends.
    EXPECT_EQ(log.count(QLatin1Char('\n')), 4);
    EXPECT_EQ(log.count(QStringLiteral("] WARN: Warning: the ")), 3) << log.toStdString();
    const std::string status = a.lbl_status()->text().toStdString();
    // regex_match has to cover the whole status text. The age is matched as any number of days
    // because it grows with the clock; the three databases follow one another, separated by
    // semicolons.
    EXPECT_TRUE(std::regex_match(
        status, std::regex("Databases reloaded\\. Warning: the City database "
                           "GeoLite2-City-Test\\.mmdb is \\d+ days old \\(built [-0-9]+\\); the "
                           "Country database .*; the ASN database .*\\.")))
        << status;
    EXPECT_EQ(a.lbl_busy()->text(), QStringLiteral("IDLE"));
    EXPECT_TRUE(city_lookup_answers());
    // A second reload of the same files adds no new age warnings: the count stays at 3, and the
    // status line is the bare message again.
    click("btn_reload_dbs");
    EXPECT_EQ(a.lbl_status()->text(), QStringLiteral("Databases reloaded."));
    EXPECT_EQ(a.tab_logs()->txt_logs()->toPlainText().count(QStringLiteral("WARN")), 3);
}

TEST_F(DatabasesTab, ReloadTakesThePathsUntrimmed) {
    App& a = open_db_window();
    // One path has its space in front and the other behind, so trimming at either end would be
    // noticed.
    const std::string padded_city = " " + mmdb("GeoLite2-City-Test.mmdb");
    const std::string padded_asn = mmdb("GeoLite2-ASN-Test.mmdb") + " ";
    set_entries(padded_city, "", padded_asn);
    // The capture has to exist before the click, as it holds only what is written during its
    // lifetime.
    StderrCapture err;
    click("btn_reload_dbs");
    // Those names hold no file: both slots stay closed, without any message.
    EXPECT_EQ(a.context().geo->city_path(), padded_city);
    EXPECT_EQ(a.context().geo->asn_path(), padded_asn);
    EXPECT_TRUE(metadata_keys().empty());
    EXPECT_EQ(a.tab_db()->txt_dbmeta()->toPlainText(), QStringLiteral("{}"));
    EXPECT_EQ(a.lbl_status()->text(), QStringLiteral("Databases reloaded."));
    EXPECT_EQ(err.text(), "");
    EXPECT_TRUE(dialogs->calls.empty());
}

TEST_F(DatabasesTab, ReloadWithEveryEntryEmptyClosesEverything) {
    App& a = open_db_window();
    set_entries(mmdb("GeoLite2-City-Test.mmdb"), "", mmdb("GeoLite2-ASN-Test.mmdb"));
    click("btn_reload_dbs");
    // Two open databases are the starting point; without them the empty record after the second
    // reload would prove nothing.
    ASSERT_EQ(metadata_keys().size(), 2u);
    // Sets a foreign status text and the busy label, so that the later "Databases reloaded." and
    // IDLE can only come from the reload.
    a.set_status("Something else.", true);
    set_entries("", "", "");
    click("btn_reload_dbs");
    EXPECT_TRUE(metadata_keys().empty());
    EXPECT_EQ(a.tab_db()->txt_dbmeta()->toPlainText(), QStringLiteral("{}"));
    // One line for each of the two reloads: closing everything is logged in the same way as
    // opening files.
    EXPECT_EQ(a.tab_logs()->txt_logs()->toPlainText().count(
                  QStringLiteral("INFO: Databases reloaded.\n")),
              2);
    EXPECT_EQ(a.lbl_status()->text(), QStringLiteral("Databases reloaded."));
    EXPECT_EQ(a.lbl_busy()->text(), QStringLiteral("IDLE"));
    const GeoIPResult r = a.context().geo->lookup("81.2.69.160");
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, NO_GEOIP_DATABASES_TEXT);
}

// One kind of file that exists but cannot be opened as a database. The path is given as a
// function, so it is worked out when the test runs and not while the static test list is being
// built.
struct BrokenCase {
    const char* name;
    std::string (*country)();  // the path in the Country slot
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// BrokenCase. It makes failure messages show the case name.
void PrintTo(const BrokenCase& c, std::ostream* os) {
    *os << c.name;
}

// Adds only the parameter interface, because DatabasesTab already derives from the GoogleTest base
// class and a second copy of that base would make the fixture ambiguous.
class DatabasesTabBrokenFile : public DatabasesTab,
                               public ::testing::WithParamInterface<BrokenCase> {};

TEST_P(DatabasesTabBrokenFile, WritesTheFailureToStandardErrorAndChangesNothingElse) {
    App& a = open_db_window();
    set_entries(mmdb("GeoLite2-City-Test.mmdb"), "", mmdb("GeoLite2-ASN-Test.mmdb"));
    click("btn_reload_dbs");
    ASSERT_EQ(metadata_keys(), (std::vector<std::string>{"City", "ASN"}));
    // Puts up a status text and the busy label that a completed reload would overwrite. Both are
    // expected to be still there after the failed one.
    a.set_status("GeoIP lookup complete.", true);
    // The pane and the log are copied before the failing reload, to be compared with what they
    // hold afterwards.
    const QString pane = a.tab_db()->txt_dbmeta()->toPlainText();
    const QString log = a.tab_logs()->txt_logs()->toPlainText();

    const std::string country = GetParam().country();
    set_entries(mmdb("GeoLite2-City-Test.mmdb"), country, mmdb("GeoLite2-ASN-Test.mmdb"));
    std::string expected_failure;
    {
        // A separate engine given the same bad path supplies the expected reason, so the test does
        // not fix the wording. The block ends its life before the window's own engine opens the
        // files again.
        GeoIPEngine fresh;
        expected_failure =
            fresh.set_paths(mmdb("GeoLite2-City-Test.mmdb"), country, "").value_or("");
    }
    // Needed for the search below to mean anything: an empty string is found in every text, so
    // without a reason the check would pass whatever was written.
    ASSERT_NE(expected_failure, "");
    StderrCapture err;
    click("btn_reload_dbs");

    EXPECT_NE(err.text().find(expected_failure), std::string::npos) << err.text();
    EXPECT_TRUE(err.text().ends_with("\n"));
    EXPECT_EQ(a.tab_db()->txt_dbmeta()->toPlainText(), pane);
    // The log gains the one ERROR line that names the file and the reason.
    const QString added = a.tab_logs()->txt_logs()->toPlainText().mid(log.size());
    // The old log must still be the start of the new one; only then is the part cut off after
    // log.size() exactly what the reload added.
    EXPECT_TRUE(a.tab_logs()->txt_logs()->toPlainText().startsWith(log));
    EXPECT_EQ(added.count(QLatin1Char('\n')), 1) << added.toStdString();
    // Only the end of the line is compared, because what stands in front of the level changes from
    // run to run.
    EXPECT_TRUE(added.endsWith(
        q(" ERROR: Country database " + country + ": could not open: " + expected_failure + "\n")))
        << added.toStdString();
    // Each slot says what it holds: City and ASN open, Country the failure.
    EXPECT_TRUE(slot_text("city").startsWith(
        QStringLiteral("City: open: GeoLite2-City (GeoIP2 layout), built ")))
        << slot_text("city").toStdString();
    // The slot's line gives the reason without the path, whereas the log line names both.
    EXPECT_EQ(slot_text("country"), q("Country: could not open: " + expected_failure));
    EXPECT_TRUE(slot_text("asn").startsWith(QStringLiteral("ASN: open: GeoLite2-ASN")))
        << slot_text("asn").toStdString();
    EXPECT_EQ(slot_label("country")->palette().color(QPalette::WindowText), QColor(FG_WARN));
    EXPECT_EQ(a.lbl_status()->text(), QStringLiteral("GeoIP lookup complete."));
    EXPECT_EQ(a.lbl_busy()->text(), QStringLiteral("BUSY"));
    EXPECT_TRUE(dialogs->calls.empty());
    // The slots before and after the failing one open on their own; Show Metadata describes
    // them.
    EXPECT_EQ(metadata_keys(), (std::vector<std::string>{"City", "ASN"}));
    EXPECT_TRUE(city_lookup_answers());
    click("btn_show_metadata");
    EXPECT_EQ(a.tab_db()->txt_dbmeta()->toPlainText().toStdString(),
              safe_json(a.context().geo->metadata()));
}

// The last argument names each test after its case, such as ".../TextFile". GoogleTest requires
// these names to be unique and made of letters, digits and underscores, so a new case needs a name
// of that form.
INSTANTIATE_TEST_SUITE_P(
    , DatabasesTabBrokenFile,
    ::testing::Values(BrokenCase{"TextFile", [] { return mmdb("EXPECTED.md"); }},
                      BrokenCase{"Folder", [] { return mmdb("source-data"); }},
                      BrokenCase{"DamagedMetadata",
                                 [] { return mmdb("GeoIP2-City-Test-Invalid-Node-Count.mmdb"); }}),
    [](const ::testing::TestParamInfo<BrokenCase>& info) { return std::string(info.param.name); });

TEST_F(DatabasesTab, ShowMetadataReplacesTheWholePaneAndScrollsToTheFirstLine) {
    App& a = open_db_window();
    set_entries(mmdb("GeoLite2-City-Test.mmdb"), mmdb("GeoLite2-Country-Test.mmdb"),
                mmdb("GeoLite2-ASN-Test.mmdb"));
    click("btn_reload_dbs");
    // Typed text, more lines than the pane shows, scrolled to its end.
    QString typed;
    for (int i = 0; i < 200; ++i) typed += QStringLiteral("typed line %1\n").arg(i);
    // The typed lines go in front of the metadata. A refresh that only appended or replaced part
    // of the text would leave some of them behind.
    a.tab_db()->txt_dbmeta()->setPlainText(typed + a.tab_db()->txt_dbmeta()->toPlainText());
    QScrollBar* inner = a.tab_db()->txt_dbmeta()->verticalScrollBar();
    inner->setValue(inner->maximum());
    // Makes sure the pane really was scrolled; otherwise the zero expected after the click would
    // hold from the start.
    ASSERT_GT(inner->value(), 0);
    // The visible scroll bar is a widget of its own beside the pane, so it is checked separately
    // from the pane's inner one: the two have to move together.
    auto* outer = a.tab_db()->findChild<QScrollBar*>(QStringLiteral("txt_dbmeta_yscroll"));
    ASSERT_NE(outer, nullptr);
    const QString log = a.tab_logs()->txt_logs()->toPlainText();
    click("btn_show_metadata");
    EXPECT_EQ(a.tab_db()->txt_dbmeta()->toPlainText().toStdString(),
              safe_json(a.context().geo->metadata()));
    EXPECT_EQ(inner->value(), 0);
    EXPECT_EQ(outer->value(), 0);
    EXPECT_EQ(a.tab_logs()->txt_logs()->toPlainText(), log);  // Show Metadata alone logs nothing
}

TEST_F(DatabasesTab, ReloadDuringATaskShowsIdleWhileTheTaskStaysBusy) {
    auto gate = new_gate();
    // The step blocks in the gate until the test opens it, which keeps the task running for as
    // long as the checks need. The lambda holds its own copy of the gate handle, as it runs on the
    // worker.
    App& a = open_window([gate](const TaskContext&, const std::string&) { gate->pass(); });
    a.ent_ip()->setText(QStringLiteral("192.0.2.1"));
    a.run_geoip();
    // Waits while events go on being handled, until the worker is inside the step. Reloading
    // sooner could happen before the task is really under way.
    ASSERT_TRUE(QTest::qWaitFor([&] { return gate->arrived(); }, WAIT_MS));
    set_entries(mmdb("GeoLite2-City-Test.mmdb"), "", "");
    click("btn_reload_dbs");
    // The test database is old: the status line names its age after the reload.
    EXPECT_TRUE(a.lbl_status()->text().startsWith(
        QStringLiteral("Databases reloaded. Warning: the City database GeoLite2-City-Test.mmdb")))
        << a.lbl_status()->text().toStdString();
    // The label and the task state are two separate things: the reload sets the label to IDLE,
    // while busy() goes on reporting the running task.
    EXPECT_EQ(a.lbl_busy()->text(), QStringLiteral("IDLE"));
    EXPECT_TRUE(a.busy());
    EXPECT_EQ(metadata_keys(), std::vector<std::string>{"City"});
    // The worker has to be let go and the task seen to its end before the window is torn down, or
    // the step would stay blocked in the gate.
    gate->open();
    ASSERT_TRUE(wait_idle());
}

TEST_F(DatabasesTab, TabHasThreePathRowsTheActionStripAndTheMetadataPane) {
    App& a = open_db_window();
    const char* labels[] = {"City (GeoLite2-City.mmdb)", "Country (GeoLite2-Country.mmdb)",
                            "ASN (GeoLite2-ASN.mmdb)"};
    const char* entries[] = {"ent_city_db", "ent_country_db", "ent_asn_db"};
    const char* browses[] = {"btn_browse_city", "btn_browse_country", "btn_browse_asn"};
    QList<QLabel*> all_labels = a.tab_db()->findChildren<QLabel*>();
    // Negative means that no row has been measured yet; afterwards it is the y just below the
    // previous row.
    int previous_bottom = -1;
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(labels[i]);
        QLabel* label = nullptr;
        // The row labels are looked up by their text, so this loop also checks the wording: a
        // changed label leaves the pointer null and stops the test below.
        for (QLabel* l : all_labels)
            if (l->text() == QLatin1String(labels[i])) label = l;
        auto* entry = a.tab_db()->findChild<QLineEdit*>(QString::fromLatin1(entries[i]));
        QPushButton* browse = named_button(a.tab_db(), browses[i]);
        ASSERT_TRUE(label && entry && browse);
        EXPECT_EQ(browse->text(), QStringLiteral("Browse"));
        // Positions are mapped to the tab, so they can be compared with one another and with the
        // pane even if the widgets sit inside an inner frame.
        const QPoint lp = label->mapTo(a.tab_db(), QPoint(0, 0));
        const QPoint ep = entry->mapTo(a.tab_db(), QPoint(0, 0));
        const QPoint bp = browse->mapTo(a.tab_db(), QPoint(0, 0));
        EXPECT_EQ(lp.x(), 10);  // left-aligned in the frame 10 from the edge
        // At least 8, not exactly, which leaves room for a label narrower than its column. The gap
        // between entry and Browse is exact.
        EXPECT_GE(ep.x() - (lp.x() + label->width()), 8);
        EXPECT_EQ(bp.x() - (ep.x() + entry->width()), 8);
        // Browse ends where the metadata pane ends.
        EXPECT_EQ(bp.x() + browse->width(), a.tab_db()->txt_dbmeta()->geometry().right() + 1);
        // The three widgets of a row can differ in height, so the row reaches from the highest top
        // to the lowest bottom among them.
        const int row_top = std::min({lp.y(), ep.y(), bp.y()});
        if (previous_bottom < 0) {
            EXPECT_EQ(row_top, 10 + 4);
        } else {
            EXPECT_EQ(row_top - previous_bottom, 8);
        }
        // This is the first y below the row, so the next row's top minus this value is the gap
        // itself: a row from 14 with height 26 gives 40, and the next has to start at 48.
        previous_bottom = std::max(
            {lp.y() + label->height(), ep.y() + entry->height(), bp.y() + browse->height()});
    }
    // Every entry starts at the same x and stretches to the Browse column.
    const int entry_x = a.tab_db()->findChild<QLineEdit*>(QStringLiteral("ent_city_db"))->x();
    for (const char* name : entries)
        EXPECT_EQ(a.tab_db()->findChild<QLineEdit*>(QString::fromLatin1(name))->x(), entry_x);

    QPushButton* reload = named_button(a.tab_db(), "btn_reload_dbs");
    QPushButton* show = named_button(a.tab_db(), "btn_show_metadata");
    auto* note = a.tab_db()->findChild<QLabel*>(QStringLiteral("lbl_db_note"));
    ASSERT_TRUE(reload && show && note);
    EXPECT_EQ(reload->text(), QStringLiteral("Reload"));
    EXPECT_EQ(show->text(), QStringLiteral("Show Metadata"));
    // The note names the folder where the user's own list goes, whole.
    EXPECT_EQ(note->text(),
              QStringLiteral("Optional: provide tor exits in %1 (one IP per line).")
                  .arg(QString::fromStdString(
                      (a.context().USER_ASSETS_DIR / "tor_exit_nodes.txt").string())));
    EXPECT_EQ(note->palette().color(QPalette::WindowText), QColor(FG_DIM));
    // 4 below the last path row and 10 below the frame; Reload, 8, Show Metadata; note at right.
    EXPECT_EQ(std::min(reload->y(), note->y()) - previous_bottom, 4 + 10);
    EXPECT_EQ(reload->x(), 10);
    // The extra 1 again makes up for right() being an inside pixel: a button at x 10 and 80 wide
    // has right 89, and a neighbour at 98 gives 98 - 89 - 1 = 8.
    EXPECT_EQ(show->x() - reload->geometry().right() - 1, 8);
    EXPECT_EQ(note->geometry().right(), a.tab_db()->txt_dbmeta()->geometry().right());

    // Under the strip, 10 below it, one line per slot and one for the exit list; the pane
    // 10 below them.
    QLabel* first_state = slot_label("city");
    QLabel* last_state = slot_label("exit_list");
    ASSERT_TRUE(first_state && last_state);
    EXPECT_EQ(first_state->x(), 10);
    // Measured from the lower of the button and the note, since either may be the taller part of
    // the strip.
    EXPECT_EQ(
        first_state->y() - std::max(reload->geometry().bottom(), note->geometry().bottom()) - 1,
        10);
    EXPECT_LT(slot_label("country")->y(), slot_label("asn")->y());
    EXPECT_LT(slot_label("asn")->y(), last_state->y());
    const QRect pane = a.tab_db()->txt_dbmeta()->geometry();
    EXPECT_EQ(pane.x(), 10);
    EXPECT_EQ(pane.y() - last_state->geometry().bottom() - 1, 10);
    // The last pixel row of the tab is height - 1. With a height of 500 and a pane ending at 489,
    // 10 rows remain below it.
    EXPECT_EQ(a.tab_db()->height() - 1 - pane.bottom(), 10);
    auto* bar = a.tab_db()->findChild<QScrollBar*>(QStringLiteral("txt_dbmeta_yscroll"));
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(bar->x(), pane.right() + 1 + 10);
    // The scroll bar touches the right edge of the tab, without the margin of 10 that the other
    // edges keep.
    EXPECT_EQ(bar->geometry().right(), a.tab_db()->width() - 1);
    EXPECT_EQ(bar->y(), pane.y());
    EXPECT_EQ(bar->height(), pane.height());

    EXPECT_EQ(a.tab_db()->txt_dbmeta()->font().family(), QString::fromLatin1(MONO_FONT_FAMILY));
    EXPECT_EQ(a.tab_db()->txt_dbmeta()->font().pointSize(), MONO_FONT_POINTS);
    EXPECT_EQ(a.tab_db()->txt_dbmeta()->lineWrapMode(), QPlainTextEdit::NoWrap);
    EXPECT_FALSE(a.tab_db()->txt_dbmeta()->isReadOnly());
    // The pane asks for room for at least 18 lines of its own font, so the limit follows the font
    // and is not a fixed number of pixels.
    EXPECT_GE(a.tab_db()->txt_dbmeta()->sizeHint().height(),
              18 * QFontMetrics(a.tab_db()->txt_dbmeta()->font()).lineSpacing());

    // Extra height goes to the pane, extra width to the entries and the pane.
    const int pane_height = pane.height();
    // The old sizes are taken before the resize, which must hand all of the extra 100 to these
    // widgets in each direction.
    const int entry_width =
        a.tab_db()->findChild<QLineEdit*>(QStringLiteral("ent_asn_db"))->width();
    root->resize(root->width() + 100, root->height() + 100);
    // The new sizes reach the children only once the layout has handled the resize.
    QApplication::processEvents();
    EXPECT_EQ(a.tab_db()->txt_dbmeta()->height(), pane_height + 100);
    EXPECT_EQ(a.tab_db()->findChild<QLineEdit*>(QStringLiteral("ent_asn_db"))->width(),
              entry_width + 100);
}

TEST_F(DatabasesTab, EachSlotSaysWhatItHoldsAfterReload) {
    App& a = open_db_window();
    // At start nothing is chosen.
    EXPECT_EQ(slot_text("city"), QStringLiteral("City: no path chosen"));
    EXPECT_EQ(slot_text("country"), QStringLiteral("Country: no path chosen"));
    EXPECT_EQ(slot_text("asn"), QStringLiteral("ASN: no path chosen"));

    const std::string missing = base.filePath(QStringLiteral("nothing-here.mmdb")).toStdString();
    set_entries(mmdb("GeoLite2-City-Test.mmdb"), missing, mmdb("GeoLite2-ASN-Test.mmdb"));
    click("btn_reload_dbs");
    // A path with no file does not stop the reload: the status line is still set, whereas a file
    // that is there but cannot be opened leaves it as it was.
    EXPECT_TRUE(a.lbl_status()->text().startsWith(QStringLiteral("Databases reloaded. Warning: ")));
    EXPECT_EQ(slot_text("country"), QStringLiteral("Country: no file at this path"));
    EXPECT_EQ(slot_label("country")->palette().color(QPalette::WindowText), QColor(FG_WARN));
    // A missing file is logged as WARN, not as the ERROR that a file which cannot be opened gets.
    EXPECT_TRUE(a.tab_logs()->txt_logs()->toPlainText().contains(
        q(" WARN: Country database " + missing + ": no file at this path\n")))
        << a.tab_logs()->txt_logs()->toPlainText().toStdString();
    // Open: the type the database declares and its build date as a date with its age.
    const ValueTree metadata = a.context().geo->metadata();
    for (const auto& [slot, key] : {std::pair{"city", "City"}, std::pair{"asn", "ASN"}}) {
        const ValueTree& entry = metadata.at(key);
        const auto built = static_cast<std::time_t>(entry.at("build_epoch").get<long long>());
        // The expected line comes from describe_slot with the same record and the current time, as
        // the age in it changes daily. The path can be left empty because a filled record decides
        // the text.
        const SlotLine expected =
            describe_slot(std::string(key) == "City" ? DatabaseSlot::City : DatabaseSlot::Asn, "",
                          entry, std::nullopt, std::time(nullptr));
        EXPECT_EQ(slot_text(slot), expected.text);
        EXPECT_TRUE(slot_text(slot).contains(
            QStringLiteral("open: %1 (%2), built ")
                .arg(QString::fromStdString(entry.at("database_type").get<std::string>()),
                     QString::fromStdString(entry.at("family").get<std::string>()))));
        // The first ten characters of the ISO form are the date alone: "2025-01-01T00:00:00Z"
        // gives "2025-01-01". It is taken in UTC, as the slot line does.
        EXPECT_TRUE(slot_text(slot).contains(
            QDateTime::fromSecsSinceEpoch(built, Qt::UTC).toString(Qt::ISODate).left(10)));
    }
    // The exit list: none in the test's assets folder.
    EXPECT_EQ(slot_text("exit_list"),
              QStringLiteral("Exit list: none present (no file at %1)")
                  .arg(QString::fromStdString(a.context().analysis->exit_list_path.string())));
}

// A database named on the command line that is missing, or that suits another slot, is said
// at start on standard error, in the log, in its slot's line (warning tone) and in the status
// line; the good one beside it opens.
TEST_F(DatabasesTab, PathsGivenOnTheCommandLineThatAreWrongAreSaidAtStart) {
    const std::string missing = base.filePath(QStringLiteral("nope/City.mmdb")).toStdString();
    AppOptions options = test_options();
    // The order is City, Country, ASN: a path with no file, an ASN database in the Country slot,
    // and the same file where it belongs.
    options.databases = {q(missing), q(mmdb("GeoLite2-ASN-Test.mmdb")),
                         q(mmdb("GeoLite2-ASN-Test.mmdb"))};
    // The messages are written while App is being constructed, so the capture has to come first.
    // That is also why the window is built step by step here.
    StderrCapture err;
    root = std::make_unique<QWidget>();
    // Sets the fixture's own members by hand, since slot_label and metadata_keys go through `app`.
    app = new App(root.get(), std::move(options));
    poster = app->poster();
    // The engine explains the mismatch itself, in the "hint" of the Country record, and the same
    // words are expected on standard error.
    const std::string hint = app->context().geo->metadata().at("Country").at("hint");
    // The whole text is compared, so the good ASN database must cause no message at all.
    EXPECT_EQ(err.text(), "tarvelin: City database " + missing + ": no file at this path\n" +
                              "tarvelin: Country database " + mmdb("GeoLite2-ASN-Test.mmdb") +
                              ": " + hint + "\n");
    // The status line has room for the first problem only and points to the tab for the rest.
    EXPECT_EQ(app->lbl_status()->text().toStdString(),
              "City database " + missing + ": no file at this path (see the Databases tab)");
    const QString log = app->tab_logs()->txt_logs()->toPlainText();
    EXPECT_TRUE(log.contains(q(" WARN: City database " + missing + ": no file at this path\n")))
        << log.toStdString();
    EXPECT_EQ(slot_label("city")->palette().color(QPalette::WindowText), QColor(FG_WARN));
    EXPECT_EQ(slot_label("country")->palette().color(QPalette::WindowText), QColor(FG_WARN));
    // The ASN file in the Country slot does open and stays in the record despite the warning; only
    // the missing City file has no entry.
    EXPECT_EQ(metadata_keys(), (std::vector<std::string>{"Country", "ASN"}));
}

TEST_F(DatabasesTab, ExitListLineCountsTheAddressesRead) {
    // The folder and the list have to be in place before the window opens, because the line is
    // checked without any reload.
    ASSERT_TRUE(QDir(base.path()).mkpath(QStringLiteral("assets")));
    QFile list(base.filePath(QStringLiteral("assets/tor_exit_nodes.txt")));
    ASSERT_TRUE(list.open(QIODevice::WriteOnly));
    // Of the five lines the comment and the blank one are skipped, which leaves three addresses;
    // the IPv6 one counts like the others.
    list.write("192.0.2.1\n# a comment\n\n2001:db8::1\n198.51.100.7\n");
    // Closing writes out the buffered bytes, so the window reads the complete list.
    list.close();
    App& a = open_db_window();
    EXPECT_EQ(slot_text("exit_list"),
              QStringLiteral("Exit list: 3 addresses read from %1")
                  .arg(QString::fromStdString(a.context().analysis->exit_list_path.string())));
}

// The slot line for every state, at a fixed moment.
TEST(DatabaseSlotLine, DescribesEveryState) {
    const std::time_t now = 1735689600;  // 2025-01-01 00:00 UTC
    // A record of an open database without a "family" entry, which is why the texts below lack the
    // layout in brackets after the type.
    const auto open = [](long long built) {
        return ValueTree{{"database_type", "GeoLite2-City"}, {"build_epoch", built}};
    };
    // The inputs of describe_slot other than the slot and the time, with the text and the warning
    // flag they must give.
    struct Case {
        std::string path;
        ValueTree metadata;
        std::optional<std::string> failure;
        const char* text;
        bool warn;
    };
    // A file that exists, so that the last case reaches "could not open" and not "no file at this
    // path".
    const std::string here = testdata_path("mmdb/EXPECTED.md").string();
    // The cases stand on both sides of each limit: 30 days gives no warning and 31 does, while 365
    // still counts as older than 30 days and 366 as older than a year. As 2024 had 366 days, 365
    // days before 2025-01-01 is 2024-01-02. The last three tell an empty path, a missing file and
    // a failed opening apart.
    const Case cases[] = {
        {"x", open(now), std::nullopt, "City: open: GeoLite2-City, built 2025-01-01 (today)",
         false},
        {"x", open(now - 86400), std::nullopt,
         "City: open: GeoLite2-City, built 2024-12-31 (1 day ago)", false},
        {"x", open(now - 30LL * 86400), std::nullopt,
         "City: open: GeoLite2-City, built 2024-12-02 (30 days ago)", false},
        {"x", open(now - 31LL * 86400), std::nullopt,
         "City: open: GeoLite2-City, built 2024-12-01 (31 days ago), older than 30 days", true},
        {"x", open(now - 365LL * 86400), std::nullopt,
         "City: open: GeoLite2-City, built 2024-01-02 (365 days ago), older than 30 days", true},
        {"x", open(now - 366LL * 86400), std::nullopt,
         "City: open: GeoLite2-City, built 2024-01-01 (366 days ago), older than a year", true},
        {"x", ValueTree{{"error", "bad metadata"}}, std::nullopt,
         "City: open, its metadata could not be read: bad metadata", true},
        {"", ValueTree(), std::nullopt, "City: no path chosen", false},
        {"/nonexistent/GeoLite2-City.mmdb", ValueTree(), std::nullopt, "City: no file at this path",
         true},
        {here, ValueTree(), std::string("not a database"), "City: could not open: not a database",
         true},
    };
    for (const Case& c : cases) {
        const SlotLine line = describe_slot(DatabaseSlot::City, c.path, c.metadata, c.failure, now);
        EXPECT_EQ(line.text.toStdString(), c.text);
        // The flag is what turns a line to the warning colour, so it is checked apart from the
        // text; the text is printed to show which case failed.
        EXPECT_EQ(line.warn, c.warn) << c.text;
    }
}

}  // namespace
}  // namespace tarvelin::testing
