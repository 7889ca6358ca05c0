// The Analysis tab: its widgets, the analysis step at the end of each lookup task and on
// "Recompute", and what leaves the table and last_analysis as they were.
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTabWidget>
#include <QTreeWidget>
#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "app/app_test_support.h"
#include "app/constants.h"

namespace tarvelin::testing {
namespace {

// Worker steps that keep a known record in the last results on the UI thread, through their
// tab's view, as the real steps do.
TaskStep store_geo(ValueTree geo) {
    // The record is captured by value twice: the step owns one copy and each posted function
    // another, so the function does not depend on the step when the UI thread runs it later.
    return [geo = std::move(geo)](const TaskContext& task, const std::string&) {
        task.views.geoip.post(
            [geo](GeoipView&, WindowContext& context) { context.last_results().geo = geo; });
    };
}

TaskStep store_summary(ValueTree summary) {
    return [summary = std::move(summary)](const TaskContext& task, const std::string&) {
        // Fills the raw record beside the summary, so that the test of the registry tab's Clear
        // finds both to empty.
        task.views.registry.post([summary](RegistryView&, WindowContext& context) {
            context.last_results().who_summary = summary;
            context.last_results().who_raw = ValueTree{{"handle", "NET-TEST"}};
        });
    };
}

// GeoIP: Germany, a hosting organisation that also is an exit-dense AS, an anonymous proxy.
const ValueTree HOSTING_PROXY_GEO = ValueTree::parse(R"({
  "city": {"country_iso": "DE",
           "traits": {"is_anonymous_proxy": true, "is_legitimate_proxy": false,
                      "is_satellite_provider": false}},
  "asn": {"asn": 24940, "org": "Hetzner Online GmbH"}
})");

// Three sources that all say Germany, written in varying case and with blanks.
const ValueTree GERMAN_GEO = ValueTree::parse(R"({"city": {"country_iso": "de"}})");
// The first net has no country and is skipped, and "DE " is trimmed. Together with the lower-case
// "de" of GERMAN_GEO the three sources then compare as DE.
const ValueTree GERMAN_SUMMARY = ValueTree::parse(R"({
  "query": {"asn": 3320, "asn_country_code": "DE ", "asn_description": "DTAG Deutsche Telekom AG"},
  "nets": [{"country": null}, {"country": "DE"}]
})");

// Every exit flag and every signal: eighteen rows.
const ValueTree EVERY_FLAG_GEO = ValueTree::parse(R"({
  "city": {"country_iso": "US",
           "traits": {"is_anonymous_proxy": true, "is_legitimate_proxy": true,
                      "is_satellite_provider": true}}
})");
// The AS number is text here on purpose: the analysis is expected to hold the number 16509.
const ValueTree EVERY_FLAG_SUMMARY = ValueTree::parse(R"({
  "query": {"asn": "16509", "asn_country_code": "US", "asn_description": "AMAZON-02"},
  "nets": [{"country": "us"}]
})");

// Row order is part of the expectation: confidence, Tor flags, signals, summary. Without flags one
// "(none)" row stands in their place. Three agreeing pairs of countries give the full score of
// 1.0.
const Rows GERMAN_ROWS{
    {"confidence.score", "1.0"},
    {"confidence.rating", "HIGH"},
    {"confidence.geo_country", "DE"},
    {"confidence.asn_country", "DE"},
    {"confidence.rir_country", "DE"},
    {"tor.flag", "(none)"},
    {"signal", "GEOIP_ASN_COUNTRY_AGREE"},
    {"signal", "ASN_RIR_COUNTRY_AGREE"},
    {"signal", "GEOIP_RIR_COUNTRY_AGREE"},
    {"summary.asn", "3320"},
    {"summary.asn_org", "DTAG Deutsche Telekom AG"},
};

// Tests pass their own steps to open_window, which fixes the records that the analysis finds in
// last_results. Helpers that prepare files come before open_window, those that look for widgets
// after it.
class AnalysisTab : public WindowTest {
  protected:
    // The exit list must be in place before the window reads it at start.
    void write_exit_list(const char* text) {
        // A failed ASSERT leaves only this helper; the calling test goes on, already marked as
        // failed.
        ASSERT_TRUE(QDir(base.path()).mkpath(QStringLiteral("assets")));
        // Closed by its destructor on return, so the text has been written out before the test
        // opens the window.
        QFile list(base.filePath(QStringLiteral("assets/tor_exit_nodes.txt")));
        ASSERT_TRUE(list.open(QIODevice::WriteOnly));
        list.write(text);
    }

    // Searches the current window at each call, so it stays right in tests that close one window
    // and open the next. It needs an open window, and gives null if the button's object name
    // changes.
    QPushButton* recompute() {
        return app->tab_analysis()->findChild<QPushButton*>(QStringLiteral("btn_recompute"));
    }
};

TEST_F(AnalysisTab, ShowsHeadingRecomputeTableAndDimNote) {
    App& a = open_window();
    // The page has to be the visible one and the pending events handled before the geometry below
    // is read, since Qt lays out a page when it is shown.
    a.nb()->setCurrentWidget(a.tab_analysis());
    QApplication::processEvents();

    auto* heading = a.tab_analysis()->findChild<QLabel*>(QStringLiteral("lbl_analysis_heading"));
    auto* note = a.tab_analysis()->findChild<QLabel*>(QStringLiteral("lbl_analysis_note"));
    // The pointers are used right below, so a missing widget has to end the test here.
    ASSERT_TRUE(heading && note && recompute());
    EXPECT_EQ(heading->text(), QStringLiteral("Interpretation Layer"));
    EXPECT_EQ(heading->font().family(), QStringLiteral("DejaVu Sans"));
    EXPECT_EQ(heading->font().pointSize(), 12);
    EXPECT_TRUE(heading->font().bold());
    EXPECT_EQ(recompute()->text(), QStringLiteral("Recompute"));
    EXPECT_EQ(note->text(), QStringLiteral("Tor flags are heuristics. Confidence score reflects "
                                           "cross-source agreement, not true user origin."));
    EXPECT_EQ(note->palette().color(QPalette::WindowText), QColor(FG_DIM));

    ASSERT_EQ(a.tab_analysis()->findChild<QTreeWidget*>(QStringLiteral("tree_analysis")),
              a.tab_analysis()->tree_analysis());
    QTreeWidget* table = a.tab_analysis()->tree_analysis();
    EXPECT_EQ(table->headerItem()->text(0), QStringLiteral("Signal"));
    EXPECT_EQ(table->headerItem()->text(1), QStringLiteral("Value"));
    EXPECT_EQ(table->columnWidth(0), 320);
    EXPECT_EQ(table->columnWidth(1), 780);
    EXPECT_FALSE(table->rootIsDecorated());
    EXPECT_EQ(table->topLevelItemCount(), 0);

    // Heading left and Recompute right above the table, the note under it, all 10 px in.
    const QRect t = table->geometry();
    EXPECT_EQ(t.left(), 10);
    EXPECT_EQ(heading->geometry().left(), 10);
    EXPECT_EQ(note->geometry().left(), 10);
    // Heading and button share a row but may differ in height, so only the upper of the two tops
    // has to lie on the 10 px margin.
    EXPECT_EQ(std::min(heading->y(), recompute()->y()), 10);
    EXPECT_GT(recompute()->x(), t.center().x());
    // QRect::bottom() is the last row of pixels inside the rectangle, so a gap of n pixels reads
    // as bottom + n + 1: 7 here means 6 px free. In the same way the 11 used for the note and the
    // scroll bar means 10 px.
    EXPECT_EQ(t.top(),
              std::max(heading->geometry().bottom(), recompute()->geometry().bottom()) + 7);
    EXPECT_EQ(note->y(), t.bottom() + 11);
    auto* bar = a.tab_analysis()->findChild<QScrollBar*>(QStringLiteral("tree_analysis_yscroll"));
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(bar->orientation(), Qt::Vertical);
    EXPECT_EQ(bar->x(), t.right() + 11);
    // The table's own bar is off because the separate widget beside it does the scrolling; with
    // both on, two bars would show.
    EXPECT_EQ(table->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
}

// One lookup started from the window. A null geo or summary means that this lookup stores nothing.
struct AnalysisLookupCase {
    const char* name;
    // A pointer to member, so one loop can start the GeoIP, the registry and the combined action
    // alike.
    void (App::*action)();
    const char* entry;
    ValueTree geo;
    ValueTree summary;
    Rows rows;
};

TEST_F(AnalysisTab, EachLookupTaskEndsByShowingTheAnalysisOfItsStoredRecords) {
    // With registry data only, one pair of countries can be compared, ASN and RIR, which gives
    // 0.4. With GeoIP only there is no pair, and the two penalties leave the score at 0.0 rather
    // than below it.
    const AnalysisLookupCase cases[] = {
        // The first GeoIP lookup: no registry data, so no comparison; the AS number is the ASN
        // database's, an exit-dense AS, and the penalties count.
        {"geoip first",
         &App::run_geoip,
         "192.0.2.1",
         HOSTING_PROXY_GEO,
         {},
         {
             {"confidence.score", "0.0"},
             {"confidence.rating", "LOW (no registry data)"},
             {"confidence.geo_country", "DE"},
             {"confidence.asn_country", ""},
             {"confidence.rir_country", ""},
             {"tor.flag", "EXIT_DENSE_ASN"},
             {"tor.flag", "HOSTING_PROVIDER_ASN"},
             {"tor.flag", "GEOIP_ANONYMOUS_PROXY"},
             {"signal", "PENALTY_ANON_PROXY"},
             {"signal", "PENALTY_HOSTING_OR_EXIT_DENSE"},
             {"summary.asn", "24940"},
             {"summary.asn_org", "Hetzner Online GmbH"},
         }},
        {"registry only",
         &App::run_whois,
         "198.51.100.7",
         {},
         GERMAN_SUMMARY,
         {
             {"confidence.score", "0.4"},
             {"confidence.rating", "LOW"},
             {"confidence.geo_country", ""},
             {"confidence.asn_country", "DE"},
             {"confidence.rir_country", "DE"},
             {"tor.flag", "(none)"},
             {"signal", "ASN_RIR_COUNTRY_AGREE"},
             {"summary.asn", "3320"},
             {"summary.asn_org", "DTAG Deutsche Telekom AG"},
         }},
        {"run all, three sources agree", &App::run_all, "198.51.100.7", GERMAN_GEO, GERMAN_SUMMARY,
         GERMAN_ROWS},
    };
    for (const AnalysisLookupCase& c : cases) {
        SCOPED_TRACE(c.name);
        // An empty TaskStep is passed for a null record, so that part of last_results stays unset.
        App& a = open_window(c.geo.is_null() ? TaskStep{} : store_geo(c.geo),
                             c.summary.is_null() ? TaskStep{} : store_summary(c.summary));
        a.ent_ip()->setText(QString::fromUtf8(c.entry));
        (a.*c.action)();
        ASSERT_TRUE(wait_idle());
        EXPECT_EQ(rows_of(a.tab_analysis()->tree_analysis()), c.rows);
        // The table has no row for the address, so the stored record is the place to check which
        // one was analysed.
        EXPECT_EQ(a.context().last_results().analysis.at("summary").at("ip"), c.entry);
        EXPECT_EQ(a.tab_logs()->txt_logs()->toPlainText(), QString());
        EXPECT_TRUE(dialogs->calls.empty());
        // A new window for each case starts without the records of the one before; otherwise
        // "registry only" would still find the German GeoIP country.
        close_window();
    }
}

// The eighteen rows are 5 for confidence, 6 flags, 5 signals and 2 for the summary.
TEST_F(AnalysisTab, EveryFlagAndSignalGiveEighteenRowsThatAllShow) {
    // Written before open_window, because the list is read only once. It holds the canonical text,
    // which the entry typed below has to be reduced to before it can match.
    write_exit_list("# exits\n2001:db8::1\n");
    App& a = open_window(store_geo(EVERY_FLAG_GEO), store_summary(EVERY_FLAG_SUMMARY));
    // Makes the tab visible, so that the scroll range read at the end belongs to a table that has
    // been laid out.
    a.nb()->setCurrentWidget(a.tab_analysis());
    // Brackets and capitals: the analysis works on the canonical text, which the list holds.
    a.ent_ip()->setText(QStringLiteral(" [2001:DB8::1] "));
    a.run_all();
    ASSERT_TRUE(wait_idle());

    // The same three agreements score 1.0 in GERMAN_ROWS; with the two penalties the result is 0.4
    // lower, and the rating drops from HIGH to MEDIUM.
    const Rows expected{
        {"confidence.score", "0.6"},
        {"confidence.rating", "MEDIUM"},
        {"confidence.geo_country", "US"},
        {"confidence.asn_country", "US"},
        {"confidence.rir_country", "US"},
        {"tor.flag", "KNOWN_TOR_EXIT_LIST_MATCH"},
        {"tor.flag", "EXIT_DENSE_ASN"},
        {"tor.flag", "HOSTING_PROVIDER_ASN"},
        {"tor.flag", "GEOIP_ANONYMOUS_PROXY"},
        {"tor.flag", "GEOIP_LEGITIMATE_PROXY"},
        {"tor.flag", "GEOIP_SATELLITE_PROVIDER"},
        {"signal", "GEOIP_ASN_COUNTRY_AGREE"},
        {"signal", "ASN_RIR_COUNTRY_AGREE"},
        {"signal", "GEOIP_RIR_COUNTRY_AGREE"},
        {"signal", "PENALTY_ANON_PROXY"},
        {"signal", "PENALTY_HOSTING_OR_EXIT_DENSE"},
        {"summary.asn", "16509"},
        {"summary.asn_org", "AMAZON-02"},
    };
    EXPECT_EQ(rows_of(a.tab_analysis()->tree_analysis()), expected);

    // Kept in a variable because the analysis holds this list twice, at the top level and again in
    // its summary.
    const ValueTree flags = ValueTree::parse(R"([
      "KNOWN_TOR_EXIT_LIST_MATCH", "EXIT_DENSE_ASN", "HOSTING_PROVIDER_ASN",
      "GEOIP_ANONYMOUS_PROXY", "GEOIP_LEGITIMATE_PROXY", "GEOIP_SATELLITE_PROVIDER"])");
    // Keys are added in the order the stored record must have: tor_flags, confidence, summary.
    // Swapping these statements would make the comparison fail although the values are equal.
    ValueTree analysis = ValueTree::object();
    analysis["tor_flags"] = flags;
    analysis["confidence"] = ValueTree::parse(R"({
      "score": 0.6, "rating": "MEDIUM",
      "geo_country": "US", "asn_country": "US", "rir_country": "US",
      "signals": ["GEOIP_ASN_COUNTRY_AGREE", "ASN_RIR_COUNTRY_AGREE", "GEOIP_RIR_COUNTRY_AGREE",
                  "PENALTY_ANON_PROXY", "PENALTY_HOSTING_OR_EXIT_DENSE"]})");
    analysis["summary"] = ValueTree::parse(R"({"ip": "2001:db8::1", "asn": 16509,
                                               "asn_org": "AMAZON-02"})");
    // Follows ip, asn and asn_org, and comes before confidence_rating, again because of the key
    // order.
    analysis["summary"]["tor_flags"] = flags;
    analysis["summary"]["confidence_rating"] = "MEDIUM";
    EXPECT_EQ(a.context().last_results().analysis, analysis);  // ordered: key order counts
    EXPECT_TRUE(a.context().last_results().analysis.at("confidence").at("score").is_number_float());

    // Lets the table finish its layout for the new rows; before that the scroll range could still
    // be an old one.
    QApplication::processEvents();
    // A maximum of 0 means there is nothing to scroll to, so the rows fit in the visible area.
    EXPECT_EQ(a.tab_analysis()->tree_analysis()->verticalScrollBar()->maximum(), 0)
        << "rows hidden below";
}

// Shows that Recompute works from the stored records and not from the previous analysis: after the
// Clear only the GeoIP country is left, so no two sources can be compared.
TEST_F(AnalysisTab, RecomputeAfterTheRegistryClearAnalysesWithoutRegistryData) {
    App& a = open_window(store_geo(GERMAN_GEO), store_summary(GERMAN_SUMMARY));
    a.ent_ip()->setText(QStringLiteral("198.51.100.7"));
    a.run_all();
    ASSERT_TRUE(wait_idle());
    ASSERT_EQ(rows_of(a.tab_analysis()->tree_analysis()), GERMAN_ROWS);
    // A copy, not a reference, so the comparison after the Clear is with the state before it.
    const ValueTree before = a.context().last_results().analysis;

    // The registry tab's Clear leaves the table and last_analysis as they are.
    a.tab_who()->clear();
    EXPECT_EQ(rows_of(a.tab_analysis()->tree_analysis()), GERMAN_ROWS);
    EXPECT_EQ(a.context().last_results().analysis, before);
    // The Clear emptied the stored registry results.
    EXPECT_EQ(a.context().last_results().who_summary, empty_object());
    EXPECT_EQ(a.context().last_results().who_raw, empty_object());
    EXPECT_EQ(a.context().last_results().system_whois, "");

    // The analysis runs within the click itself, so the rows can be checked at once without
    // wait_idle.
    recompute()->click();
    // Eight rows: a lack of flags is shown as "(none)", while a lack of signals adds no row at
    // all.
    const Rows expected{
        {"confidence.score", "0.0"},
        {"confidence.rating", "LOW (no registry data)"},
        {"confidence.geo_country", "DE"},
        {"confidence.asn_country", ""},
        {"confidence.rir_country", ""},
        {"tor.flag", "(none)"},
        {"summary.asn", ""},
        {"summary.asn_org", ""},
    };
    EXPECT_EQ(rows_of(a.tab_analysis()->tree_analysis()), expected);
    // The record keeps a missing AS number as null; only the table turns it into empty text.
    EXPECT_TRUE(a.context().last_results().analysis.at("summary").at("asn").is_null());
    EXPECT_EQ(a.tab_logs()->txt_logs()->toPlainText(), QString());
}

TEST_F(AnalysisTab, EmptyOrInvalidEntryLeavesEverythingAsItWas) {
    App& a = open_window(store_geo(GERMAN_GEO), store_summary(GERMAN_SUMMARY));
    // The inputs fail in different ways: nothing typed, ASCII blanks, the ideographic space
    // U+3000, plain words, an octet above 255, an address with more than one port, and bytes that
    // are not UTF-8, which QString::fromUtf8 turns into replacement characters.
    const char* entries[] = {"",           " \t ",    "\xE3\x80\x80", "not an ip", "192.0.2.256",
                             "[::1]:99:1", "\xff\xfe"};
    // At start: no table rows and an empty record stay so.
    for (const char* entry : entries) {
        a.ent_ip()->setText(QString::fromUtf8(entry));
        recompute()->click();
        EXPECT_EQ(a.tab_analysis()->tree_analysis()->topLevelItemCount(), 0) << entry;
        EXPECT_EQ(a.context().last_results().analysis, empty_object()) << entry;
    }
    // The second round needs a real result on screen and in the record; on an empty table a
    // wrongly cleared one would not be noticed.
    a.ent_ip()->setText(QStringLiteral("198.51.100.7"));
    a.run_all();
    ASSERT_TRUE(wait_idle());
    const ValueTree before = a.context().last_results().analysis;
    for (const char* entry : entries) {
        a.ent_ip()->setText(QString::fromUtf8(entry));
        recompute()->click();
        EXPECT_EQ(rows_of(a.tab_analysis()->tree_analysis()), GERMAN_ROWS) << entry;
        EXPECT_EQ(a.context().last_results().analysis, before) << entry;
    }
    // Refused entries leave no trace elsewhere either: the log stays empty, and the status reads
    // as it does after a finished task.
    EXPECT_EQ(a.tab_logs()->txt_logs()->toPlainText(), QString());
    EXPECT_EQ(a.lbl_status()->text(), QStringLiteral("Ready."));
    // Only the Invalid IP box of an action could have shown; Recompute shows none.
    EXPECT_TRUE(dialogs->calls.empty());
}

TEST_F(AnalysisTab, RecomputeAnalysesTheEntryAsItReadsNowInCanonicalForm) {
    App& a = open_window(store_geo(GERMAN_GEO), store_summary(GERMAN_SUMMARY));
    a.ent_ip()->setText(QStringLiteral("198.51.100.7"));
    a.run_all();
    ASSERT_TRUE(wait_idle());
    // Covers what is removed or rewritten: brackets, capitals and runs of zeros, then blanks and a
    // port, then the dotted tail of an IPv4-mapped address.
    const std::pair<const char*, const char*> cases[] = {
        {"[2001:DB8:0:0::1]", "2001:db8::1"},
        {"  203.0.113.9:8080 ", "203.0.113.9"},
        {"::FFFF:192.0.2.1", "::ffff:c000:201"},
    };
    for (const auto& [entry, canonical] : cases) {
        a.ent_ip()->setText(QString::fromUtf8(entry));
        recompute()->click();
        // The stored records of the earlier address, analysed for the address typed now.
        EXPECT_EQ(a.context().last_results().analysis.at("summary").at("ip"), canonical);
        // The rows are the same for each address, since they come from the stored records and the
        // address itself has no row.
        EXPECT_EQ(rows_of(a.tab_analysis()->tree_analysis()), GERMAN_ROWS);
    }
}

TEST_F(AnalysisTab, TheStepAtTheEndOfATaskReadsTheEntryAsEditedMeanwhile) {
    struct Case {
        const char* typed_meanwhile;
        const char* analysed_ip;  // in the last analysis once the task has ended
    };
    const Case cases[] = {
        {"203.0.113.9", "203.0.113.9"},
        {"not an ip", "198.51.100.7"},  // the analysis made by Recompute during the task stays
        {"", "198.51.100.7"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed_meanwhile);
        auto gate = new_gate();
        const TaskStep store = store_geo(GERMAN_GEO);
        App& a = open_window(
            [gate, store](const TaskContext& task, const std::string& ip) {
                // Stored before the step waits at the gate; the other way round the wait below
                // would not see the record and would time out.
                store(task, ip);
                gate->pass();
            },
            store_summary(GERMAN_SUMMARY));
        a.ent_ip()->setText(QStringLiteral("192.0.2.1"));
        a.run_all();
        // Two separate events are awaited: the worker reaching the gate, and the UI thread running
        // the posted function that stores the record. qWaitFor keeps the event loop going, without
        // which the second could not happen.
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return gate->arrived() && a.context().last_results().geo == GERMAN_GEO; },
            WAIT_MS));
        // Recompute is not refused while the task runs; it has the GeoIP details only.
        a.ent_ip()->setText(QStringLiteral("198.51.100.7"));
        recompute()->click();
        EXPECT_TRUE(a.busy());
        EXPECT_EQ(a.context().last_results().analysis.at("summary").at("ip"), "198.51.100.7");
        // The registry step has not run yet, so the country is empty. This marks the analysis made
        // here and tells it apart from one made at the end.
        EXPECT_EQ(a.context().last_results().analysis.at("confidence").at("asn_country"), "");

        // Typed before the gate opens, so the edit is in place when the last step of the task
        // reads the entry.
        a.ent_ip()->setText(QString::fromUtf8(c.typed_meanwhile));
        gate->open();
        ASSERT_TRUE(wait_idle());
        EXPECT_EQ(a.context().last_results().analysis.at("summary").at("ip"), c.analysed_ip);
        // The two texts are equal only in the case with a valid address. There the final step ran
        // with registry data and gives DE; in the other two it was skipped, and the empty country
        // of the earlier Recompute must remain.
        const bool analysed_at_end = std::string(c.analysed_ip) == c.typed_meanwhile;
        EXPECT_EQ(a.context().last_results().analysis.at("confidence").at("asn_country"),
                  analysed_at_end ? "DE" : "");
        // Index 3 is the fourth row, after score, rating and geo_country. The table has to agree
        // with the stored record, not only the record with the expectation.
        EXPECT_EQ(rows_of(a.tab_analysis()->tree_analysis())[3],
                  (std::pair<std::string, std::string>{"confidence.asn_country",
                                                       analysed_at_end ? "DE" : ""}));
        // An entry that is invalid when the task ends skips the analysis quietly, without a
        // message box.
        EXPECT_TRUE(dialogs->calls.empty());
        close_window();
    }
}

}  // namespace
}  // namespace tarvelin::testing
