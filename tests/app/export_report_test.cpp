// Export Report (the two report files, their names, the log, status and boxes, failures) and
// Open Reports Folder (the folder opener found on PATH).
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>

#include "app/app_test_support.h"
#include "common/json_text.h"
#include "common/timestamps.h"
#include "support/read_only_mount.h"

namespace tarvelin::testing {
namespace {

const std::string RULE(78, '=');

// `record` as the reports write it (two spaces a level), every line after the first moved
// right by `indent` spaces, as a member of the JSON report's top level is.
std::string indented_json(const ValueTree& record, int indent) {
    const std::string text = safe_json(record);
    std::string out;
    for (const char c : text) {
        out += c;
        // JSON text holds a line break inside a string as a backslash and an n, so a raw '\n' here
        // is a break between lines of the layout and string values stay untouched. With `indent`
        // 2, a line that began with two spaces begins with four; with 0 the text comes back
        // unchanged.
        if (c == '\n') out += std::string(static_cast<std::size_t>(indent), ' ');
    }
    return out;
}

// A file that can't be opened gives a marker with its path, not an empty string, so a failed
// comparison shows which file was missing.
std::string read_all(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return "<unreadable " + path.toStdString() + ">";
    return file.readAll().toStdString();
}

// A report file as written before its sources: the JSON report without its last member
// `sources`, the text report without its "[SOURCES]" section. Each must be there; the section
// itself is checked by WindowReportNamesItsSources.
std::string without_sources(const std::string& text) {
    if (!text.empty() && text.front() == '{') {
        // The `false` turns parse exceptions off: broken JSON comes back as a discarded value, and
        // the expectation below fails with the whole text in its message.
        ValueTree report = ValueTree::parse(text, nullptr, false);
        EXPECT_TRUE(!report.is_discarded() && report.contains("sources")) << text;
        // EXPECT_TRUE doesn't stop the function, and erasing a key from a discarded value would
        // throw, so a broken report goes back as it was read.
        if (report.is_discarded()) return text;
        report.erase("sources");
        // Written again from the parsed tree, so callers compare the members and their order in
        // the layout that safe_json gives them.
        return safe_json(report);
    }
    const auto at = text.find("\n\n[SOURCES]\n");
    EXPECT_NE(at, std::string::npos) << text;
    // Keeps the first of the two line breaks before the section: "(none)\n\n[SOURCES]\n..."
    // becomes "(none)\n", a report that still ends in one line break.
    return at == std::string::npos ? text : text.substr(0, at + 1);
}

// Replaces PATH while it lives.
class PathGuard {
  public:
    // The initialiser list runs before the body, so `old_` holds the former PATH by the time it is
    // replaced. From here on programs are looked up only in the given folder, which is why the
    // test scripts name /bin/sh by its full path.
    explicit PathGuard(const QString& path) : old_(qgetenv("PATH")) {
        qputenv("PATH", path.toLocal8Bit());
    }
    // Runs at the end of the scope, also when a failed ASSERT returns early, so later tests find
    // the former PATH again.
    ~PathGuard() { qputenv("PATH", old_); }
    PathGuard(const PathGuard&) = delete;
    PathGuard& operator=(const PathGuard&) = delete;

  private:
    QByteArray old_;
};

class ExportReport : public WindowTest {
  protected:
    QString reports() const { return base.filePath(QStringLiteral("reports")); }

    // The window as the program starts it: `reports` exists.
    App& open_with_reports(TaskStep geoip_step = {}, TaskStep registry_step = {}) {
        // The folder has to exist before an export, because the export doesn't create it:
        // MissingReportsFolderGivesExportFailedAndAnErrorLine relies on that.
        EXPECT_TRUE(QDir(base.path()).mkpath(QStringLiteral("reports")));
        return open_window(std::move(geoip_step), std::move(registry_step));
    }

    // Everything in `reports`, hidden entries and folders included.
    QStringList report_entries() const {
        // Sorting by name is what lets the tests take names[0] as the JSON report and names[1] as
        // the text report: the two share a base name and ".json" sorts before ".txt". Hidden
        // entries are listed so that a leftover temporary file spoils the count of two.
        return QDir(reports()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot,
                                         QDir::Name);
    }

    // Exports `entry`; expects exactly one new pair of files and returns its base name.
    std::string export_one(App& a, const QString& entry) {
        // Clears away the pair of an earlier export, so the count below is that of this export
        // alone. QFile::remove takes files only; a folder in `reports` would stay and make the
        // count wrong.
        for (const QString& name : report_entries()) QFile::remove(reports() + "/" + name);
        a.ent_ip()->setText(entry);
        a.export_report();
        const QStringList names = report_entries();
        EXPECT_EQ(names.size(), 2) << names.join(", ").toStdString();
        // The expectation above lets the function go on, so this return guards the two index
        // accesses. Callers assert that the base name isn't empty and stop there.
        if (names.size() != 2) return {};
        std::string json = names[0].toStdString();
        // Five characters are the length of ".json". Both files must carry the same base name, and
        // so the same stamp.
        EXPECT_EQ(names[1].toStdString(), json.substr(0, json.size() - 5) + ".txt");
        EXPECT_TRUE(names[0].endsWith(QStringLiteral(".json")));
        return json.substr(0, json.size() - 5);
    }

    // Log lines end with a line break, so a plain split would add an empty last entry; "a\nb\n"
    // has to count as two lines. Needs an open window, since it reads through `app`.
    QStringList log_lines() const {
        return app->tab_logs()->txt_logs()->toPlainText().split(QLatin1Char('\n'),
                                                                Qt::SkipEmptyParts);
    }
};

// "report_{ip}_20240131_154502" gives "2024-01-31T15:45:02"; empty when the name does not end
// in a stamp.
std::string timestamp_of_base(const std::string& base) {
    // The `$` ties the match to the end of the name, so digits and underscores that come from the
    // entry are never taken for the stamp. In "report_2001_db8__1_20240131_154502" only the last
    // two groups of digits match.
    static const QRegularExpression stamp(
        QStringLiteral("_(\\d{4})(\\d\\d)(\\d\\d)_(\\d\\d)(\\d\\d)(\\d\\d)$"));
    const QRegularExpressionMatch m = stamp.match(QString::fromStdString(base));
    if (!m.hasMatch()) return {};
    return QStringLiteral("%1-%2-%3T%4:%5:%6")
        .arg(m.captured(1), m.captured(2), m.captured(3), m.captured(4), m.captured(5),
             m.captured(6))
        .toStdString();
}

TEST_F(ExportReport, RightAfterStartWritesBothEmptyReportsByteForByte) {
    App& a = open_with_reports();
    // The blanks around the address must show up neither in the file names nor in the reports.
    a.ent_ip()->setText(QStringLiteral("  192.0.2.1 "));
    // The time is taken on both sides of the click because the second may change while the export
    // runs. With 15:45:02 before and 15:45:03 after, a stamp of either second is right.
    const std::time_t before = std::time(nullptr);
    auto* button = a.findChild<QPushButton*>(QStringLiteral("btn_export"));
    ASSERT_NE(button, nullptr);
    // This test goes through the real button, so its connection to the export is covered too; the
    // others call export_report directly. The files are listed straight after, with no event loop
    // between, so the export has to finish inside the click.
    button->click();
    const std::time_t after = std::time(nullptr);

    const QStringList names = report_entries();
    ASSERT_EQ(names.size(), 2) << names.join(", ").toStdString();
    const QRegularExpression json_name(
        QStringLiteral("^report_192\\.0\\.2\\.1_\\d{8}_\\d{6}\\.json$"));
    ASSERT_TRUE(json_name.match(names[0]).hasMatch()) << names[0].toStdString();
    const std::string base_name = names[0].chopped(5).toStdString();
    EXPECT_EQ(names[1].toStdString(), base_name + ".txt");
    // The stamp of the names and the timestamp inside come from one moment of the export.
    const std::string ts = timestamp_of_base(base_name);
    // iso_of gives the same form as timestamp_of_base, so plain string equality is enough. Once
    // accepted here, `ts` is put into both expected reports, which ties the time inside them to
    // the one in their names.
    EXPECT_TRUE(ts == iso_of(before) || ts == iso_of(after)) << ts;

    const std::string json = without_sources(read_all(reports() + "/" + names[0]));
    EXPECT_EQ(json,
              "{\n"
              "  \"app\": {\n"
              "    \"title\": \"TARVELIN\",\n"
              "    \"version\": \"1.1.0\"\n"
              "  },\n"
              "  \"timestamp\": \"" +
                  ts +
                  "\",\n"
                  "  \"ip\": \"192.0.2.1\",\n"
                  "  \"geoip\": {},\n"
                  "  \"rdap_summary\": {},\n"
                  "  \"rdap_raw\": {},\n"
                  "  \"system_whois\": \"\",\n"
                  "  \"analysis\": {}\n"
                  "}");
    const std::string txt = without_sources(read_all(reports() + "/" + names[1]));
    EXPECT_EQ(txt, RULE + "\nTARVELIN  v1.1.0\n" + RULE + "\nTimestamp: " + ts +
                       "\n"
                       "IP:        192.0.2.1\n"
                       "\n"
                       "[ANALYSIS]\n{}\n\n"
                       "[GEOIP]\n{}\n\n"
                       "[RDAP SUMMARY]\n{}\n\n"
                       "[SYSTEM WHOIS]\n(none)\n");

    // Two log lines, JSON first; the status names the folder; the box names only the files.
    const QStringList lines = log_lines();
    // An ASSERT, because the two lines below index into the list and must not run on a shorter
    // one.
    ASSERT_EQ(lines.size(), 2);
    EXPECT_TRUE(lines[0].endsWith(QStringLiteral("] INFO: Report exported: ") + names[0]));
    EXPECT_TRUE(lines[1].endsWith(QStringLiteral("] INFO: Report exported: ") + names[1]));
    EXPECT_EQ(a.lbl_status()->text().toStdString(),
              "Exported report to " + a.context().REPORTS_DIR.string());
    EXPECT_EQ(a.lbl_busy()->text(), QStringLiteral("IDLE"));
    ASSERT_EQ(dialogs->calls.size(), 1u);
    EXPECT_EQ(dialogs->calls[0].kind, DialogCall::Kind::Info);
    EXPECT_EQ(dialogs->calls[0].title, QStringLiteral("Export successful"));
    EXPECT_EQ(dialogs->calls[0].text,
              QStringLiteral("Saved:\n\n") + names[0] + QLatin1Char('\n') + names[1]);
}

TEST_F(ExportReport, BlankEntryShowsNothingToExportAndWritesNothing) {
    App& a = open_with_reports();
    // The last entry is a blank outside ASCII, given as its UTF-8 bytes, so the check for an empty
    // entry has to know Unicode white space too.
    for (const char* entry : {"", "   ", "\t\n", "\xE3\x80\x80"}) {
        // FakeDialogs adds to `calls` for as long as it lives; emptying it each round makes the
        // count of one mean this entry's box.
        dialogs->calls.clear();
        a.ent_ip()->setText(QString::fromUtf8(entry));
        a.export_report();
        ASSERT_EQ(dialogs->calls.size(), 1u) << entry;
        EXPECT_EQ(dialogs->calls[0].kind, DialogCall::Kind::Info);
        EXPECT_EQ(dialogs->calls[0].title, QStringLiteral("Nothing to export"));
        EXPECT_EQ(dialogs->calls[0].text, QStringLiteral("Enter an IP and run a lookup first."));
    }
    // Checked once after the loop, which covers all four entries: no file, no log line, and a
    // status line that still holds its first text.
    EXPECT_TRUE(report_entries().isEmpty());
    EXPECT_EQ(a.tab_logs()->txt_logs()->toPlainText(), QString());
    EXPECT_EQ(a.lbl_status()->text(), QStringLiteral("Ready."));
}

TEST_F(ExportReport, FileNamesAndIpFollowTheNormalisedEntryWithoutValidation) {
    struct Case {
        const char* entry;
        const char* ip;      // the report's `ip`
        const char* prefix;  // the base name before the stamp
    };
    // The entry is first normalised (brackets and a port go), and that text is the report's `ip`.
    // For the file name, colons, slashes and backslashes then each become an underscore:
    // "2001:db8::1" gives "2001_db8__1", with two underscores for "::". "../../etc/passwd" gives
    // ".._.._etc_passwd", one file name without separators, so the file stays in `reports`.
    // Blanks, dots, letter case and the umlaut are kept.
    const Case cases[] = {
        {"[2001:db8::1]", "2001:db8::1", "report_2001_db8__1_"},
        {"192.0.2.1:8080", "192.0.2.1", "report_192.0.2.1_"},
        {"2001:DB8::1", "2001:DB8::1", "report_2001_DB8__1_"},
        {"a/b\\c", "a/b\\c", "report_a_b_c_"},
        {"../../etc/passwd", "../../etc/passwd", "report_.._.._etc_passwd_"},
        {"not an ip", "not an ip", "report_not an ip_"},
        {"M\xC3\xBCnchen", "M\xC3\xBCnchen", "report_M\xC3\xBCnchen_"},
    };
    App& a = open_with_reports();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.entry);
        const std::string base_name = export_one(a, QString::fromUtf8(c.entry));
        ASSERT_FALSE(base_name.empty());
        // The stamp has 15 characters, 8 for the date, an underscore and 6 for the time. Cutting
        // them off leaves the prefix with its closing underscore, as the table has it.
        EXPECT_EQ(base_name.substr(0, base_name.size() - 15), c.prefix);
        EXPECT_FALSE(timestamp_of_base(base_name).empty());
        const ValueTree json = ValueTree::parse(read_all(
            reports() + "/" + QString::fromStdString(base_name) + QStringLiteral(".json")));
        EXPECT_EQ(json.at("ip"), c.ip);
        EXPECT_NE(read_all(reports() + "/" + QString::fromStdString(base_name) + ".txt")
                      .find(std::string("\nIP:        ") + c.ip + "\n"),
                  std::string::npos);
    }
    // Nothing was written outside `reports`.
    EXPECT_EQ(QDir(base.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
              QStringList{QStringLiteral("reports")});
}

TEST_F(ExportReport, WritesTheLastResultsAsTheyStand) {
    // Steps that keep known results, as the real steps hand them to their tabs.
    App& a = open_with_reports(
        [](const TaskContext& task, const std::string&) {
            // The step doesn't write to the results itself. It posts a function that gets the
            // window's context, and the result is stored when that function runs.
            task.views.geoip.post([](GeoipView&, WindowContext& context) {
                // The umlaut is a JSON escape here and must come out as the letter itself in both
                // reports.
                context.last_results().geo =
                    ValueTree::parse(R"({"city": {"country_iso": "DE", "city": "M\u00fcnchen"}})");
            });
        },
        [](const TaskContext& task, const std::string&) {
            task.views.registry.post([](RegistryView&, WindowContext& context) {
                LastResults& last = context.last_results();
                last.who_summary = ValueTree::parse(R"({"query": {"asn": 3320}})");
                last.who_raw = ValueTree::parse(R"({"handle": "NET-1"})");
                // The literal is split after \xBC because a hex escape takes in every hex digit
                // that follows, and the "c" of "cher" is one. Joined, it would no longer be the
                // two bytes of the umlaut.
                last.system_whois =
                    "% answer\nOrgName: B\xC3\xBC"
                    "cher GmbH";
            });
        });
    a.ent_ip()->setText(QStringLiteral("192.0.2.1"));
    a.run_all();
    ASSERT_TRUE(wait_idle());
    // The analysis is made by the window during run_all, not by the two steps above, so its
    // content isn't fixed here. A copy is kept to compare with the reports, and the assertion
    // after it makes sure that the comparison isn't one of two empty objects.
    const ValueTree analysis = a.context().last_results().analysis;
    ASSERT_FALSE(analysis.empty());
    const std::string base_name = export_one(a, QStringLiteral("192.0.2.1"));
    ASSERT_FALSE(base_name.empty());
    const std::string ts = timestamp_of_base(base_name);
    const QString file = reports() + "/" + QString::fromStdString(base_name);

    // The analysis is moved right by 2, being a member of the top level; the text report below has
    // the same record at the left margin, hence 0 there.
    EXPECT_EQ(without_sources(read_all(file + ".json")),
              "{\n"
              "  \"app\": {\n"
              "    \"title\": \"TARVELIN\",\n"
              "    \"version\": \"1.1.0\"\n"
              "  },\n"
              "  \"timestamp\": \"" +
                  ts +
                  "\",\n"
                  "  \"ip\": \"192.0.2.1\",\n"
                  "  \"geoip\": {\n"
                  "    \"city\": {\n"
                  "      \"country_iso\": \"DE\",\n"
                  "      \"city\": \"München\"\n"
                  "    }\n"
                  "  },\n"
                  "  \"rdap_summary\": {\n"
                  "    \"query\": {\n"
                  "      \"asn\": 3320\n"
                  "    }\n"
                  "  },\n"
                  "  \"rdap_raw\": {\n"
                  "    \"handle\": \"NET-1\"\n"
                  "  },\n"
                  "  \"system_whois\": \"% answer\\nOrgName: Bücher "
                  "GmbH\",\n"
                  "  \"analysis\": " +
                  indented_json(analysis, 2) +
                  "\n"
                  "}");
    // The raw record stands only in the JSON report; the whois text ends the text report.
    EXPECT_EQ(without_sources(read_all(file + ".txt")),
              RULE + "\nTARVELIN  v1.1.0\n" + RULE + "\nTimestamp: " + ts +
                  "\n"
                  "IP:        192.0.2.1\n"
                  "\n"
                  "[ANALYSIS]\n" +
                  indented_json(analysis, 0) +
                  "\n\n"
                  "[GEOIP]\n{\n  \"city\": {\n"
                  "    \"country_iso\": \"DE\",\n"
                  "    \"city\": \"München\"\n  }\n}\n\n"
                  "[RDAP SUMMARY]\n{\n  \"query\": {\n"
                  "    \"asn\": 3320\n  }\n}\n\n"
                  "[SYSTEM WHOIS]\n% answer\nOrgName: Bücher GmbH\n");
}

TEST_F(ExportReport, ExportDuringATaskUsesWhatItHasStoredAndShowsIdle) {
    // The gate holds the second step, so the export runs at a known point: GeoIP results stored,
    // registry step not finished.
    auto gate = new_gate();
    const ValueTree geo = ValueTree::parse(R"({"city": {"country_iso": "DE"}})");
    App& a = open_with_reports(
        [geo](const TaskContext& task, const std::string&) {
            task.views.geoip.post(
                [geo](GeoipView&, WindowContext& context) { context.last_results().geo = geo; });
            task.set_status("GeoIP lookup complete.");
            task.set_status("Running RDAP/WHOIS...", true);
        },
        [gate](const TaskContext&, const std::string&) { gate->pass(); });
    a.ent_ip()->setText(QStringLiteral("192.0.2.1"));
    a.run_all();
    // qWaitFor runs the event loop while it waits, so the updates posted by the first step can
    // reach the window. Both conditions are needed: the worker stands in the second step, and the
    // busy label reads BUSY, which the export is then seen to change.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return gate->arrived() && a.lbl_busy()->text() == QStringLiteral("BUSY"); },
        WAIT_MS));

    const std::string base_name = export_one(a, QStringLiteral("192.0.2.1"));
    ASSERT_FALSE(base_name.empty());
    const ValueTree json =
        ValueTree::parse(read_all(reports() + "/" + QString::fromStdString(base_name) + ".json"));
    // What the first step stored is in the report, and the parts still to come are empty objects.
    // An export neither waits for the task nor refuses to run.
    EXPECT_EQ(json.at("geoip"), geo);
    EXPECT_EQ(json.at("rdap_summary"), empty_object());
    EXPECT_EQ(json.at("analysis"), empty_object());
    // The task's flag and the label part here: the export sets the label to IDLE, but the task is
    // still running, so busy() stays true.
    EXPECT_TRUE(a.busy());
    EXPECT_EQ(a.lbl_status()->text().toStdString(),
              "Exported report to " + a.context().REPORTS_DIR.string());
    EXPECT_EQ(a.lbl_busy()->text(), QStringLiteral("IDLE"));
    ASSERT_EQ(dialogs->calls.size(), 1u);
    EXPECT_EQ(dialogs->calls[0].title, QStringLiteral("Export successful"));

    // The step is still waiting in the gate; it has to be let through before the task can end.
    gate->open();
    ASSERT_TRUE(wait_idle());
}

TEST_F(ExportReport, MissingReportsFolderGivesExportFailedAndAnErrorLine) {
    App& a = open_with_reports();
    // Removed only after the window is open, since open_with_reports makes the folder itself.
    ASSERT_TRUE(QDir(reports()).removeRecursively());  // deleted since start
    a.ent_ip()->setText(QStringLiteral("192.0.2.1"));
    a.export_report();

    ASSERT_EQ(dialogs->calls.size(), 1u);
    const DialogCall& box = dialogs->calls[0];
    EXPECT_EQ(box.kind, DialogCall::Kind::Error);
    EXPECT_EQ(box.title, QStringLiteral("Export failed"));
    EXPECT_TRUE(box.text.contains(QStringLiteral("No such file or directory")))
        << box.text.toStdString();
    const QStringList lines = log_lines();
    ASSERT_EQ(lines.size(), 1);
    // The log line ends with the very text of the box, so both give the same reason.
    EXPECT_TRUE(lines[0].endsWith(QStringLiteral("] ERROR: Report export failed: ") + box.text))
        << lines[0].toStdString();
    EXPECT_EQ(a.lbl_status()->text(), QStringLiteral("Ready."));
    EXPECT_FALSE(QDir(reports()).exists());  // never created again
}

// `reports` on a read-only file system, which refuses root too.
class ExportReportReadOnly : public ExportReport {
  protected:
    void TearDown() override {
        // The parent fixture is taken down while the mount still stands; the mount object is
        // dropped only after that.
        ExportReport::TearDown();
        mount_.reset();
    }

    // The window as the program starts it, then the folder made read-only under it.
    App* open_read_only() {
        App& a = open_with_reports();
        // Mounted after the window is open, because the folder must still be writable when it is
        // made. A system that doesn't allow mounts gives a null result and the test is skipped;
        // any other mount error fails the expectation, and the caller asserts mounted() again
        // before it goes on.
        mount_ = std::make_unique<ReadOnlyMount>(reports().toStdString());
        if (mount_->not_permitted()) return nullptr;
        EXPECT_TRUE(mount_->mounted()) << std::strerror(mount_->error());
        return &a;
    }

    // Held by the fixture and not by open_read_only, so the test can still read error() for its
    // skip message after a null result.
    std::unique_ptr<ReadOnlyMount> mount_;
};

TEST_F(ExportReportReadOnly, GivesExportFailedWithTheSystemTextAndAnErrorLine) {
    App* a = open_read_only();
    if (a == nullptr) GTEST_SKIP() << "may not mount: " << std::strerror(mount_->error());
    ASSERT_TRUE(mount_->mounted());
    a->ent_ip()->setText(QStringLiteral("192.0.2.1"));
    a->export_report();

    ASSERT_EQ(dialogs->calls.size(), 1u);
    const DialogCall& box = dialogs->calls[0];
    EXPECT_EQ(box.kind, DialogCall::Kind::Error);
    EXPECT_EQ(box.title, QStringLiteral("Export failed"));
    // The folder is escaped because a path may hold characters with a meaning in a regular
    // expression, such as the dot. The stamp can't be known ahead, so it is matched by its digits
    // alone. That the text names the .json file shows that the JSON report is tried first.
    const QRegularExpression text(QStringLiteral("^%1/report_192\\.0\\.2\\.1_\\d{8}_\\d{6}\\.json: "
                                                 "Read-only file system$")
                                      .arg(QRegularExpression::escape(QString::fromStdString(
                                          a->context().REPORTS_DIR.string()))));
    EXPECT_TRUE(text.match(box.text).hasMatch()) << box.text.toStdString();
    const QStringList lines = log_lines();
    ASSERT_EQ(lines.size(), 1);
    EXPECT_TRUE(lines[0].endsWith(QStringLiteral("] ERROR: Report export failed: ") + box.text))
        << lines[0].toStdString();
    EXPECT_EQ(a->lbl_status()->text(), QStringLiteral("Ready."));
    EXPECT_EQ(a->lbl_busy()->text(), QStringLiteral("IDLE"));
    // Nothing went elsewhere in its place.
    EXPECT_EQ(QDir(base.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList{QStringLiteral("reports")});
}

TEST_F(ExportReport, AJsonReportWrittenBeforeAFailingTextReportStays) {
    App& a = open_with_reports();
    // A folder in the way of the text report for every stamp the export may take.
    const std::time_t now = std::time(nullptr);
    // An export takes its stamp from the clock, so one folder wouldn't do. The 122 folders cover
    // the seconds from one before `now` to 120 after it. Only the .txt names are taken, so the
    // JSON report can still be written and the text report then fails.
    for (std::time_t t = now - 1; t <= now + 120; ++t) {
        ASSERT_TRUE(QDir(reports()).mkdir(
            QString::fromStdString("report_192.0.2.1_" + stamp_of(t) + ".txt")));
    }
    a.ent_ip()->setText(QStringLiteral("192.0.2.1"));
    a.export_report();

    // The files-only filter leaves out the folders made above, so what remains was written by the
    // export.
    const QStringList json_files =
        QDir(reports()).entryList({QStringLiteral("*.json")}, QDir::Files | QDir::Hidden);
    ASSERT_EQ(json_files.size(), 1);
    const std::string json = read_all(reports() + "/" + json_files[0]);
    EXPECT_EQ(ValueTree::parse(json).at("ip"), "192.0.2.1");
    // No temporary file is left behind.
    EXPECT_EQ(QDir(reports()).entryList(QDir::Files | QDir::Hidden), json_files);

    ASSERT_EQ(dialogs->calls.size(), 1u);
    EXPECT_EQ(dialogs->calls[0].kind, DialogCall::Kind::Error);
    EXPECT_EQ(dialogs->calls[0].title, QStringLiteral("Export failed"));
    EXPECT_TRUE(dialogs->calls[0].text.contains(QStringLiteral(".txt")));
    const QStringList lines = log_lines();
    ASSERT_EQ(lines.size(), 1);
    EXPECT_TRUE(lines[0].contains(QStringLiteral("] ERROR: Report export failed: ")));
    EXPECT_EQ(a.lbl_status()->text(), QStringLiteral("Ready."));
}

// Each test puts its own xdg-open script in a folder and makes that folder the whole PATH, so the
// desktop's real opener is never started.
class ExportReportOpenFolder : public ExportReport {
  protected:
    // An executable file `name` in `folder` holding `script`.
    static void write_program(const QString& folder, const QString& name, const QString& script) {
        QFile file(folder + "/" + name);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(script.toUtf8());
        // Closing writes out what is buffered, and it must come before the script is run: Linux
        // refuses to execute a file that is still open for writing.
        file.close();
        ASSERT_TRUE(file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    }

    QPushButton* open_button() {
        return app->tab_logs()->findChild<QPushButton*>(QStringLiteral("btn_open_reports"));
    }

    QTemporaryDir bin;
};

// The opener gets the folder as its only argument and the click waits for it; its outcome is
// the status line's, and a failure (no program on the desktop opens folders) is logged too,
// naming the folder.
TEST_F(ExportReportOpenFolder, HandsTheFolderAsTheOnlyArgumentToXdgOpenAndSaysHowItWent) {
    const QString received = bin.filePath(QStringLiteral("received"));
    // The script writes the number of its arguments and then each of them on a line of its own to
    // `received`, and ends with status 3. Folder "/x/reports" would give "1\n/x/reports\n"; a path
    // split at a blank would show as a higher number.
    write_program(bin.path(), QStringLiteral("xdg-open"),
                  QStringLiteral("#!/bin/sh\n"
                                 "printf '%s\\n' \"$#\" \"$@\" > '%1'\n"
                                 "exit 3\n")
                      .arg(received));
    App& a = open_with_reports();
    PathGuard path(bin.path());
    ASSERT_NE(open_button(), nullptr);
    open_button()->click();
    // The click returns only once the opener has ended.
    const std::string folder = a.context().REPORTS_DIR.string();
    EXPECT_EQ(read_all(received), "1\n" + folder + "\n");
    EXPECT_TRUE(a.context().REPORTS_DIR.is_absolute());
    EXPECT_TRUE(dialogs->calls.empty());
    // Status 3 comes from the script's exit. An opener that ran and failed gives a WARN line and
    // no box; the next test has the other case, an opener that can't start, with a box and an
    // ERROR line.
    const std::string said = "Could not open the reports folder " + folder +
                             ": no program could open it (xdg-open exited with status 3)";
    EXPECT_TRUE(a.tab_logs()->txt_logs()->toPlainText().endsWith(
        QString::fromStdString("] WARN: " + said + "\n")))
        << a.tab_logs()->txt_logs()->toPlainText().toStdString();
    EXPECT_EQ(a.lbl_status()->text().toStdString(), said);

    // Opening for writing empties the file first, so this replaces the failing script under the
    // same name, and the second click takes the path of success.
    write_program(bin.path(), QStringLiteral("xdg-open"), QStringLiteral("#!/bin/sh\nexit 0\n"));
    open_button()->click();
    EXPECT_EQ(a.lbl_status()->text().toStdString(), "Opened the reports folder " + folder);
}

TEST_F(ExportReportOpenFolder, AnOpenerThatCannotStartGivesOpenFailed) {
    struct Case {
        const char* what;
        const char* script;  // the xdg-open on PATH; null: none at all
    };
    // Two ways not to start: no xdg-open is found at all, or it is found and executable but its
    // interpreter doesn't exist, so the system can't run it.
    const Case cases[] = {
        {"none on PATH", nullptr},
        {"missing interpreter", "#!/nonexistent/interpreter\n"},
    };
    App& a = open_with_reports();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Declared before the PathGuard, so it is destroyed after it: PATH is put back before the
        // folder it pointed to is deleted.
        QTemporaryDir folder;
        if (c.script != nullptr)
            write_program(folder.path(), QStringLiteral("xdg-open"), QString::fromUtf8(c.script));
        PathGuard path(folder.path());
        dialogs->calls.clear();
        a.tab_logs()->open_reports();
        ASSERT_EQ(dialogs->calls.size(), 1u);
        EXPECT_EQ(dialogs->calls[0].kind, DialogCall::Kind::Error);
        EXPECT_EQ(dialogs->calls[0].title, QStringLiteral("Open failed"));
        EXPECT_TRUE(dialogs->calls[0].text.startsWith(QStringLiteral("xdg-open: ")))
            << dialogs->calls[0].text.toStdString();
        // The reason after "xdg-open: " differs between the cases, so it is taken from the box;
        // the status line and the log must then carry the same text.
        const std::string said = "Could not open the reports folder " +
                                 a.context().REPORTS_DIR.string() + ": " +
                                 dialogs->calls[0].text.toStdString();
        EXPECT_EQ(a.lbl_status()->text().toStdString(), said);
        EXPECT_TRUE(a.tab_logs()->txt_logs()->toPlainText().endsWith(
            QString::fromStdString("] ERROR: " + said + "\n")));
    }
}

}  // namespace
}  // namespace tarvelin::testing
