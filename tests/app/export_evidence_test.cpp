// The sources in the window's report, Export Evidence... of the address (the last results in a
// new folder, checked by the real sha256sum) and of the last batch, and Compare with... in the
// Batch tab (the changed rows marked).
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSettings>
#include <QTreeWidget>
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

#include "app/app_test_support.h"
#include "app/batch_tab.h"
#include "app/logs_tab.h"
#include "common/json_text.h"
#include "common/sha256.h"
#include "common/utf8.h"
#include "export/sources.h"

namespace tarvelin::testing {
namespace {

// Returns the bytes as stored: the file is opened without QIODevice::Text, so a CR LF inside an
// answer body survives for comparison. A file that cannot be opened gives a marker text with its
// path instead of stopping the test, so the comparison that follows fails and prints which file
// was absent.
std::string file_text(const std::filesystem::path& path) {
    QFile file(QString::fromStdString(path.string()));
    if (!file.open(QIODevice::ReadOnly)) return "<missing " + path.string() + ">";
    return file.readAll().toStdString();
}

// SHA256SUMS lists names relative to the folder, hence the cd; it happens in the child shell, so
// the working directory of the test process stays as it was. --strict makes a malformed line in
// the list count as a failure too. The result is what std::system returns, on POSIX a wait status
// and not the plain exit code, so compare it with 0 and nothing else.
int sha256sum_check(const std::filesystem::path& dir) {
    return std::system(
        ("cd '" + dir.string() + "' && sha256sum --strict --quiet -c SHA256SUMS").c_str());
}

// The shared City test database (read when a test runs: ctest gives the folder).
std::string city_db() {
    return testdata_path("mmdb/GeoIP2-City-Test.mmdb").string();
}

// A test calls open_evidence_window() first: log_text() and the batch helper need the App that it
// creates. Answers for the file dialogs are queued in `dialogs` before the action that opens one,
// and wait_idle() stands between starting a background task and reading its outcome.
class WindowEvidence : public WindowTest {
  protected:
    // The window with the shared City database and registry answers that the test sets; the
    // registry of the batch is refused on loopback, so its rows fail at once.
    App& open_evidence_window() {
        AppOptions options = test_options();
        // Every registry endpoint refuses on loopback: nothing leaves the machine.
        options.registry.dns_server = "127.0.0.1:1";
        options.registry.cymru_whois_host = "127.0.0.1";
        options.registry.cymru_whois_port = 1;
        // Bound by reference, so the URLs inside the options are overwritten while the registry
        // keys stay.
        for (auto& [registry, url] : options.registry.rdap_base_urls) url = "https://127.0.0.1:1/";
        options.registry.deadline = std::chrono::milliseconds(5000);
        // The QSettings object is a temporary: its destructor at the end of this statement writes
        // the INI file, so the value is on disk before the App is constructed below. The slash in
        // the key puts rest_seconds into the group registry_breaker.
        QSettings(QString::fromStdString(settings_file().string()), QSettings::IniFormat)
            .setValue(QStringLiteral("registry_breaker/rest_seconds"), 0);
        // RUN ALL does no GeoIP work of its own here; the database facts that the tests check come
        // from the City file set further down.
        options.geoip_step = [](const TaskContext&, const std::string&) {};
        // Stands in for a registry lookup: it posts one function that fills the window's last
        // results with fixed values, which the report and the evidence folder are then checked
        // against. The posted function captures nothing, so it does not depend on how long the
        // step or its arguments live.
        options.registry_step = [](const TaskContext& task, const std::string&) {
            task.views.registry.post([](RegistryView&, WindowContext& context) {
                LastResults& last = context.last_results();
                AnswerOrigin origin;
                origin.registry = "ripencc";
                origin.request_url = "https://rdap.db.ripe.net/ip/81.2.69.160";
                origin.final_url = origin.request_url;
                origin.http_status = 200;
                origin.fetched_at = "2026-01-02T03:04:05Z";
                last.who_source = registry_source_value(true, RegistryFailure::None, "", origin);
                rdap::HttpAttempt attempt;
                attempt.url = origin.request_url;
                attempt.status = 200;
                attempt.fetched_at = origin.fetched_at;
                // The body ends in CR LF on purpose: an export that normalised line ends or
                // re-serialised the JSON would no longer match the expected answer-1.body.
                attempt.body = "{\"objectClassName\":\"ip network\",\"handle\":\"X\"}\r\n";
                // One attempt in the list gives one answer file in the evidence, answer-1.body.
                last.who_attempts = {attempt};
                // No newline at the end, so the whois file in the evidence shows whether the
                // export adds one.
                last.system_whois = "% whois text";
                last.whois_source =
                    whois_source_value(true, true, "2026-01-02T03:04:06Z", "% whois text");
            });
        };
        // The root widget comes first because the App is built on a pointer to it. The options are
        // moved into the App, so they must be complete by now and are not read afterwards.
        root = std::make_unique<QWidget>();
        app = new App(root.get(), std::move(options));
        poster = app->poster();
        root->show();
        // EXPECT and not ASSERT: a fatal assertion expands to a plain return, which does not
        // compile in a function that returns a reference.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(root.get()));
        // The paths are set on the App's own context, so this has to follow its construction. The
        // call reports a problem through its return value, which must test false here.
        EXPECT_FALSE(app->context().geo->set_paths(city_db(), "", ""));
        return *app;
    }

    // Builds the path and creates nothing. The export tests rely on that: their target folder must
    // not already hold files.
    std::filesystem::path folder(const char* name) const {
        return std::filesystem::path(base.path().toStdString()) / name;
    }

    std::string log_text() const {
        return app->tab_logs()->txt_logs()->toPlainText().toStdString();
    }

    // A batch of three addresses run in the window, its evidence kept.
    tarvelin::BatchTab& run_small_batch(App& a) {
        tarvelin::BatchTab& tab = *a.tab_batch();
        tab.txt_batch_in()->setPlainText(QStringLiteral("81.2.69.160\n89.160.20.130\n192.0.2.1\n"));
        // The batch is still running when run() returns; its evidence is read after the wait.
        // Callers dereference batch_last_evidence(), which is null until a batch has ended.
        tab.run();
        EXPECT_TRUE(wait_idle());
        EXPECT_NE(tab.batch_last_evidence(), nullptr);
        return tab;
    }

    // The ASSERT returns from this helper alone, so the calling test goes on with the failure
    // recorded. The bytes are written without newline translation, and the file is closed when
    // `file` leaves scope, so a task started afterwards reads it whole.
    void write_file(const std::filesystem::path& path, const std::string& text) {
        QFile file(QString::fromStdString(path.string()));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text.data(), static_cast<qint64>(text.size()));
    }
};

TEST_F(WindowEvidence, ReportNamesItsSources) {
    // Made by the test before the window opens, because the exported report is looked for in this
    // folder.
    ASSERT_TRUE(QDir(base.path()).mkpath(QStringLiteral("reports")));
    App& a = open_evidence_window();
    a.ent_ip()->setText(QStringLiteral("81.2.69.160"));
    a.run_all();
    ASSERT_TRUE(wait_idle());
    a.export_report();
    // Files with other extensions in the folder do not count towards the one expected report.
    const QStringList json = QDir(base.filePath(QStringLiteral("reports")))
                                 .entryList({QStringLiteral("*.json")}, QDir::Files);
    ASSERT_EQ(json.size(), 1);
    const ValueTree report = ValueTree::parse(file_text(folder("reports") / json[0].toStdString()));
    const ValueTree& sources = report.at("sources");
    // The expected hash is computed from the database file itself, so replacing the test database
    // needs no new constant here.
    EXPECT_EQ(sources.at("databases").at(0).at("sha256"), *sha256_file_hex(city_db()));
    EXPECT_EQ(sources.at("registry").at("registry"), "ripencc");
    // This time and the registry name above are the values the fake registry step put into the
    // last results.
    EXPECT_EQ(sources.at("registry").at("fetched_at"), "2026-01-02T03:04:05Z");
    EXPECT_EQ(sources.at("system_whois").at("status"), "answered");
    EXPECT_EQ(sources.at("exit_list").at("path"), a.context().analysis->exit_list_path.string());
}

TEST_F(WindowEvidence, AddressEvidenceHoldsTheAnswerVerbatimTheWhoisTheReportAndSums) {
    App& a = open_evidence_window();
    // The blanks around the address are deliberate: input.txt must keep the text as typed, while
    // folder names, the report and the manifest use the bare address.
    a.ent_ip()->setText(QStringLiteral(" 81.2.69.160 "));
    a.run_all();
    ASSERT_TRUE(wait_idle());
    // Queued before the click, since the save dialog is asked while click() runs and an empty
    // queue would cancel the export.
    dialogs->file_answers.push_back(QString::fromStdString(folder("case").string()));
    a.findChild<QPushButton*>(QStringLiteral("btn_export_evidence"))->click();
    const std::filesystem::path dir = folder("case");
    // There is no wait after the click: the export of a single address has finished when click()
    // returns, unlike that of a batch. If the file is absent, the text of the last dialog tells
    // why.
    ASSERT_TRUE(std::filesystem::exists(dir / "SHA256SUMS"))
        << (dialogs->calls.empty() ? "" : dialogs->calls.back().text.toStdString());
    EXPECT_EQ(file_text(dir / "input.txt"), " 81.2.69.160 \n");
    // The folder name is the position in the input, padded to four digits, and the address: the
    // first address gives 0001-81.2.69.160.
    EXPECT_EQ(file_text(dir / "answers/0001-81.2.69.160/answer-1.body"),
              "{\"objectClassName\":\"ip network\",\"handle\":\"X\"}\r\n");
    EXPECT_EQ(file_text(dir / "whois/0001-81.2.69.160.txt"), "% whois text");
    const ValueTree report = ValueTree::parse(file_text(dir / "reports/0001-81.2.69.160.json"));
    EXPECT_EQ(report.at("ip"), "81.2.69.160");
    const ValueTree manifest = ValueTree::parse(file_text(dir / "manifest.json"));
    EXPECT_EQ(manifest.at("tool").at("name"), "TARVELIN");
    EXPECT_EQ(manifest.at("action"), "Export Evidence... (the address 81.2.69.160)");
    // The manifest and the report must tell the same sources, so the two cannot drift apart
    // unnoticed.
    EXPECT_EQ(manifest.at("sources"), report.at("sources"));
    EXPECT_EQ(sha256sum_check(dir), 0);
    EXPECT_EQ(dialogs->calls.back().title, QStringLiteral("Export successful"));

    // The same folder again: it holds files now, and is refused untouched.
    dialogs->file_answers.push_back(QString::fromStdString(dir.string()));
    a.export_evidence();
    EXPECT_EQ(dialogs->calls.back().kind, DialogCall::Kind::Error);
    EXPECT_TRUE(dialogs->calls.back().text.contains(QStringLiteral("exists and is not empty")));
    // The checksums from the first export still match, so the refused one has not altered the
    // listed files.
    EXPECT_EQ(sha256sum_check(dir), 0);
}

TEST_F(WindowEvidence, BatchEvidenceAndCompareWithAPreviousRun) {
    App& a = open_evidence_window();
    tarvelin::BatchTab& tab = *a.tab_batch();
    const std::string list = "81.2.69.160\n89.160.20.130\n192.0.2.1\n";
    tab.txt_batch_in()->setPlainText(QString::fromStdString(list));
    tab.run();
    ASSERT_TRUE(wait_idle());
    ASSERT_NE(tab.batch_last_evidence(), nullptr);

    dialogs->file_answers.push_back(QString::fromStdString(folder("batch-case").string()));
    tab.findChild<QPushButton*>(QStringLiteral("btn_batch_evidence"))->click();
    // The folder is written on a worker: the window goes on meanwhile, and a second task is
    // refused until it is done.
    EXPECT_TRUE(a.busy());
    // Clicked while the export is still running, with no file answer queued. That it was refused
    // is proved below by the absence of an OpenFile call.
    tab.findChild<QPushButton*>(QStringLiteral("btn_batch_compare"))->click();
    ASSERT_TRUE(wait_idle());
    const std::filesystem::path dir = folder("batch-case");
    EXPECT_EQ(a.lbl_status()->text().toStdString(), "Evidence exported: " + dir.string());
    EXPECT_NE(log_text().find("INFO: Evidence exported: " + dir.string() + "\n"),
              std::string::npos);
    EXPECT_EQ(dialogs->calls.back().title, QStringLiteral("Export successful"));
    EXPECT_EQ(
        std::count_if(dialogs->calls.begin(), dialogs->calls.end(),
                      [](const DialogCall& c) { return c.kind == DialogCall::Kind::OpenFile; }),
        0);  // Compare with... was refused while the export ran
    EXPECT_EQ(file_text(dir / "input.txt"), list);
    EXPECT_EQ(file_text(dir / "ips.csv"), tab.batch_last_csv());
    EXPECT_EQ(file_text(dir / "clusters.csv"), tab.batch_last_clusters_csv());
    const ValueTree answer =
        ValueTree::parse(file_text(dir / "answers/0001-81.2.69.160/request.json"));
    EXPECT_EQ(answer.at("source").at("status"), "failed");  // refused on loopback
    const ValueTree manifest = ValueTree::parse(file_text(dir / "manifest.json"));
    EXPECT_EQ(manifest.at("action"), "Export Evidence... (the last batch, 3 addresses)");
    EXPECT_EQ(manifest.at("sources").at("databases").at(0).at("sha256"),
              *sha256_file_hex(city_db()));
    EXPECT_EQ(sha256sum_check(dir), 0);

    // A previous run in which 81.2.69.160 was elsewhere and 89.160.20.130 was not asked.
    std::string previous;
    // The earlier run is made from the present one, one JSON object per line. Of three rows one is
    // dropped, one altered and one kept, which gives the expected 1 appeared, 0 vanished, 1
    // changed.
    for (const std::string& line : split_lines(tab.batch_last_evidence()->rows_jsonl)) {
        if (line.find("89.160.20.130") != std::string::npos) continue;
        std::string changed = line;
        if (const auto at = changed.find("\"geo_country\":\"GB\""); at != std::string::npos) {
            // 18 is the length of the replaced text: 13 for the quoted key, 1 for the colon and 4
            // for the quoted country code. Were the text not found, the row would stay as it is
            // and the count of changed rows below would not match.
            changed.replace(at, 18, "\"geo_country\":\"FR\"");
        }
        previous += changed + "\n";
    }
    const std::filesystem::path rows = folder("monday.rows.jsonl");
    {
        // The enclosing block closes the file, and so flushes it, before Compare with... reads it.
        QFile file(QString::fromStdString(rows.string()));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(previous.data(), static_cast<qint64>(previous.size()));
    }
    dialogs->file_answers.push_back(QString::fromStdString(rows.string()));
    tab.findChild<QPushButton*>(QStringLiteral("btn_batch_compare"))->click();
    EXPECT_TRUE(a.busy());  // read and compared on a worker
    ASSERT_TRUE(wait_idle());
    const std::string status = a.lbl_status()->text().toStdString();
    // rfind with position 0 can match at the very start alone, so this is a "starts with" test;
    // what follows "1 changed, " is left open.
    EXPECT_EQ(
        status.rfind("Compared with " + rows.string() + ": 1 appeared, 0 vanished, 1 changed, ", 0),
        0u)
        << status;
    ASSERT_TRUE(tab.showing_table());
    QTreeWidget* table = tab.tbl_batch_ips();
    ASSERT_EQ(table->topLevelItemCount(), 3);
    // Keyed by the address in column 0, so the order of the rows does not matter. A row without a
    // mark yields an empty string, because an unset item value converts to one.
    std::map<std::string, std::string> marks;
    for (int i = 0; i < table->topLevelItemCount(); ++i) {
        const QTreeWidgetItem* item = table->topLevelItem(i);
        marks[item->text(0).toStdString()] =
            item->data(0, tarvelin::BatchTab::CHANGE_ROLE).toString().toStdString();
    }
    // The old value stands left of the arrow: FR from the altered file, GB from the present run.
    EXPECT_NE(marks["81.2.69.160"].find("geo_country: FR -> GB"), std::string::npos)
        << marks["81.2.69.160"];
    EXPECT_NE(marks["89.160.20.130"].find("appeared"), std::string::npos) << marks["89.160.20.130"];
    EXPECT_EQ(marks["192.0.2.1"], "");
}

// What fails on the worker is told as before: in the log, on the status line and in a dialog,
// and nothing else is touched.
TEST_F(WindowEvidence, ExportAndCompareFailuresAreToldWhenTheWorkerEnds) {
    App& a = open_evidence_window();
    tarvelin::BatchTab& tab = run_small_batch(a);

    const std::filesystem::path taken = folder("taken");
    std::filesystem::create_directories(taken);
    write_file(taken / "notes.txt", "mine\n");
    dialogs->file_answers.push_back(QString::fromStdString(taken.string()));
    tab.export_evidence();
    ASSERT_TRUE(wait_idle());
    ASSERT_EQ(dialogs->calls.back().kind, DialogCall::Kind::Error);
    EXPECT_EQ(dialogs->calls.back().title, QStringLiteral("Export failed"));
    const std::string refusal = dialogs->calls.back().text.toStdString();
    EXPECT_NE(refusal.find("exists and is not empty"), std::string::npos) << refusal;
    EXPECT_EQ(a.lbl_status()->text().toStdString(), "Evidence export failed: " + refusal);
    EXPECT_NE(log_text().find("ERROR: Evidence export failed: " + refusal), std::string::npos);
    // Still one entry, notes.txt: the refused export left nothing behind in the folder.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(taken),
                            std::filesystem::directory_iterator()),
              1);

    const std::filesystem::path bad = folder("bad.rows.jsonl");
    write_file(bad, tab.batch_last_evidence()->rows_jsonl + "[1]\n");
    // This path is never written; for it the message has to name the file, and the reason is left
    // open.
    const std::filesystem::path missing = folder("missing.rows.jsonl");
    const struct {
        std::filesystem::path file;
        std::string error;  // a part of what the dialog says
    } cases[] = {
        {bad, bad.string() + ": old line 4: not a batch row (a JSON object with its ip)"},
        {missing, missing.string()},
    };
    for (const auto& c : cases) {
        dialogs->file_answers.push_back(QString::fromStdString(c.file.string()));
        tab.compare_with();
        ASSERT_TRUE(wait_idle());
        ASSERT_EQ(dialogs->calls.back().kind, DialogCall::Kind::Error) << c.file;
        EXPECT_EQ(dialogs->calls.back().title, QStringLiteral("Compare failed"));
        const std::string said = dialogs->calls.back().text.toStdString();
        EXPECT_NE(said.find(c.error), std::string::npos) << said;
        EXPECT_EQ(a.lbl_status()->text().toStdString(), "Compare failed: " + said);
        // No comparison has succeeded in this test, so a failed one must leave the list of changes
        // empty.
        EXPECT_TRUE(tab.compared_changes().empty());
    }
}

// A run compared with itself, as its rows file and as its IP CSV: nothing is marked.
TEST_F(WindowEvidence, ARunComparedWithItselfAgrees) {
    App& a = open_evidence_window();
    tarvelin::BatchTab& tab = run_small_batch(a);
    const std::filesystem::path rows = folder("same.rows.jsonl");
    const std::filesystem::path csv = folder("same.csv");
    write_file(rows, tab.batch_last_evidence()->rows_jsonl);
    write_file(csv, tab.batch_last_csv());
    // The second comparison starts after the first is done, because a task is refused while
    // another runs. Both forms must give the same verdict, so neither may lose a value that the
    // comparison looks at.
    for (const auto& file : {rows, csv}) {
        dialogs->file_answers.push_back(QString::fromStdString(file.string()));
        tab.compare_with();
        ASSERT_TRUE(wait_idle());
        EXPECT_EQ(a.lbl_status()->text().toStdString(),
                  "Compared with " + file.string() + ": the runs agree.");
        EXPECT_TRUE(tab.compared_changes().empty());
    }
}

}  // namespace
}  // namespace tarvelin::testing
