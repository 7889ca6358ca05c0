// What the window remembers from one run to the next (a settings file in a temporary folder),
// the databases found in standard GeoIP folders (fake ones here), and the command line.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSettings>
#include <QTabWidget>
#include <cstdlib>
#include <filesystem>

#include "app/app_test_support.h"
#include "app/program.h"
#include "common/json_text.h"
#include "geo/geoip_engine.h"

namespace tarvelin::testing {
namespace {

// Checks which database paths the window starts with, and that its size, tab and dialog folders
// survive a restart. A test opens a window, changes it through its widgets, closes it and opens
// another with open_with() or reopen(); the settings file carries the state across. The sources
// are ranked: a path from the command line comes first, then the remembered one, and the standard
// folders serve when nothing is remembered. The last test needs no window and gives argument lists
// straight to the parser.
class WindowSettings : public WindowTest {
  protected:
    // The options are taken by value and moved on, so a test can pass the same object for two
    // windows in a row.
    App& open_with(AppOptions options) {
        root = std::make_unique<QWidget>();
        app = new App(root.get(), std::move(options));
        poster = app->poster();
        root->show();
        // Waits until the window is really on screen, so that size and layout can be relied on
        // when the test goes on.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(root.get()));
        return *app;
    }

    // Builds a new App, so a reference taken before the call belongs to the old window; tests go
    // on with `app` afterwards.
    void reopen() {
        close_window();
        open_with(test_options());
    }

    // Names the databases that are open, in the order the engine lists them. The tests rely on
    // that order: City comes before ASN, which is not alphabetical.
    std::vector<std::string> metadata_keys() {
        std::vector<std::string> keys;
        const ValueTree metadata = app->context().geo->metadata();
        for (const auto& item : metadata.items()) keys.push_back(item.key());
        return keys;
    }

    // A fake standard folder holding copies of the named test databases.
    std::filesystem::path fake_folder(
        const QString& name, const std::vector<std::pair<std::string, std::string>>& files) {
        // Each pair is the name of a test database and the name its copy gets, so
        // GeoLite2-City-Test.mmdb can pose as GeoIP2-City.mmdb. The target names within one folder
        // must differ, as QFile::copy does not replace a file.
        const QString folder = settings_dir.filePath(name);
        EXPECT_TRUE(QDir().mkpath(folder));
        for (const auto& [source, target] : files)
            EXPECT_TRUE(QFile::copy(q(mmdb(source)), QDir(folder).filePath(q(target))));
        return folder.toStdString();
    }
};

TEST_F(WindowSettings, DatabasePathsWindowSizeAndTabComeBackAfterARestart) {
    App& a = open_window();
    a.tab_db()->var_city_db().set(q(mmdb("GeoLite2-City-Test.mmdb")));
    a.tab_db()->var_asn_db().set(q(mmdb("GeoLite2-ASN-Test.mmdb")));
    a.tab_db()->findChild<QPushButton*>(QStringLiteral("btn_reload_dbs"))->click();
    a.nb()->setCurrentWidget(a.tab_batch());
    root->resize(1200, 840);
    // Lets the new size and tab reach the window before it is closed.
    QApplication::processEvents();

    reopen();
    App& b = *app;
    EXPECT_EQ(b.tab_db()->var_city_db().get(), q(mmdb("GeoLite2-City-Test.mmdb")));
    EXPECT_EQ(b.tab_db()->var_country_db().get(), QString());
    EXPECT_EQ(b.tab_db()->var_asn_db().get(), q(mmdb("GeoLite2-ASN-Test.mmdb")));
    // Opened at start, without a Reload, and shown in the pane.
    EXPECT_EQ(metadata_keys(), (std::vector<std::string>{"City", "ASN"}));
    EXPECT_EQ(b.tab_db()->txt_dbmeta()->toPlainText().toStdString(),
              safe_json(b.context().geo->metadata()));
    EXPECT_EQ(b.nb()->currentWidget(), b.tab_batch());
    EXPECT_EQ(root->size(), QSize(1200, 840));
    // Written to the settings file of the test, nowhere else.
    QSettings kept(q(settings_file().string()), QSettings::IniFormat);
    // A second QSettings reads the file itself, so this checks what was written and not what the
    // window holds in memory.
    EXPECT_EQ(kept.value(QStringLiteral("databases/city")).toString(),
              q(mmdb("GeoLite2-City-Test.mmdb")));
    // The tab is stored as a number, so moving the tabs around would make a remembered value
    // select another one.
    EXPECT_EQ(kept.value(QStringLiteral("window/tab")).toInt(), 4);
}

TEST_F(WindowSettings, FileDialogsStartInTheFolderOfTheLastChoiceOfTheirKind) {
    App& a = open_window();
    dialogs->file_answers.push_back(q(mmdb("GeoLite2-City-Test.mmdb")));
    a.tab_db()->findChild<QPushButton*>(QStringLiteral("btn_browse_city"))->click();
    // Stands for a dialog closed without a choice. It must leave the remembered folder alone,
    // which the Country dialog after the restart confirms.
    dialogs->file_answers.push_back(std::nullopt);
    a.tab_db()->findChild<QPushButton*>(QStringLiteral("btn_browse_asn"))->click();
    // The list dialog is of another kind: it has no folder yet.
    a.tab_batch()->findChild<QPushButton*>(QStringLiteral("btn_batch_load"))->click();
    ASSERT_EQ(dialogs->calls.size(), 3u);
    EXPECT_EQ(dialogs->calls[0].start_folder, QString());
    const QString folder = QFileInfo(q(mmdb("GeoLite2-City-Test.mmdb"))).absolutePath();
    EXPECT_EQ(dialogs->calls[1].start_folder, folder);
    EXPECT_EQ(dialogs->calls[2].start_folder, QString());

    reopen();
    // The recorder is kept across the restart, so the three earlier calls have to go before the
    // new one can be counted.
    dialogs->calls.clear();
    // Country was not browsed before, so its start folder shows that the database buttons share
    // one remembered folder.
    app->tab_db()->findChild<QPushButton*>(QStringLiteral("btn_browse_country"))->click();
    ASSERT_EQ(dialogs->calls.size(), 1u);
    EXPECT_EQ(dialogs->calls[0].start_folder, folder);
}

TEST_F(WindowSettings, WithNothingRememberedTheStandardFoldersFillTheSlots) {
    // The first folder that holds a slot's file wins; GeoIP2 names count as well.
    const std::filesystem::path first = fake_folder(
        QStringLiteral("usr-share-GeoIP"), {{"GeoLite2-ASN-Test.mmdb", "GeoLite2-ASN.mmdb"}});
    // This folder has both files while the first has only ASN. The search goes slot by slot: City
    // comes from here, ASN from the first folder, and Country, found in neither, stays empty.
    const std::filesystem::path second = fake_folder(
        QStringLiteral("var-lib-GeoIP"), {{"GeoLite2-City-Test.mmdb", "GeoIP2-City.mmdb"},
                                          {"GeoLite2-ASN-Test.mmdb", "GeoLite2-ASN.mmdb"}});
    AppOptions options = test_options();
    options.geoip_folders = std::vector<std::filesystem::path>{first, second};
    App& a = open_with(options);
    EXPECT_EQ(a.tab_db()->var_city_db().get(), q((second / "GeoIP2-City.mmdb").string()));
    EXPECT_EQ(a.tab_db()->var_country_db().get(), QString());
    EXPECT_EQ(a.tab_db()->var_asn_db().get(), q((first / "GeoLite2-ASN.mmdb").string()));
    EXPECT_EQ(metadata_keys(), (std::vector<std::string>{"City", "ASN"}));

    // Remembered paths, even empty ones, win over the folders from then on.
    a.tab_db()->var_city_db().set(QString());
    a.tab_db()->findChild<QPushButton*>(QStringLiteral("btn_reload_dbs"))->click();
    close_window();
    // The same options still offer a City file, so an empty City slot can only come from the
    // remembered empty path.
    App& b = open_with(options);
    EXPECT_EQ(b.tab_db()->var_city_db().get(), QString());
    EXPECT_EQ(b.tab_db()->var_asn_db().get(), q((first / "GeoLite2-ASN.mmdb").string()));
    EXPECT_EQ(metadata_keys(), std::vector<std::string>{"ASN"});
}

TEST_F(WindowSettings, CommandLineDatabasesWinOverRememberedOnes) {
    App& a = open_window();
    a.tab_db()->var_city_db().set(q(mmdb("GeoLite2-City-Test.mmdb")));
    a.tab_db()->var_asn_db().set(q(mmdb("GeoLite2-ASN-Test.mmdb")));
    // Reload was not pressed, so the ASN path found later shows that closing the window is enough
    // to keep the paths.
    close_window();
    AppOptions options = test_options();
    // Index 0 is the City slot. The other two stay unset, which leaves them to the remembered
    // paths.
    options.databases[0] = q(mmdb("GeoIP2-City-Test.mmdb"));
    App& b = open_with(options);
    EXPECT_EQ(b.tab_db()->var_city_db().get(), q(mmdb("GeoIP2-City-Test.mmdb")));
    EXPECT_EQ(b.tab_db()->var_asn_db().get(), q(mmdb("GeoLite2-ASN-Test.mmdb")));
    // Looks at the database that was opened, since the field alone could show the right path while
    // another file is in use.
    EXPECT_EQ(b.context().geo->metadata().at("City").at("database_type"), "GeoIP2-City");
}

TEST(WindowCommandLine, ParsesDatabasesHelpVersionAndFaults) {
    using Action = CommandLine::Action;
    // A relative path is expected to come back absolute, based on the current folder:
    // "Country.mmdb" becomes cwd + "/Country.mmdb".
    const std::string cwd = std::filesystem::current_path().string();
    struct Case {
        std::vector<std::string> args;
        Action action;
        // The slots are in the order City, Country, ASN; nullopt means that the option was not
        // given.
        std::array<std::optional<std::string>, 3> databases;
        std::string error;
    };
    // Both "--name FILE" and "--name=FILE" are accepted, and an equals sign with nothing after it
    // counts as a missing FILE. A database named before --help is still reported along with the
    // Help action.
    const Case cases[] = {
        {{}, Action::Run, {}, ""},
        {{"--city", "/data/City.mmdb", "--asn=/data/ASN.mmdb"},
         Action::Run,
         {"/data/City.mmdb", std::nullopt, "/data/ASN.mmdb"},
         ""},
        {{"--country", "Country.mmdb"},
         Action::Run,
         {std::nullopt, cwd + "/Country.mmdb", std::nullopt},
         ""},
        {{"--city", "/a.mmdb", "--help"},
         Action::Help,
         {"/a.mmdb", std::nullopt, std::nullopt},
         ""},
        {{"-h"}, Action::Help, {}, ""},
        {{"--version"}, Action::Version, {}, ""},
        {{"--asn"}, Action::Error, {}, "--asn needs a FILE"},
        {{"--asn="}, Action::Error, {}, "--asn needs a FILE"},
        {{"--cities", "x"}, Action::Error, {}, "unknown option: --cities"},
        {{"file.mmdb"}, Action::Error, {}, "unknown option: file.mmdb"},
    };
    for (const Case& c : cases) {
        const CommandLine line = parse_command_line(c.args);
        // The leading :: is needed: inside tarvelin::testing, a plain testing:: would find this
        // project's namespace and not the one of GoogleTest. The text labels each check with its
        // arguments, as all cases run through the same lines.
        const std::string shown = ::testing::PrintToString(c.args);
        EXPECT_EQ(line.action, c.action) << shown;
        EXPECT_EQ(line.databases, c.databases) << shown;
        EXPECT_EQ(line.error, c.error) << shown;
    }
    EXPECT_TRUE(
        usage_text().starts_with("Usage: tarvelin [--city FILE] [--country FILE] [--asn FILE]\n"));
    EXPECT_EQ(version_text(), "TARVELIN v1.1.0\n");
}

}  // namespace
}  // namespace tarvelin::testing
