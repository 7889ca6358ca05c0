// The CIDR / RDAP / WHOIS tab and the registry step against loopback registry servers and a
// fake `whois` on PATH: rows, raw text, whois banner, log lines, statuses, the stored fields,
// the order of the step's updates, Clear, and the layout.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFont>
#include <QGridLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollBar>
#include <QTreeWidget>
#include <cstddef>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "app/app_test_support.h"
#include "app/text_cut.h"
#include "common/json_text.h"
#include "registry/fake_whois.h"
#include "support/loopback_registry.h"
#include "support/temp_dir.h"

namespace tarvelin::testing {
namespace {

// The banner brings its own two leading breaks, so one string fits both places: after the JSON
// they end the brace's line and leave one empty line, and in an empty text area they stay as two
// empty lines at the top.
const std::string BANNER =
    "\n\n" + std::string(78, '=') + "\nSYSTEM WHOIS\n" + std::string(78, '=') + "\n";

// The log without the times: "INFO: RDAP lookup: 1.1.1.1", one entry per line (a multi-line
// message continues on lines without a level).
std::vector<std::string> log_lines(const App& app) {
    // Anchored to the line start, so a time inside a message stays. Static, so the pattern is
    // compiled once for all calls.
    static const QRegularExpression time(QStringLiteral("^\\[\\d\\d:\\d\\d:\\d\\d\\] "));
    std::vector<std::string> lines;
    for (const QString& line : app.tab_logs()->txt_logs()->toPlainText().split(QLatin1Char('\n')))
        lines.push_back(QString(line).remove(time).toStdString());
    while (!lines.empty() && lines.back().empty()) lines.pop_back();
    // Empty entries are dropped from the end only, so the size counts real log lines (one test
    // expects exactly 2), while an empty line inside a multi-line message is kept.
    return lines;
}

// An RDAP ip network answer for 1.1.1.1 with `contacts` entities, each with its contact card.
std::string network_answer(int contacts) {
    std::string entities;
    // Contacts are numbered from 0, so network_answer(40) ends with handle "H39". The comma goes
    // before each entity but the first, which keeps the array valid JSON for 0 or 1 contacts too.
    for (int i = 0; i < contacts; ++i) {
        if (i > 0) entities += ",";
        const std::string n = std::to_string(i);
        // Each card carries a name, a kind and an e-mail beside the one role. The table turns
        // these into four rows per contact, which the row counts of the test with 40 contacts
        // depend on.
        entities +=
            R"({"objectClassName":"entity","handle":"H)" + n +
            R"(","roles":["technical"],"vcardArray":["vcard",[["version",{},"text","4.0"],)" +
            R"(["fn",{},"text","Person )" + n + R"("],["kind",{},"text","individual"],)" +
            R"(["email",{},"text","p)" + n + R"(@example.net"]]]})";
    }
    return R"({"objectClassName":"ip network","handle":"1.1.1.0 - 1.1.1.255",)"
           R"("startAddress":"1.1.1.0","endAddress":"1.1.1.255","ipVersion":"v4",)"
           R"("name":"TEST-NET","type":"ASSIGNED PORTABLE","country":"AU",)"
           R"("cidr0_cidrs":[{"v4prefix":"1.1.1.0","length":24}],"entities":[)" +
           entities + "]}";
}

// A network answer without any address block, so the summary has no best_cidr.
const std::string NO_BLOCK_ANSWER =
    R"({"objectClassName":"ip network","handle":"NO-BLOCK","name":"NO-BLOCK"})";
const std::string BLOCK_ANSWER =
    R"({"objectClassName":"ip network","handle":"BLOCK","name":"BLOCK","ipVersion":"v4",)"
    R"("startAddress":"23.10.0.0","endAddress":"23.10.0.255"})";

// Fixture for tests that run the real registry step. Each test builds its LoopbackRegistry and its
// whois script first, then opens the window on them, then calls look_up and compares widgets,
// stored results and log.
class WhoTab : public WindowTest {
  protected:
    // A skip in SetUp keeps the test body from running, so no loopback registry is started on a
    // machine without dnsmasq.
    void SetUp() override {
        if (!Dnsmasq::available()) GTEST_SKIP() << "dnsmasq is not installed";
    }

    // The window with the real registry step, its engine pointed at `registry`.
    App& open_who_window(const RegistryOptions& registry,
                         TaskStep step = TaskStep(&tarvelin::registry_lookup_step)) {
        // The GeoIP step is replaced by one that does nothing, so what a test finds in the window
        // comes from the registry step. A test may pass its own `step` to wrap or replace the real
        // one.
        AppOptions options = test_options();
        options.registry = registry;
        options.geoip_step = [](const TaskContext&, const std::string&) {};
        options.registry_step = std::move(step);
        root = std::make_unique<QWidget>();
        app = new App(root.get(), std::move(options));
        poster = app->poster();
        root->show();
        // EXPECT and not ASSERT, because ASSERT returns without a value and this function has to
        // return a reference.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(root.get()));
        return *app;
    }

    // CIDR + RDAP with `typed` in the address entry, until the task has ended.
    void look_up(const std::string& typed) {
        // run_whois returns while the task is still running, so the results may be read only after
        // wait_idle. A test that must look at the window in mid-task makes the first two calls
        // itself.
        app->ent_ip()->setText(QString::fromStdString(typed));
        app->run_whois();
        // A timeout here leaves look_up only: the failure is recorded and the calling test goes on
        // with its checks.
        ASSERT_TRUE(wait_idle());
    }

    // These three read the widget at each call. A test that compares before and after must keep a
    // copy of the earlier text.
    std::string raw_text() const { return app->tab_who()->txt_rdap()->toPlainText().toStdString(); }
    std::string status() const { return app->lbl_status()->text().toStdString(); }
    std::string indicator() const { return app->lbl_busy()->text().toStdString(); }

    // Without a script named whois in it the command cannot be found, which the test for a missing
    // whois relies on.
    FakeBin bin;  // the whole PATH while the test runs
};

// The full good path. The script prints its first argument, so the stored text also proves which
// address whois was given.
TEST_F(WhoTab, FilledFromTheRegistryAnswerThenTheWhoisAnswerUnderItsBanner) {
    LoopbackRegistry world("captured");
    bin.script("whois", "echo \"asked: $1\"; echo 'NetRange: 1.1.1.0 - 1.1.1.255'");
    App& a = open_who_window(world.options());
    look_up("1.1.1.1");

    const Rows rows = rows_of(a.tab_who()->tree_who());
    // Rows come in a fixed order: six highlights at 0 to 5, eight of nets[0] at 6 to 13, then the
    // contacts from 14. The indices below rest on that.
    ASSERT_GE(rows.size(), 6u + 8u);
    EXPECT_EQ(Rows(rows.begin(), rows.begin() + 6),
              (Rows{{"highlight.ip", "1.1.1.1"},
                    {"highlight.best_cidr", "1.1.1.0/24"},
                    {"highlight.asn", "13335"},
                    {"highlight.asn_registry", "apnic"},
                    {"highlight.asn_country", "AU"},
                    {"highlight.asn_description", "CLOUDFLARENET, US"}}));
    EXPECT_EQ(rows[6], (std::pair<std::string, std::string>{"nets[0].name", "APNIC-LABS"}));
    EXPECT_EQ(rows[13].first, "nets[0].updated");
    // A list is shown as JSON text in one cell. The expected value goes through safe_json too, so
    // the test does not depend on that function's spacing.
    EXPECT_EQ(rows[14], (std::pair<std::string, std::string>{
                            "contacts[0].roles",
                            safe_json(ValueTree::parse(R"(["technical", "administrative"])"))}));
    // 26 rows: the captured answer has three contacts, with four rows each.
    EXPECT_EQ(rows.size(), 6u + 8u + 3u * 4u);

    // The stored fields are checked apart from the table. The number of the origin is text here,
    // not a JSON number.
    EXPECT_EQ(a.context().last_results().who_summary["query"]["asn"], "13335");
    EXPECT_EQ(a.context().last_results().who_raw["network"]["handle"], "1.1.1.0 - 1.1.1.255");
    EXPECT_EQ(a.context().last_results().who_failure, RegistryFailure::None);
    // Must stop the test if it fails, since front() on an empty vector is undefined.
    ASSERT_FALSE(a.context().last_results().who_attempts.empty());
    EXPECT_EQ(a.context().last_results().who_attempts.front().status, 200);
    const std::string whois = "asked: 1.1.1.1\nNetRange: 1.1.1.0 - 1.1.1.255";
    // The break that the last echo writes is not part of the stored text.
    EXPECT_EQ(a.context().last_results().system_whois, whois);
    // The JSON ends with its brace, one empty line, then the banner.
    EXPECT_EQ(raw_text(), safe_json(a.context().last_results().who_raw) + BANNER + whois);

    const std::vector<std::string> lines = log_lines(a);
    ASSERT_GE(lines.size(), 2u);
    // The lookup is logged before whois is reported, so the first two entries have a fixed order.
    EXPECT_EQ(lines[0], "INFO: RDAP lookup: 1.1.1.1");
    EXPECT_EQ(lines[1], "INFO: System WHOIS collected.");
    EXPECT_EQ(status(), "CIDR / RDAP / WHOIS complete.");
    EXPECT_EQ(indicator(), "IDLE");
}

TEST_F(WhoTab, ManyContactsShowTheFirst25WhileTheJsonKeepsEveryOne) {
    LoopbackRegistry world("captured");
    // Replaces one path of the captured world with 40 contacts, well over the 25 that the table
    // shows.
    world.rdap().set("/apnic/ip/1.1.1.1", CannedAnswer::json(network_answer(40)));
    // A failing whois adds no banner, so the text area holds the JSON alone and can be compared
    // whole at the end.
    bin.script("whois", "exit 1");
    App& a = open_who_window(world.options());
    look_up("1.1.1.1");

    const Rows rows = rows_of(a.tab_who()->tree_who());
    // 114 rows: 6 + 8 + 25 * 4. The 15 contacts after the 25th have no row.
    ASSERT_EQ(rows.size(), 6u + 8u + 25u * 4u);
    EXPECT_EQ(rows[14].first, "contacts[0].roles");
    EXPECT_EQ(rows.back(),
              (std::pair<std::string, std::string>{"contacts[24].kind", "individual"}));
    // The last contact's rows sit at size - 4 to size - 1 and begin with roles, so size - 3 is the
    // name. Numbering from 0 makes the 25th contact "Person 24".
    EXPECT_EQ(rows[rows.size() - 3].second, "Person 24");
    const std::string text = raw_text();
    // H39 and p39 belong to the last of the 40 contacts, so finding them shows that the limit
    // applies to the table and not to the JSON.
    EXPECT_NE(text.find("\"H39\""), std::string::npos);
    EXPECT_NE(text.find("p39@example.net"), std::string::npos);
    EXPECT_EQ(text, safe_json(a.context().last_results().who_raw));
}

// An answer that names no address range says nothing of the address asked: it is refused with
// its reason, as any other registry failure (the best CIDR's fallback to the origin's block is
// the IP CSV's, checked there).
TEST_F(WhoTab, AnswerWithoutAnAddressRangeIsRefusedWithItsReason) {
    LoopbackRegistry world("captured");
    world.rdap().set("/arin/ip/23.10.0.7", CannedAnswer::json(NO_BLOCK_ANSWER));
    bin.script("whois", "exit 1");
    App& a = open_who_window(world.options());

    look_up("23.10.0.7");
    const Rows rows = rows_of(a.tab_who()->tree_who());
    // The refused answer fills no highlight or network rows: the single error row stands in their
    // place.
    ASSERT_EQ(rows.size(), 1u) << raw_text();
    EXPECT_EQ(rows[0].first, "error");
    // rfind with position 0 can match only at the start, so this is a test for a prefix. The
    // message may go on after the address.
    EXPECT_EQ(
        rows[0].second.rfind("the registry answered without an address range for 23.10.0.7", 0), 0u)
        << rows[0].second;
    // BadAnswer and not NotFound: the registry did answer, but the answer could not be used.
    EXPECT_EQ(a.context().last_results().who_failure, RegistryFailure::BadAnswer);
}

TEST_F(WhoTab, AddressWithAPortShowsAsTypedWhileBothLookupsUseTheAddress) {
    LoopbackRegistry world("captured");
    world.rdap().set("/arin/ip/23.10.0.7", CannedAnswer::json(BLOCK_ANSWER));
    // "$*" prints every argument, so a port passed on in any form would show up in the stored
    // text.
    bin.script("whois", "echo \"asked: $*\"");
    App& a = open_who_window(world.options());
    look_up("23.10.0.7:443");

    const Rows rows = rows_of(a.tab_who()->tree_who());
    ASSERT_FALSE(rows.empty());
    // The table and the log keep the typed form with its port. The two lookups further down must
    // have dropped it.
    EXPECT_EQ(rows[0], (std::pair<std::string, std::string>{"highlight.ip", "23.10.0.7:443"}));
    EXPECT_EQ(log_lines(a).at(0), "INFO: RDAP lookup: 23.10.0.7:443");
    EXPECT_EQ(a.context().last_results().system_whois, "asked: 23.10.0.7");
    // The list of requests may hold others beside this one, so the test looks for the path
    // anywhere in it and not at a fixed place.
    bool asked_registry = false;
    for (const auto& request : world.rdap().requests())
        asked_registry = asked_registry || request.path == "/arin/ip/23.10.0.7";
    EXPECT_TRUE(asked_registry);
}

// A failed registry lookup must not stop whois: the step goes on, and the two outcomes are stored,
// logged and named in the status line separately.
TEST_F(WhoTab, RdapFailureGivesOneErrorRowAndTheWhoisTextAlone) {
    LoopbackRegistry world("captured");
    bin.script("whois", "echo 'NetName: LVLT-GOGL-8-8-8'");
    App& a = open_who_window(world.options());
    look_up("8.8.8.8");

    const Rows rows = rows_of(a.tab_who()->tree_who());
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].first, "error");
    // Only the start is compared, and the cell's full text is printed if it differs.
    EXPECT_EQ(rows[0].second.rfind("no RDAP record for 8.8.8.8", 0), 0u) << rows[0].second;
    // With no answer there is no JSON, not even an empty object, before the banner.
    EXPECT_EQ(raw_text(), BANNER + "NetName: LVLT-GOGL-8-8-8");
    // Spells out the start of the text without BANNER, so a wrong constant cannot hide a wrong
    // start.
    EXPECT_EQ(raw_text().rfind("\n\n====", 0), 0u);
    // After a failure the fields are empty objects, so code that reads them finds the same type as
    // after a success.
    EXPECT_EQ(a.context().last_results().who_summary, ValueTree::object());
    EXPECT_EQ(a.context().last_results().who_raw, ValueTree::object());
    EXPECT_EQ(a.context().last_results().system_whois, "NetName: LVLT-GOGL-8-8-8");
    // The failure's kind and its requests reach the window beside the text.
    EXPECT_EQ(a.context().last_results().who_failure, RegistryFailure::NotFound);
    ASSERT_FALSE(a.context().last_results().who_attempts.empty());
    // The last request is the one that decided the outcome, so its 404 agrees with the NotFound
    // kind above.
    EXPECT_EQ(a.context().last_results().who_attempts.back().status, 404);

    const std::vector<std::string> lines = log_lines(a);
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[0], "INFO: RDAP lookup: 8.8.8.8");
    // The warning repeats the text of the error row, so the table and the log give the same
    // reason.
    EXPECT_EQ(lines[1], "WARN: RDAP error: " + rows[0].second);
    EXPECT_EQ(lines[2], "INFO: System WHOIS collected.");
    // The status line says what failed.
    EXPECT_EQ(status(), "RDAP failed (not found); WHOIS complete.");
    // The source record carries the outcome as a word and as the HTTP status. whois has a record
    // of its own, which says "answered" although the registry lookup failed.
    const ValueTree& source = a.context().last_results().who_source;
    EXPECT_EQ(source.at("status"), "not found");
    EXPECT_EQ(source.at("http_status"), 404);
    EXPECT_EQ(a.context().last_results().whois_source.at("status"), "answered");
}

// A private address is answered locally: never "failed", no registry asked, whois still run.
TEST_F(WhoTab, PrivateAddressIsNotAskedAndNotCalledFailed) {
    LoopbackRegistry world("captured");
    bin.script("whois", "echo 'private'");
    App& a = open_who_window(world.options());
    // Counted before the lookup and compared at the end, so requests made earlier do not matter.
    // The list must not grow at all.
    const std::size_t asked = world.rdap().requests().size();
    look_up("10.0.0.1");

    EXPECT_EQ(status(), "Private or special-purpose address: no registry asked; WHOIS complete.");
    const std::vector<std::string> lines = log_lines(a);
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[1].rfind("INFO: RDAP not asked: ", 0), 0u) << lines[1];
    // Checks the whole log, since a later line could still call the lookup failed.
    for (const std::string& line : lines) {
        EXPECT_EQ(line.find("failed"), std::string::npos) << line;
        EXPECT_EQ(line.find("RDAP error"), std::string::npos) << line;
    }
    const Rows rows = rows_of(a.tab_who()->tree_who());
    ASSERT_EQ(rows.size(), 1u);
    // The row is named "not asked" where a real failure has "error", so the table makes the same
    // distinction as the status line.
    EXPECT_EQ(rows[0].first, "not asked");
    EXPECT_EQ(a.context().last_results().who_source.at("status"), "special-purpose");
    EXPECT_EQ(world.rdap().requests().size(), asked);
}

// One run of the fake whois and what should become of it. `collected` decides which of the two
// meanings `text` has.
struct WhoisCase {
    std::string name;
    std::string script;
    bool collected;
    std::string text;  // stored and shown after the banner, or the WARN line's text
};

// GoogleTest finds this overload by the argument's type and uses it to print the parameter.
// Without it the struct would be printed as raw bytes.
void PrintTo(const WhoisCase& c, std::ostream* os) {
    *os << c.name;
}

// Joins the window fixture with a parameter, so each case gets its own window, registry and PATH
// folder.
class WhoTabWhois : public WhoTab, public ::testing::WithParamInterface<WhoisCase> {};

TEST_P(WhoTabWhois, OnlyASuccessfulRunIsStoredAndShown) {
    LoopbackRegistry world("captured");
    bin.script("whois", GetParam().script);
    App& a = open_who_window(world.options());
    // Put there before the lookup, so an empty field after a failed run proves that the old text
    // was removed and not merely never set.
    a.context().last_results().system_whois = "text of an earlier run";
    look_up("1.1.1.1");

    // Every case has a good registry answer, so the JSON is the common part and only what follows
    // it depends on whois.
    const std::string json = safe_json(a.context().last_results().who_raw);
    const std::vector<std::string> lines = log_lines(a);
    ASSERT_GE(lines.size(), 2u);
    if (GetParam().collected) {
        EXPECT_EQ(a.context().last_results().system_whois, GetParam().text);
        EXPECT_EQ(raw_text(), json + BANNER + GetParam().text);
        EXPECT_EQ(lines[1], "INFO: System WHOIS collected.");
    } else {
        EXPECT_EQ(a.context().last_results().system_whois, "");
        EXPECT_EQ(raw_text(), json);
        // The whole answer stands in the one WARN entry, over as many lines as it has.
        const std::string log = a.tab_logs()->txt_logs()->toPlainText().toStdString();
        // Searched in the raw log, as log_lines would split an answer of two lines. The "] " ties
        // the level to the time stamp before it, and the final break shows that nothing follows
        // the text.
        EXPECT_NE(log.find("] WARN: System WHOIS not available: " + GetParam().text + "\n"),
                  std::string::npos)
            << log;
    }
    EXPECT_EQ(status(), GetParam().collected ? "CIDR / RDAP / WHOIS complete."
                                             : "CIDR / RDAP complete; WHOIS failed.");
}

// Exit status and output both count. Text with exit 1 is a failure, text on standard error alone
// with exit 0 is an answer, and exit 0 with no text is a failure with an empty reason.
INSTANTIATE_TEST_SUITE_P(
    WhoTab, WhoTabWhois,
    ::testing::Values(WhoisCase{"AnswerWithExitOne",
                                "echo 'No match found for 1.1.1.1.'; echo 'second line'; exit 1",
                                false, "No match found for 1.1.1.1.\nsecond line"},
                      WhoisCase{"OnlyOnStandardErrorWithExitZero", "echo 'referral only' >&2", true,
                                "referral only"},
                      WhoisCase{"EmptyAnswer", "exit 0", false, ""}),
    [](const auto& info) { return info.param.name; });

// An answer of 3 MiB: a first line of 33 bytes, then lines of 48 bytes with their breaks.
const std::string HUGE_FIRST_LINE = "NetRange: 192.0.2.0 - 192.0.2.255";
// 47 characters, 48 with the break. It holds no single quote, since the script puts it between
// single quotes.
const std::string HUGE_LINE = "remarks: 0123456789 abcdefghijklmnopqrstuvwxyz.";
// 65536 * 48 is 3145728 bytes, exactly 3 MiB. With the first line of 33 bytes the answer has
// 3145761.
constexpr std::size_t HUGE_LINES = 65536;

// The exit code is given explicitly, so the same large output can serve as a success (0) and as a
// failure (1).
std::string huge_whois_script(int exit_code) {
    return "echo '" + HUGE_FIRST_LINE + "'; yes '" + HUGE_LINE + "' | head -n " +
           std::to_string(HUGE_LINES) + "; exit " + std::to_string(exit_code);
}

// Builds the text that the script's output should be stored as. The break goes before each line
// and not after it, because the last break of the output is not stored.
std::string huge_whois_answer() {
    std::string text = HUGE_FIRST_LINE;
    for (std::size_t i = 0; i < HUGE_LINES; ++i) text += "\n" + HUGE_LINE;
    return text;
}

TEST_F(WhoTab, HugeWhoisAnswerShowsItsFirstMebibyteAndANoteWhileTheStoredTextIsWhole) {
    LoopbackRegistry world("captured");
    bin.script("whois", huge_whois_script(0));
    App& a = open_who_window(world.options());
    look_up("1.1.1.1");

    const std::string whole = huge_whois_answer();
    // The size is compared first, and the text with == inside EXPECT_TRUE, so a mismatch does not
    // print megabytes into the test output.
    ASSERT_EQ(a.context().last_results().system_whois.size(), whole.size());
    EXPECT_TRUE(a.context().last_results().system_whois == whole);

    // Whole lines up to 1 MiB: the first line and its break, then 21844 lines of 48 bytes.
    const std::size_t shown = HUGE_FIRST_LINE.size() + 1 + 21844 * (HUGE_LINE.size() + 1);
    ASSERT_LE(shown, std::size_t{1} << 20);
    // One more line would give 1048594 bytes and pass the limit. Together with the check above,
    // this proves that 21844 is the largest number of whole lines that fits.
    ASSERT_GT(shown + HUGE_LINE.size() + 1, std::size_t{1} << 20);
    const std::string head =
        safe_json(a.context().last_results().who_raw) + BANNER + whole.substr(0, shown);
    // Both numbers are byte counts: 3145761 for the whole answer and 1048546 for the part shown.
    // The note starts on its own line because the shown part ends with a break.
    const std::string note = "[whois answer of " + std::to_string(whole.size()) +
                             " bytes: the first " + std::to_string(shown) +
                             " are shown here; Export Report writes it whole]";
    const std::string text = raw_text();
    ASSERT_EQ(text.size(), head.size() + note.size());
    EXPECT_TRUE(text.substr(0, head.size()) == head);
    EXPECT_EQ(text.substr(head.size()), note);
    EXPECT_EQ(log_lines(a).at(1), "INFO: System WHOIS collected.");
    EXPECT_EQ(status(), "CIDR / RDAP / WHOIS complete.");
}

// (An answer that is not UTF-8 is refused by the command runner, so never kept or shown.)
TEST_F(WhoTab, LongWhoisLineIsShownCutWhileTheAnswerIsKeptAndExportedWhole) {
    LoopbackRegistry world("captured");
    // "B\u00fccher" and a line of 100 000 bytes.
    bin.script("whois",
               "printf 'NetRange: 1.1.1.0 - 1.1.1.255\\nOrgName: B\\303\\274cher\\n'; "
               "head -c 100000 /dev/zero | tr '\\0' 'y'; printf '\\nend'");
    App& a = open_who_window(world.options());
    // The folder the report is looked for in further down, under the test's base folder.
    ASSERT_TRUE(QDir(base.path()).mkpath(QStringLiteral("reports")));
    look_up("1.1.1.1");

    const std::string long_line(100000, 'y');
    // The literal is split after \xBC because "c" and "e" are hex digits too: joined to "cher",
    // the escape would take them in and no longer mean one byte.
    const std::string whole =
        "NetRange: 1.1.1.0 - 1.1.1.255\nOrgName: B\xC3\xBC"
        "cher\n" +
        long_line + "\nend";
    EXPECT_TRUE(a.context().last_results().system_whois == whole);

    // The limit applies to each line by itself. Only the line of 100000 bytes is cut and gets its
    // note, while the short lines before it and "end" after it stay as they are.
    const std::string shown =
        "NetRange: 1.1.1.0 - 1.1.1.255\nOrgName: B\xC3\xBC"
        "cher\n" +
        long_line.substr(0, SHOWN_LINE_LIMIT) +
        " [line of 100000 bytes: the first 16384 are shown]\nend";
    EXPECT_EQ(raw_text(), safe_json(a.context().last_results().who_raw) + BANNER + shown);

    a.export_report();
    const QStringList texts =
        QDir(base.filePath(QStringLiteral("reports"))).entryList({QStringLiteral("*.txt")});
    // Must hold before texts[0] is read, and shows that one export writes one text report.
    ASSERT_EQ(texts.size(), 1);
    QFile report(base.filePath(QStringLiteral("reports/") + texts[0]));
    ASSERT_TRUE(report.open(QIODevice::ReadOnly));
    // The breaks around the answer show that it stands in the report as one unbroken block, with
    // the long line in full and without the note of the text area.
    EXPECT_NE(report.readAll().toStdString().find("\n" + whole + "\n"), std::string::npos);
}

// The same large answer with exit code 1. A failure's text goes to the log, so the log needs a
// limit of its own.
TEST_F(WhoTab, HugeWhoisFailureTextIsLoggedAsItsFirstLineAndItsSize) {
    LoopbackRegistry world("captured");
    bin.script("whois", huge_whois_script(1));
    App& a = open_who_window(world.options());
    look_up("1.1.1.1");

    EXPECT_EQ(a.context().last_results().system_whois, "");
    EXPECT_EQ(raw_text(), safe_json(a.context().last_results().who_raw));
    const std::vector<std::string> lines = log_lines(a);
    // Exactly two: the lookup and one warning. The 65536 further lines of the answer must not
    // reach the log.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1], "WARN: System WHOIS not available: " + HUGE_FIRST_LINE + " [... cut, " +
                            std::to_string(huge_whois_answer().size()) + " bytes in all]");
}

// No script is written here, so starting whois itself fails. The registry part is still complete
// and only the warning tells of it.
TEST_F(WhoTab, MissingWhoisLeavesTheJsonAloneAndSaysHowToInstallIt) {
    LoopbackRegistry world("captured");
    App& a = open_who_window(world.options());
    look_up("1.1.1.1");
    EXPECT_EQ(raw_text(), safe_json(a.context().last_results().who_raw));
    EXPECT_EQ(log_lines(a).at(1),
              "WARN: System WHOIS not available: system whois not found. Install: sudo apt "
              "install whois");
}

TEST_F(WhoTab, TableAndJsonAreInPlaceWhileWhoisRunsUnderRdapComplete) {
    LoopbackRegistry world("captured");
    // Two marker files let the test and the script wait for each other: the script creates
    // `started`, then waits until the test creates `go`.
    const auto started = bin.dir() / "started";
    const auto go = bin.dir() / "go";
    bin.script("whois", "touch '" + started.string() + "'\nwhile [ ! -e '" + go.string() +
                            "' ]; do sleep 0.02; done\necho answer");
    App& a = open_who_window(world.options());
    // look_up cannot be used here: it waits for the end of the task, which does not come before
    // `go` exists.
    a.ent_ip()->setText(QStringLiteral("1.1.1.1"));
    a.run_whois();

    // First makes sure that whois is running, then waits for the status. qWaitFor keeps the event
    // loop going, so the step's updates can reach the window meanwhile.
    ASSERT_TRUE(QTest::qWaitFor([&] { return std::filesystem::exists(started); }, WAIT_MS));
    ASSERT_TRUE(QTest::qWaitFor([&] { return status() == "RDAP lookup complete."; }, WAIT_MS));
    EXPECT_EQ(indicator(), "BUSY");
    EXPECT_TRUE(a.busy());
    // The table and the JSON are complete although the task is still busy: the step posts the
    // registry result before it waits for whois.
    EXPECT_EQ(rows_of(a.tab_who()->tree_who()).size(), 6u + 8u + 3u * 4u);
    EXPECT_EQ(raw_text(), safe_json(a.context().last_results().who_raw));
    EXPECT_EQ(a.context().last_results().system_whois, "");

    // A Clear between two updates: the banner and answer are appended to what is left.
    a.tab_who()->clear();
    // Only after the Clear is the script let go. The other way round the answer could arrive first
    // and be wiped with the rest.
    FakeBin::write_file(go, "", 0644);
    ASSERT_TRUE(wait_idle());
    // The later update appends to the text area and does not write the JSON again, so after the
    // Clear only the banner and the answer are there.
    EXPECT_EQ(raw_text(), BANNER + "answer");
    EXPECT_EQ(a.context().last_results().system_whois, "answer");
    // The whois update leaves the registry fields alone, so what Clear emptied stays empty.
    EXPECT_EQ(a.context().last_results().who_summary, ValueTree::object());
}

TEST_F(WhoTab, FailureInTheStepIsLoggedAndWhoisIsNotRun) {
    LoopbackRegistry world("captured");
    // The script creates this file when it runs, so its absence at the end proves that whois was
    // not started.
    const auto ran = bin.dir() / "ran";
    bin.script("whois", "touch '" + ran.string() + "'; echo answer");
    // Ignores the typed address and hands the real step a text that is no address, which makes it
    // throw inside the running task.
    App& a = open_who_window(world.options(), [](const TaskContext& task, const std::string&) {
        tarvelin::registry_lookup_step(task, "not-an-ip");
    });
    look_up("1.1.1.1");

    const std::vector<std::string> lines = log_lines(a);
    ASSERT_GE(lines.size(), 2u);
    // The lookup is logged before the address is checked, so this line appears even for a text
    // that is refused.
    EXPECT_EQ(lines[0], "INFO: RDAP lookup: not-an-ip");
    // The exception becomes one error entry and a failed status, and the task still ends, or
    // look_up would have timed out.
    EXPECT_EQ(lines[1], "ERROR: WHOIS worker exception: Invalid IP: not-an-ip");
    EXPECT_EQ(status(), "CIDR / RDAP / WHOIS failed.");
    EXPECT_FALSE(std::filesystem::exists(ran));
    // Unlike a registry failure, an exception adds no error row.
    EXPECT_EQ(a.tab_who()->tree_who()->topLevelItemCount(), 0);
}

TEST_F(WhoTab, ClearEmptiesTableTextAndStoredFieldsAndNothingElse) {
    LoopbackRegistry world("captured");
    bin.script("whois", "echo answer");
    App& a = open_who_window(world.options());
    look_up("1.1.1.1");
    // Makes sure there is something to clear, or the checks after the click would prove nothing.
    ASSERT_GT(a.tab_who()->tree_who()->topLevelItemCount(), 0);
    // Filled by hand, because the GeoIP step does nothing here. It stands for results of another
    // tab that Clear must leave alone.
    a.context().last_results().geo = ValueTree{{"ip", "1.1.1.1"}};
    const QString log_before = a.tab_logs()->txt_logs()->toPlainText();
    const std::string status_before = status();

    QPushButton* clear = a.tab_who()->findChild<QPushButton*>(QStringLiteral("btn_clear_who"));
    ASSERT_NE(clear, nullptr);
    EXPECT_EQ(clear->text(), QStringLiteral("Clear"));
    // The click runs its handler before it returns, so the checks follow without a wait.
    clear->click();

    EXPECT_EQ(a.tab_who()->tree_who()->topLevelItemCount(), 0);
    EXPECT_EQ(raw_text(), "");
    EXPECT_EQ(a.context().last_results().who_summary, ValueTree::object());
    EXPECT_EQ(a.context().last_results().who_raw, ValueTree::object());
    EXPECT_EQ(a.context().last_results().system_whois, "");
    EXPECT_EQ(a.tab_logs()->txt_logs()->toPlainText(), log_before);
    EXPECT_EQ(status(), status_before);
    EXPECT_EQ(a.context().last_results().geo, (ValueTree{{"ip", "1.1.1.1"}}));
}

// Layout needs no registry.
class WhoTabLayout : public WindowTest {};

TEST_F(WhoTabLayout, TableLabelAndTextAreaWithTheirScrollBars) {
    App& a = open_window();
    QWidget* tab = a.tab_who();
    auto* title = tab->findChild<QLabel*>(QStringLiteral("lbl_who_title"));
    ASSERT_NE(title, nullptr);
    EXPECT_EQ(title->text(), QStringLiteral("CIDR / RDAP / WHOIS"));
    EXPECT_EQ(title->font().family(), QStringLiteral("DejaVu Sans"));
    EXPECT_EQ(title->font().pointSize(), 12);
    EXPECT_TRUE(title->font().bold());

    ASSERT_NE(a.tab_who()->tree_who(), nullptr);
    EXPECT_EQ(a.tab_who()->tree_who()->objectName(), QStringLiteral("tree_who"));
    EXPECT_EQ(a.tab_who()->tree_who()->headerItem()->text(0), QStringLiteral("Field"));
    EXPECT_EQ(a.tab_who()->tree_who()->headerItem()->text(1), QStringLiteral("Value"));
    EXPECT_EQ(a.tab_who()->tree_who()->columnWidth(0), 320);
    EXPECT_EQ(a.tab_who()->tree_who()->columnWidth(1), 780);

    // This label is found by its text. If several match, the last one is taken, and none leaves a
    // null that the next check reports.
    QLabel* note = nullptr;
    for (auto* label : tab->findChildren<QLabel*>())
        if (label->text() == QStringLiteral("Raw RDAP JSON + System WHOIS (read-only)"))
            note = label;
    ASSERT_NE(note, nullptr);

    ASSERT_NE(a.tab_who()->txt_rdap(), nullptr);
    EXPECT_EQ(a.tab_who()->txt_rdap()->objectName(), QStringLiteral("txt_rdap"));
    // Without wrapping, long JSON and whois lines run past the edge, hence the horizontal scroll
    // bar checked below.
    EXPECT_EQ(a.tab_who()->txt_rdap()->lineWrapMode(), QPlainTextEdit::NoWrap);
    EXPECT_FALSE(a.tab_who()->txt_rdap()->isReadOnly());

    auto* grid = qobject_cast<QGridLayout*>(tab->layout());
    ASSERT_NE(grid, nullptr);
    EXPECT_EQ(grid->columnStretch(0), 1);
    // The table in row 1 and the text area in row 3 share spare height equally. Stretches are not
    // negative, so a sum of 0 means that the other three rows take none.
    EXPECT_EQ(grid->rowStretch(1), grid->rowStretch(3));
    EXPECT_GT(grid->rowStretch(1), 0);
    EXPECT_EQ(grid->rowStretch(0) + grid->rowStretch(2) + grid->rowStretch(4), 0);
    for (const char* name : {"tree_who_yscroll", "txt_rdap_yscroll", "txt_rdap_xscroll"})
        EXPECT_NE(tab->findChild<QScrollBar*>(QString::fromLatin1(name)), nullptr) << name;
    EXPECT_EQ(tab->findChild<QScrollBar*>(QStringLiteral("txt_rdap_xscroll"))->orientation(),
              Qt::Horizontal);
}

}  // namespace
}  // namespace tarvelin::testing

namespace tarvelin::testing {
namespace {

// With a registry cache: the second lookup of an address is answered from it and the tab says
// so with the time fetched and the age; Refresh asks the registry again.
TEST_F(WhoTab, SecondLookupComesFromTheCacheAndRefreshAsksAgain) {
    // The window is built here and not by open_who_window, as that function has no way to set a
    // cache.
    LoopbackRegistry world("captured");
    bin.script("whois", "exit 1");
    // A new folder, so the first lookup starts with an empty cache and has to ask the registry.
    const std::filesystem::path folder = make_temp_dir("tarvelin-who-cache");
    AppOptions options = test_options();
    options.registry = world.options();
    options.registry_cache = (folder / "registry.sqlite").string();
    options.geoip_step = [](const TaskContext&, const std::string&) {};
    root = std::make_unique<QWidget>();
    app = new App(root.get(), std::move(options));
    poster = app->poster();
    root->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(root.get()));
    // Counts only requests for this address, each adding 1 or 0. Other requests to the same server
    // do not disturb the numbers below.
    const auto asked = [&] {
        std::size_t n = 0;
        for (const auto& request : world.rdap().requests())
            n += request.path == "/apnic/ip/1.1.1.1";
        return n;
    };
    QLabel* source = app->findChild<QLabel*>(QStringLiteral("lbl_who_source"));
    ASSERT_NE(source, nullptr);

    look_up("1.1.1.1");
    EXPECT_TRUE(source->text().endsWith(QStringLiteral(", live"))) << source->text().toStdString();
    EXPECT_EQ(asked(), 1u);

    look_up("1.1.1.1");
    // Still 1: the second lookup showed its result without another request.
    EXPECT_EQ(asked(), 1u);
    const std::string line = source->text().toStdString();
    // The start and the end part are compared apart, because the time between them differs from
    // run to run.
    EXPECT_EQ(line.rfind("apnic RDAP, fetched ", 0), 0u) << line;
    EXPECT_NE(line.find(" UTC, from cache, less than a minute old"), std::string::npos) << line;
    // The answer from the cache fills the summary just as a live one does.
    EXPECT_EQ(app->context().last_results().who_summary["query"]["asn"], "13335");

    auto* refresh = app->findChild<QPushButton*>(QStringLiteral("btn_refresh_who"));
    ASSERT_NE(refresh, nullptr);
    refresh->click();
    ASSERT_TRUE(wait_idle());
    // The fresh entry is only seconds old, so the second request shows that Refresh goes past the
    // cache and does not wait for an entry to age.
    EXPECT_EQ(asked(), 2u);
    EXPECT_TRUE(source->text().endsWith(QStringLiteral(", live"))) << source->text().toStdString();
    std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace tarvelin::testing
