// How long the window blocks the UI thread while it shows large texts. The window runs on the
// offscreen platform with the real registry step against the loopback registry (dnsmasq, the
// fake RDAP service answering a 1 MB record with 40 contacts, whose remarks make two lines of a
// megabyte in the JSON text, a fake `whois` on PATH); every event the UI thread handles until
// the text areas hold their texts (TextFeed) is timed, and the longest one is reported:
//   max_event_ms  the longest single event: applying one posted update, one piece of a text
//                 going into its area, or the layout and paint that follow; the label names
//                 it ("QTimer/1": the receiver's class and the event type).
//   rows, text_kb what the tab ended up showing.
// A second case lets the fake `whois` answer 100 MiB: the text box shows its first MiB, the
// stored text keeps it whole (stored_mb).
// A third case fills the table with the largest set the tab can show (306 rows) and hands the
// tab a 1 MB JSON text as the step does, then lets the window lay out and paint.
// Two cases drive the Batch tab: a list of 20 000 addresses with one line of 10 MiB loaded
// through Load IP List (the file read, the list going into the input area, and the layout
// and paint that follow; Run Batch on it afterwards is reported apart, run_max_event_ms), and
// the two CSV previews at their largest (250 000 characters each).
// Goal: no event over 50 ms on 2 cores at about 2 GHz, 25 ms on faster machines.
//
// Needs dnsmasq; reads $TARVELIN_TESTDATA, by default the shared test data beside the project.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QMetaObject>
#include <QPlainTextEdit>
#include <QTabWidget>
#include <QTest>
#include <QTreeWidget>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/app.h"
#include "app/batch_tab.h"
#include "app/dialogs.h"
#include "app/text_feed.h"
#include "app/who_tab.h"
#include "support/loopback_registry.h"

namespace {

using namespace tarvelin;
using tarvelin::testing::CannedAnswer;
using tarvelin::testing::LoopbackRegistry;

// The application, timing each outermost event it delivers.
class TimingApplication final : public QApplication {
  public:
    using QApplication::QApplication;

    bool notify(QObject* receiver, QEvent* event) override {
        if (depth_++ > 0) {
            const bool handled = QApplication::notify(receiver, event);
            --depth_;
            return handled;
        }
        QElapsedTimer timer;
        timer.start();
        const QEvent::Type type = event->type();
        const char* receiver_class = receiver->metaObject()->className();
        const bool handled = QApplication::notify(receiver, event);
        const qint64 ns = timer.nsecsElapsed();
        if (ns > longest_ns) {
            longest_ns = ns;
            longest_event = std::string(receiver_class) + "/" + std::to_string(type);
        }
        --depth_;
        return handled;
    }

    qint64 longest_ns = 0;
    std::string longest_event;  // the receiver's class and the event type of the longest

  private:
    int depth_ = 0;
};

TimingApplication* the_app = nullptr;

// The longest event of a case so far and what it was ("QTimer/1": the receiver's class and
// the event type), from the timing application's longest event of one iteration.
struct Worst {
    qint64 ns = 0;
    std::string what;
    void keep(qint64 candidate, const std::string& event) {
        if (candidate <= ns) return;
        ns = candidate;
        what = event;
    }
    void keep_event() { keep(the_app->longest_ns, the_app->longest_event); }
    void report(benchmark::State& state) const {
        state.counters["max_event_ms"] = static_cast<double>(ns) / 1e6;
        state.SetLabel(what);
    }
};

void ensure_testdata() {
    if (::getenv("TARVELIN_TESTDATA") != nullptr) return;
    const auto beside = std::filesystem::path(__FILE__).parent_path().parent_path().parent_path() /
                        "shared" / "testdata";
    ::setenv("TARVELIN_TESTDATA", beside.c_str(), 0);
}

// An ip network answer for 1.1.1.1 of about `bytes` bytes, with 40 contacts.
std::string big_answer(std::size_t bytes) {
    std::string entities;
    for (int i = 0; i < 40; ++i) {
        const std::string n = std::to_string(i);
        if (i > 0) entities += ",";
        entities += R"({"objectClassName":"entity","handle":"H)" + n +
                    R"(","roles":["technical"],"vcardArray":["vcard",[["version",{},"text","4.0"],)"
                    R"(["fn",{},"text","Person )" +
                    n + R"("],["email",{},"text","p)" + n + R"(@example.net"]]]})";
    }
    std::string lines;
    for (int i = 0; lines.size() < bytes; ++i) {
        if (i > 0) lines += ",";
        lines += "\"remark line " + std::to_string(i) + std::string(60, '.') + "\"";
    }
    return R"({"objectClassName":"ip network","handle":"BIG","startAddress":"1.1.1.0",)"
           R"("endAddress":"1.1.1.255","name":"BIG","cidr0_cidrs":[{"v4prefix":"1.1.1.0",)"
           R"("length":24}],"remarks":[{"title":"bulk","description":[)" +
           lines + R"(]}],"entities":[)" + entities + "]}";
}

// The file dialogs answer `chosen`; message boxes are dropped.
class BenchDialogs final : public Dialogs {
  public:
    QString chosen;
    void info(QWidget*, const QString&, const QString&) override {}
    void error(QWidget*, const QString&, const QString&) override {}
    std::optional<QString> open_file(QWidget*, const QString&,
                                     const std::vector<FileFilter>&) override {
        return chosen;
    }
    std::optional<QString> save_file(QWidget*, const QString&, const QString&,
                                     const std::vector<FileFilter>&) override {
        return std::nullopt;
    }
};

// Waits until every text area of `window` holds the texts handed to it (a long text goes in
// over several turns of the event loop), then lets the window lay out and paint.
void settle(const QWidget& window) {
    (void)QTest::qWaitFor(
        [&window] {
            for (const TextFeed* feed : window.findChildren<TextFeed*>()) {
                if (!feed->filled()) return false;
            }
            return true;
        },
        120000);
    QTest::qWait(200);
}

// Runs `action` as one event of the event loop, so that the timing application times it.
template <typename Action>
void post_event(Action action) {
    QMetaObject::invokeMethod(qApp, std::move(action), Qt::QueuedConnection);
}

struct Window {
    std::unique_ptr<QWidget> root = std::make_unique<QWidget>();
    std::shared_ptr<BenchDialogs> dialogs = std::make_shared<BenchDialogs>();
    App* app;
    explicit Window(const RegistryOptions& registry) {
        AppOptions options;
        options.dialogs = dialogs;
        options.registry = registry;
        options.base_dir = std::filesystem::temp_directory_path() / "tarvelin-who-bench";
        std::filesystem::create_directories(options.base_dir);
        options.geoip_step = [](const TaskContext&, const std::string&) {};
        // A settings file of its own and no standard GeoIP folders: a fresh machine's start.
        options.settings_file = options.base_dir / "settings.ini";
        options.geoip_folders = std::vector<std::filesystem::path>{};
        app = new App(root.get(), std::move(options));
        root->resize(1280, 860);
        root->show();
        (void)QTest::qWaitForWindowExposed(root.get());
    }
};

void RegistryStepUiTime(benchmark::State& state) {
    ensure_testdata();
    LoopbackRegistry world("captured");
    world.rdap().set("/apnic/ip/1.1.1.1", CannedAnswer::json(big_answer(1u << 20)));
    const auto bin = std::filesystem::temp_directory_path() / "tarvelin-who-bench-bin";
    std::filesystem::create_directories(bin);
    {
        std::ofstream script(bin / "whois");
        script << "#!/bin/sh\necho 'NetRange: 1.1.1.0 - 1.1.1.255'\n";
    }
    ::chmod((bin / "whois").c_str(), 0755);
    ::setenv("PATH", (bin.string() + ":/usr/bin:/bin").c_str(), 1);

    Window window(world.options());
    App& app = *window.app;
    app.ent_ip()->setText(QStringLiteral("1.1.1.1"));
    Worst worst;
    for (auto _ : state) {
        QCoreApplication::processEvents();
        the_app->longest_ns = 0;
        app.run_whois();
        (void)QTest::qWaitFor([&] { return !app.busy(); }, 60000);
        settle(app);
        worst.keep_event();
        state.SetIterationTime(static_cast<double>(the_app->longest_ns) / 1e9);
    }
    worst.report(state);
    state.counters["rows"] = app.tab_who()->tree_who()->topLevelItemCount();
    state.counters["text_kb"] =
        static_cast<double>(app.tab_who()->txt_rdap()->toPlainText().size()) / 1024.0;
}
BENCHMARK(RegistryStepUiTime)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

void HugeWhoisAnswerUiTime(benchmark::State& state) {
    ensure_testdata();
    LoopbackRegistry world("captured");
    const auto bin = std::filesystem::temp_directory_path() / "tarvelin-who-bench-huge";
    std::filesystem::create_directories(bin);
    {
        std::ofstream script(bin / "whois");
        script << "#!/bin/sh\necho 'NetRange: 1.1.1.0 - 1.1.1.255'\n"
                  "yes 'remarks: 0123456789 abcdefghijklmnopqrstuvwxyz' | head -c 104857600\n";
    }
    ::chmod((bin / "whois").c_str(), 0755);
    ::setenv("PATH", (bin.string() + ":/usr/bin:/bin").c_str(), 1);

    Window window(world.options());
    App& app = *window.app;
    app.ent_ip()->setText(QStringLiteral("1.1.1.1"));
    Worst worst;
    for (auto _ : state) {
        QCoreApplication::processEvents();
        the_app->longest_ns = 0;
        app.run_whois();
        (void)QTest::qWaitFor([&] { return !app.busy(); }, 120000);
        settle(app);
        worst.keep_event();
        state.SetIterationTime(static_cast<double>(the_app->longest_ns) / 1e9);
    }
    worst.report(state);
    state.counters["stored_mb"] =
        static_cast<double>(app.context().last_results().system_whois.size()) / (1 << 20);
    state.counters["text_kb"] =
        static_cast<double>(app.tab_who()->txt_rdap()->toPlainText().size()) / 1024.0;
}
BENCHMARK(HugeWhoisAnswerUiTime)->UseManualTime()->Iterations(2)->Unit(benchmark::kMillisecond);

void LargestTableAndMegabyteText(benchmark::State& state) {
    Window window(RegistryOptions{});
    App& app = *window.app;
    std::string json = "{\n";
    while (json.size() < (1u << 20)) json += "  \"remark\": \"" + std::string(70, '.') + "\",\n";
    json += "}";

    Worst worst;
    for (auto _ : state) {
        app.tab_who()->clear();
        QCoreApplication::processEvents();
        QElapsedTimer timer;
        timer.start();
        QList<QTreeWidgetItem*> items;
        for (int i = 0; i < 306; ++i)
            items.append(new QTreeWidgetItem(
                {QStringLiteral("nets[%1].description").arg(i / 8), QStringLiteral("value")}));
        app.tab_who()->tree_who()->addTopLevelItems(items);
        const qint64 table_ns = timer.nsecsElapsed();
        worst.keep(table_ns, "filling the table");
        the_app->longest_ns = 0;
        QCoreApplication::processEvents();
        const qint64 table_paint_ns = the_app->longest_ns;
        worst.keep_event();
        timer.restart();
        TextFeed::of(app.tab_who()->txt_rdap())->set(json);
        const qint64 text_ns = timer.nsecsElapsed();
        worst.keep(text_ns, "handing over the text");
        the_app->longest_ns = 0;
        settle(app);
        const qint64 text_paint_ns = the_app->longest_ns;
        worst.keep_event();
        const qint64 longest = std::max({table_ns, table_paint_ns, text_ns, text_paint_ns});
        state.SetIterationTime(static_cast<double>(longest) / 1e9);
        state.counters["table_ms"] = static_cast<double>(table_ns) / 1e6;
        state.counters["text_ms"] = static_cast<double>(text_ns) / 1e6;
    }
    worst.report(state);
}
BENCHMARK(LargestTableAndMegabyteText)
    ->UseManualTime()
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);

// Registries on refused loopback ports: nothing leaves the machine.
RegistryOptions refused_registries() {
    RegistryOptions options;
    options.dns_server = "127.0.0.1:1";
    options.cymru_whois_host = "127.0.0.1";
    options.cymru_whois_port = 1;
    for (auto& [registry, url] : options.rdap_base_urls) url = "https://127.0.0.1:1/";
    return options;
}

void BatchListWithATenMebibyteLine(benchmark::State& state) {
    Window window(refused_registries());
    App& app = *window.app;
    app.nb()->setCurrentWidget(app.tab_batch());
    const auto list = std::filesystem::temp_directory_path() / "tarvelin-who-bench-list.txt";
    {
        std::ofstream file(list, std::ios::binary);
        for (int i = 0; i < 10000; ++i) file << "10." << i / 250 << "." << i % 250 << ".1\n";
        file << std::string(10u << 20, 'x') << "\n";
        for (int i = 0; i < 10000; ++i) file << "10.200." << i / 250 << "." << i % 250 << "\n";
    }
    window.dialogs->chosen = QString::fromStdString(list.string());
    Worst worst;
    for (auto _ : state) {
        app.tab_batch()->clear_input();
        QCoreApplication::processEvents();
        the_app->longest_ns = 0;
        bool started = false;
        post_event([&] {
            app.tab_batch()->load();
            started = true;
        });
        (void)QTest::qWaitFor([&] { return started && !app.tab_batch()->loading(); }, 120000);
        settle(app);
        worst.keep_event();
        state.SetIterationTime(static_cast<double>(the_app->longest_ns) / 1e9);
    }
    worst.report(state);
    state.counters["shown_kb"] =
        static_cast<double>(app.tab_batch()->txt_batch_in()->toPlainText().size()) / 1024.0;

    // Run Batch on the loaded list, reported apart (its addresses are private ones, answered
    // without a registry or a database): the longest event from the click to the previews.
    the_app->longest_ns = 0;
    bool ran = false;
    post_event([&] {
        app.tab_batch()->run();
        ran = true;
    });
    (void)QTest::qWaitFor([&] { return ran && !app.busy(); }, 120000);
    settle(app);
    state.counters["run_max_event_ms"] = static_cast<double>(the_app->longest_ns) / 1e6;
    std::filesystem::remove(list);
}
BENCHMARK(BatchListWithATenMebibyteLine)
    ->UseManualTime()
    ->Iterations(2)
    ->Unit(benchmark::kMillisecond);

void LargestBatchPreviews(benchmark::State& state) {
    Window window(RegistryOptions{});
    App& app = *window.app;
    app.nb()->setCurrentWidget(app.tab_batch());
    std::string csv = "ip,country,asn,asn_org,notes\n";
    for (int i = 0; csv.size() < 250000; ++i)
        csv += "10.0." + std::to_string(i / 250) + "." + std::to_string(i % 250) +
               ",DE,64500,EXAMPLE-NET Example Networks GmbH,hosting;vpn\n";
    const std::string preview = csv.substr(0, 250000);
    Worst worst;
    for (auto _ : state) {
        // Each result handed over in an event of its own, as a run hands them to the tab.
        const UiTarget<BatchView> view = app.context().task_views().batch;
        int done = 0;
        view.post([&](BatchView& tab) {
            tab.show_ip_result("", "");
            tab.show_cluster_result("", "");
            ++done;
        });
        (void)QTest::qWaitFor([&] { return done == 1; }, 60000);
        QCoreApplication::processEvents();
        the_app->longest_ns = 0;
        done = 0;
        view.post([&](BatchView& tab) {
            tab.show_ip_result(csv, preview);
            ++done;
        });
        view.post([&](BatchView& tab) {
            tab.show_cluster_result(csv, preview);
            ++done;
        });
        (void)QTest::qWaitFor([&] { return done == 2; }, 60000);
        settle(app);
        worst.keep_event();
        state.SetIterationTime(static_cast<double>(the_app->longest_ns) / 1e9);
    }
    worst.report(state);
    state.counters["text_kb"] =
        static_cast<double>(app.tab_batch()->txt_batch_out()->toPlainText().size()) / 1024.0;
}
BENCHMARK(LargestBatchPreviews)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    TimingApplication application(argc, argv);
    the_app = &application;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
