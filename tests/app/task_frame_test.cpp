// The task frame: the checks before a task, the busy flag, the chains of steps, the handover
// to the UI thread, failures that a step lets through, and a window closed mid-task.
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTreeWidget>
#include <sstream>
#include <stdexcept>

#include "app/app_test_support.h"
#include "app/tab_kit.h"
#include "common/address.h"

namespace tarvelin::testing {
namespace {

using TaskFrame = WindowTest;

using Action = void (App::*)();
// Pairs each action's name with its member pointer, so the loops below can call it as
// (a.*action.action)() and a failing check can say which action it was.
struct NamedAction {
    const char* name;
    Action action;
};
// The order matters: EachActionRunsItsChainWithTheTrimmedTextAsTyped picks entries by index and
// expects 0 to run the geoip step, 1 the registry step and 2 both.
const NamedAction ACTIONS[] = {
    {"run_geoip", &App::run_geoip},
    {"run_whois", &App::run_whois},
    {"run_all", &App::run_all},
};

// Sends what the worker writes to standard error into a string while it lives.

TEST_F(TaskFrame, InvalidEntryShowsTheInvalidIpBoxAndStartsNothing) {
    App& a = open_window();
    // Five ways to be refused: nothing, blanks only, words, a last octet above 255, and a
    // bracketed IPv6 address with two colon parts behind it.
    const char* entries[] = {"", "   ", "not an ip", "192.0.2.256", "[::1]:99:1"};
    for (const NamedAction& action : ACTIONS) {
        for (const char* entry : entries) {
            // Emptied before each pass, so one recorded call means one box for this action and
            // this entry.
            dialogs->calls.clear();
            a.ent_ip()->setText(QString::fromUtf8(entry));
            (a.*action.action)();
            SCOPED_TRACE(std::string(action.name) + " with '" + entry + "'");
            ASSERT_EQ(dialogs->calls.size(), 1u);
            EXPECT_EQ(dialogs->calls[0].kind, DialogCall::Kind::Error);
            EXPECT_EQ(dialogs->calls[0].title, QStringLiteral("Invalid IP"));
            // The box shows the entry as normalize_ip returns it, so the expected text is built
            // with the same function instead of being spelled out for each entry.
            const std::string expected = "Invalid IP: " + normalize_ip(entry);
            EXPECT_EQ(dialogs->calls[0].text.toStdString(), expected);
            EXPECT_FALSE(a.busy());
            // A refusal leaves its box and nothing else: the indicator, the status line and the
            // log keep their state from when the window opened.
            EXPECT_EQ(a.lbl_busy()->text(), QStringLiteral("IDLE"));
            EXPECT_EQ(a.lbl_status()->text(), QStringLiteral("Ready."));
            EXPECT_EQ(a.tab_logs()->txt_logs()->toPlainText(), QString());
        }
    }
    // The list is emptied at the start of a pass, not at its end, so the box of the last pass is
    // still there.
    EXPECT_EQ(dialogs->calls.size(), 1u);
    // The step record is not emptied in the loops, so this covers all 15 passes (3 actions with 5
    // entries each).
    EXPECT_TRUE(steps->calls().empty());
}

TEST_F(TaskFrame, EmptyEntryGivesInvalidIpWithNothingAfterTheColon) {
    App& a = open_window();
    // The entry is left as the window opens it, so this also covers a first click before anything
    // is typed.
    a.run_all();
    ASSERT_EQ(dialogs->calls.size(), 1u);
    EXPECT_EQ(dialogs->calls[0].text, QStringLiteral("Invalid IP: "));
    EXPECT_EQ(a.lbl_busy()->text(), QStringLiteral("IDLE"));
}

TEST_F(TaskFrame, EachActionRunsItsChainWithTheTrimmedTextAsTyped) {
    // The steps are the names under which the default steps record themselves, in the order in
    // which the chain must run them.
    struct Case {
        NamedAction action;
        std::vector<std::string> steps;
    };
    const Case cases[] = {
        {ACTIONS[0], {"geoip"}},
        {ACTIONS[1], {"registry"}},
        {ACTIONS[2], {"geoip", "registry"}},
    };
    App& a = open_window();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.action.name);
        // The record grows from case to case, so each case looks only at what came after this
        // mark: it starts at 0, 1 and 2, and the record ends with 4 calls.
        const auto before = steps->calls().size();
        // Blanks in front and a blank and a tab behind must go, while the port must stay.
        a.ent_ip()->setText(QStringLiteral("  192.0.2.1:8080 \t"));
        (a.*c.action.action)();
        // The flag is set before the action returns. The event loop has not turned since, so the
        // flag must still be set even if the worker has already finished its steps.
        EXPECT_TRUE(a.busy());
        EXPECT_EQ(a.lbl_busy()->text(), QStringLiteral("BUSY"));
        EXPECT_EQ(a.lbl_status()->text(), QStringLiteral("Ready."));  // the text stays
        ASSERT_TRUE(wait_idle());
        EXPECT_EQ(a.lbl_busy()->text(), QStringLiteral("IDLE"));
        const auto calls = steps->calls();
        // Stops the test on a wrong count, since the loop below indexes the record by the expected
        // number of steps.
        ASSERT_EQ(calls.size() - before, c.steps.size());
        for (std::size_t i = 0; i < c.steps.size(); ++i) {
            EXPECT_EQ(calls[before + i].first, c.steps[i]);
            EXPECT_EQ(calls[before + i].second, "192.0.2.1:8080");  // not the canonical text
        }
    }
    EXPECT_TRUE(dialogs->calls.empty());
}

TEST_F(TaskFrame, ActionsAreRefusedWithoutASignWhileATaskRuns) {
    auto gate = new_gate();
    // The first argument replaces the geoip step. The worker stays in gate->pass() until the test
    // opens the gate, which keeps the task running for as long as the checks need.
    App& a = open_window([gate](const TaskContext&, const std::string&) { gate->pass(); });
    a.ent_ip()->setText(QStringLiteral("192.0.2.1"));
    a.run_geoip();
    // Waits until the worker is really inside the step, so the calls below meet a running task and
    // not one that is about to start.
    ASSERT_TRUE(QTest::qWaitFor([&] { return gate->arrived(); }, WAIT_MS));
    // The two invalid entries show the order of the checks: a running task refuses the action
    // before the entry is looked at, so no Invalid IP box appears.
    for (const char* entry : {"198.51.100.7", "not an ip", ""}) {
        a.ent_ip()->setText(QString::fromUtf8(entry));
        for (const NamedAction& action : ACTIONS) (a.*action.action)();
        // Return in the entry field is another way to ask for a task and must be refused in the
        // same way.
        QTest::keyClick(a.ent_ip(), Qt::Key_Return);
    }
    // Gives anything that was wrongly queued a chance to show up before the checks that nothing
    // happened.
    QApplication::processEvents();
    EXPECT_TRUE(dialogs->calls.empty());
    EXPECT_EQ(a.tab_logs()->txt_logs()->toPlainText(), QString());
    EXPECT_TRUE(steps->calls().empty());  // only the held step ran
    EXPECT_TRUE(a.busy());
    gate->open();
    ASSERT_TRUE(wait_idle());
    EXPECT_EQ(a.lbl_busy()->text(), QStringLiteral("IDLE"));
}

TEST_F(TaskFrame, TextTypedDuringATaskDoesNotChangeItsAddress) {
    auto gate = new_gate();
    // A copy of the shared pointer, so the step on the worker thread holds the record itself and
    // does not reach into the fixture.
    const auto record = steps;
    App& a = open_window([gate, record](const TaskContext&, const std::string& ip) {
        // This step takes the place of the recording one, so it has to add its own entry. It does
        // so before the gate, while the first address is still in the field.
        record->add("geoip", ip);
        gate->pass();
    });
    a.ent_ip()->setText(QStringLiteral("2001:db8::1"));
    // Two steps are needed here: the registry step starts after the field has changed, so reading
    // the field again at that point would record 198.51.100.7.
    a.run_all();
    ASSERT_TRUE(QTest::qWaitFor([&] { return gate->arrived(); }, WAIT_MS));
    a.ent_ip()->setText(QStringLiteral("198.51.100.7"));
    gate->open();
    ASSERT_TRUE(wait_idle());
    const std::vector<std::pair<std::string, std::string>> expected{{"geoip", "2001:db8::1"},
                                                                    {"registry", "2001:db8::1"}};
    EXPECT_EQ(steps->calls(), expected);
}

TEST_F(TaskFrame, PostedUpdatesApplyInOrderBeforeTheFlagIsCleared) {
    constexpr int COUNT = 300;
    // Filled by updates on the UI thread and read there after the wait, so it needs no lock. The
    // shared pointers keep both values alive for any update still queued.
    auto seen = std::make_shared<std::vector<int>>();
    auto busy_during = std::make_shared<bool>(true);
    App& a = open_window([seen, busy_during](const TaskContext& task, const std::string&) {
        for (int i = 0; i < COUNT; ++i) {
            task.post_to_ui([seen, busy_during, i](WindowContext& context) {
                seen->push_back(i);
                *busy_during = *busy_during && context.busy();
            });
            // True for 0, 100 and 200, which gives the three log lines checked below and mixes log
            // calls with the other updates.
            if (i % 100 == 0) task.log("update " + std::to_string(i));
        }
    });
    a.ent_ip()->setText(QStringLiteral("192.0.2.1"));
    a.run_geoip();
    // Returns once the flag is clear. No further wait follows, so all 300 updates must have been
    // applied by then.
    ASSERT_TRUE(wait_idle());
    std::vector<int> expected(COUNT);
    for (int i = 0; i < COUNT; ++i) expected[i] = i;
    EXPECT_EQ(*seen, expected);
    EXPECT_TRUE(*busy_during);
    // The text may end in a line break, which would give an empty last part. Only the end of each
    // line is compared, because a prefix stands before the message.
    const QStringList lines =
        a.tab_logs()->txt_logs()->toPlainText().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 3);
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(lines[i].endsWith(QStringLiteral("update %1").arg(i * 100)));
}

TEST_F(TaskFrame, IndicatorTurnsIdleAndBusyWithinRunAllWhileTheFlagStaysSet) {
    auto between = new_gate();  // held at the start of the registry step
    auto inside = new_gate();   // held inside the registry step
    // Both steps are replaced. The gates stop the chain at the two moments to look at: after the
    // first step has reported its end, and after the second has reported its start.
    App& a = open_window(
        [](const TaskContext& task, const std::string&) {
            task.set_status("Running GeoIP lookup...", true);
            task.set_status("GeoIP lookup complete.", false);
        },
        [between, inside](const TaskContext& task, const std::string&) {
            between->pass();
            task.set_status("Running RDAP/WHOIS...", true);
            inside->pass();
            task.set_status("CIDR / RDAP / WHOIS complete.", false);
        });
    a.ent_ip()->setText(QStringLiteral("192.0.2.1"));
    a.run_all();
    // The worker reaches the gate without waiting for the label, which changes on the UI thread.
    // Both conditions are needed before the indicator can be read.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return between->arrived() && a.lbl_status()->text() == "GeoIP lookup complete."; },
        WAIT_MS));
    EXPECT_EQ(a.lbl_busy()->text(), QStringLiteral("IDLE"));
    EXPECT_TRUE(a.busy());
    a.run_all();  // refused: the flag, not the indicator, decides
    EXPECT_TRUE(dialogs->calls.empty());
    between->open();
    // The same holds here: arriving at the second gate does not yet mean that the BUSY status has
    // been applied.
    ASSERT_TRUE(QTest::qWaitFor([&] { return inside->arrived() && a.lbl_busy()->text() == "BUSY"; },
                                WAIT_MS));
    EXPECT_EQ(a.lbl_status()->text(), QStringLiteral("Running RDAP/WHOIS..."));
    EXPECT_TRUE(a.busy());
    inside->open();
    ASSERT_TRUE(wait_idle());
    EXPECT_EQ(a.lbl_status()->text(), QStringLiteral("CIDR / RDAP / WHOIS complete."));
    EXPECT_EQ(a.lbl_busy()->text(), QStringLiteral("IDLE"));
}

TEST_F(TaskFrame, AStepThatThrowsEndsTheChainOnStandardErrorAndClearsTheFlag) {
    // One failure is a standard exception, whose message must be reported. The other is a thrown
    // int, which has no message and must be reported in general words.
    struct Case {
        const char* what;
        std::function<void()> fail;
        const char* expected;
    };
    const Case cases[] = {
        {"exception", [] { throw std::runtime_error("reader vanished"); }, "reader vanished"},
        {"other", [] { throw 42; }, "unknown failure"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto record = std::make_shared<StepRecord>();
        // Replaced before the window opens, so that this window's registry step writes into a
        // record that starts empty.
        steps = record;
        // The closure takes its own copy of the failing function, so the worker does not depend on
        // the loop's reference.
        App& a = open_window([fail = c.fail](const TaskContext&, const std::string&) { fail(); });
        // Set up before the task starts, so that nothing the worker writes is missed. It lives
        // until the end of this pass.
        StderrCapture err;
        a.ent_ip()->setText(QStringLiteral("192.0.2.1"));
        a.run_all();
        ASSERT_TRUE(wait_idle());
        // Read only after the task has ended, when the message must have been written.
        EXPECT_NE(err.text().find(c.expected), std::string::npos) << err.text();
        EXPECT_TRUE(record->calls().empty());  // the registry step did not run
        EXPECT_EQ(a.lbl_busy()->text(), QStringLiteral("IDLE"));
        // The window stays usable.
        a.run_whois();
        // The geoip step of this window still throws, so the second task is one that runs the
        // registry step alone. It must leave exactly one entry in the record.
        ASSERT_TRUE(wait_idle());
        EXPECT_EQ(record->calls().size(), 1u);
        // Each case opens its own window, so this one goes before the next pass.
        close_window();
    }
}

TEST_F(TaskFrame, AnUpdateThatThrowsIsReportedAndTheNextOnesStillRun) {
    App& a = open_window([](const TaskContext& task, const std::string&) {
        // The throw happens when the UI thread runs the update, not inside the step. The step goes
        // on and queues its log line behind the failing update.
        task.post_to_ui([](WindowContext&) { throw std::runtime_error("bad row"); });
        task.log("after the failure");
    });
    StderrCapture err;
    a.ent_ip()->setText(QStringLiteral("192.0.2.1"));
    a.run_geoip();
    ASSERT_TRUE(wait_idle());
    EXPECT_NE(err.text().find("bad row"), std::string::npos);
    EXPECT_TRUE(a.tab_logs()->txt_logs()->toPlainText().contains(
        QStringLiteral("INFO: after the failure")));
}

TEST_F(TaskFrame, ClosingTheWindowMidTaskDropsTheTasksLaterUpdates) {
    auto gate = new_gate();
    // The test must be able to read these after the window has gone, so they are shared and not
    // tied to it. They are atomic because finished is written on the worker thread and read on
    // this one.
    auto touched = std::make_shared<std::atomic<bool>>(false);
    auto finished = std::make_shared<std::atomic<bool>>(false);
    App& a = open_window([gate, touched, finished](const TaskContext& task, const std::string&) {
        gate->pass();
        // The window is gone by now: none of this may reach it.
        task.log("late line");
        task.set_status("late status", false);
        task.post_to_ui([touched](WindowContext& context) {
            touched->store(true);
            context.log("touched");
        });
        finished->store(true);
    });
    a.ent_ip()->setText(QStringLiteral("192.0.2.1"));
    a.run_all();
    ASSERT_TRUE(QTest::qWaitFor([&] { return gate->arrived(); }, WAIT_MS));
    // From here on the reference a dangles, so the rest of the test uses only the fixture and the
    // shared flags.
    root.reset();  // the App dies with its window while the worker is inside the step
    gate->open();
    // With the window gone there is no busy flag to wait for. The expiry of poster, once its last
    // owner has let go, takes its place as the sign that the task is over.
    EXPECT_TRUE(QTest::qWaitFor([&] { return poster.expired(); }, WAIT_MS));
    // Both results are needed: the step ran to its end without harm, and the update it queued was
    // dropped and not run.
    EXPECT_TRUE(finished->load());
    EXPECT_FALSE(touched->load());
}

TEST_F(TaskFrame, AnUpdateForATabThatIsGoneIsDroppedAndTheOthersStillRun) {
    auto gate = new_gate();
    // The updates that add to this list run in the event loop, and the test reads it there after
    // the wait.
    auto shown = std::make_shared<std::vector<std::string>>();  // UI thread only
    App& a = open_window([gate, shown](const TaskContext& task, const std::string&) {
        gate->pass();
        // The Batch tab is gone by now; the window and the GeoIP tab are not.
        task.views.batch.post([shown](BatchView&) { shown->push_back("batch"); });
        task.views.geoip.post([shown](GeoipView&) { shown->push_back("geoip"); });
        task.post_to_ui([shown](WindowContext&) { shown->push_back("window"); });
    });
    a.ent_ip()->setText(QStringLiteral("192.0.2.1"));
    a.run_geoip();
    ASSERT_TRUE(QTest::qWaitFor([&] { return gate->arrived(); }, WAIT_MS));
    // Deleting a child widget takes it out of its parent, so the window will not delete it a
    // second time. The worker is held at the gate, so the tab is gone before anything is posted to
    // it.
    delete a.tab_batch();
    gate->open();
    ASSERT_TRUE(wait_idle());
    // The list gives the order as well: dropping the first update neither stops nor reorders the
    // two behind it.
    EXPECT_EQ(*shown, (std::vector<std::string>{"geoip", "window"}));
}

TEST_F(TaskFrame, SetBusyKeepsTheStatusTextAndMovesTheIndicator) {
    App& a = open_window();
    a.set_status("Databases reloaded.");
    // Sets the flag and the indicator together, unlike set_status, which moves only the text and
    // the indicator.
    a.context().set_busy(true);
    EXPECT_TRUE(a.busy());
    EXPECT_EQ(a.lbl_status()->text(), QStringLiteral("Databases reloaded."));
    EXPECT_EQ(a.lbl_busy()->text(), QStringLiteral("BUSY"));
    a.set_status("GeoIP lookup complete.");  // the indicator follows the last call only
    EXPECT_EQ(a.lbl_busy()->text(), QStringLiteral("IDLE"));
    EXPECT_TRUE(a.busy());
    a.context().set_busy(false);
    EXPECT_FALSE(a.busy());
    EXPECT_EQ(a.lbl_status()->text(), QStringLiteral("GeoIP lookup complete."));
}

TEST_F(TaskFrame, StatusTextIsShownAsPlainText) {
    App& a = open_window();
    a.set_status("Exported report to /tmp/<b>x</b>");
    // A QLabel left to detect the format could take the <b> for markup and draw the path without
    // it. The text() check below cannot show that, as it returns the string that was set, so the
    // format is checked too.
    EXPECT_EQ(a.lbl_status()->textFormat(), Qt::PlainText);
    EXPECT_EQ(a.lbl_status()->text(), QStringLiteral("Exported report to /tmp/<b>x</b>"));
}

}  // namespace
}  // namespace tarvelin::testing
