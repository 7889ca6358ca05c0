// The Batch tab and the batch run in the window: the layout, starting a run, the run's
// statuses, log lines, kept CSV texts and previews, loading a list, Clear and both exports.
// RDAP never leaves the machine: DNS and the port-43 host are refused loopback ports, or a
// loopback port-43 server that holds the first lookup of a run until the test lets it go.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollBar>
#include <QSettings>
#include <QTabWidget>
#include <QTextCursor>
#include <QTextDocument>
#include <QTreeWidget>
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/app_test_support.h"
#include "app/constants.h"
#include "app/summary_view.h"
#include "app/text_cut.h"
#include "app/world_map_view.h"
#include "common/utf8.h"
#include "geo/geoip_engine.h"
#include "support/simulated_registries.h"

namespace tarvelin::testing {
namespace {

const std::string IP_HEADER =
    "ip,geo_country,geo_region,geo_city,lat,lon,tz,asn,asn_org,asn_country,rir_country,"
    "best_cidr,confidence_score,confidence_rating,tor_flags\n";
const std::string CLUSTER_HEADER =
    "asn,asn_org,ip_count,distinct_geo_countries,distinct_asn_countries,distinct_rir_countries,"
    "flags,cidrs,sample_ips\n";

std::string testdata(const std::string& name) {
    return testdata_path(name).string();
}

// A port-43 server that takes connections and never answers: with DNS refused, the first
// RDAP lookup of a run waits on it, so the test acts while the run is going on.
class HeldWhoisServer {
  public:
    // Binds port 0, left by the zeroed address, so the kernel picks a free port that getsockname
    // then reads back into the same structure. Trouble is reported with ADD_FAILURE because
    // GoogleTest's fatal assertions cannot be used in a constructor; the object then stays at port
    // 0 with no socket.
    HeldWhoisServer() {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
            ::listen(fd_, 16) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
            ADD_FAILURE() << "cannot listen on loopback";
            release();
            return;
        }
        port_ = ntohs(addr.sin_port);
    }
    ~HeldWhoisServer() { release(); }
    HeldWhoisServer(const HeldWhoisServer&) = delete;
    HeldWhoisServer& operator=(const HeldWhoisServer&) = delete;

    int port() const { return port_; }

    // A lookup has connected and waits for its answer.
    bool holding() const {
        // A listening socket polls as readable while a finished connection waits to be accepted.
        // Nothing here calls accept, so once a lookup has connected this stays true until release.
        // The timeout of 0 makes it a look, not a wait, fit for calling from qWaitFor.
        if (fd_ < 0) return false;
        pollfd p{fd_, POLLIN, 0};
        return ::poll(&p, 1, 0) == 1;
    }

    // Resets the waiting connection and refuses later ones: every lookup now fails at once.
    void release() {
        // Can be called repeatedly: tests call it to let a run go on, and TearDown and the
        // destructor call it again. Setting the descriptor to -1 keeps a later call from closing a
        // number the system has since given to something else.
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

  private:
    int fd_ = -1;
    int port_ = 0;
};

// Save dialogs that stay open, with the event loop running, until `while_open` returns.
class WaitingSaveDialogs final : public Dialogs {
  public:
    // Run inside save_file before it returns, so whatever it does happens, for the code that
    // asked, between opening the dialog and getting the name.
    std::function<void()> while_open;
    QString answer;
    std::vector<QString> infos;

    void info(QWidget*, const QString& title, const QString&) override { infos.push_back(title); }
    void error(QWidget*, const QString& title, const QString&) override {
        // An error dialog is not expected where this class is used, so it fails the test with its
        // title.
        ADD_FAILURE() << title.toStdString();
    }
    std::optional<QString> open_file(QWidget*, const QString&,
                                     const std::vector<FileFilter>&) override {
        return std::nullopt;
    }
    std::optional<QString> save_file(QWidget*, const QString&, const QString&,
                                     const std::vector<FileFilter>&) override {
        if (while_open) while_open();
        return answer;
    }
};

// Inside this namespace the name hides the window's own tab class, which is why tests that need
// that class write tarvelin::BatchTab. BatchRun below is a second name for this same fixture and
// differs only in how its tests are grouped.
class BatchTab : public WindowTest {
  protected:
    void TearDown() override {
        held.release();  // a run waiting on it ends before the window closes
        WindowTest::TearDown();
    }

    // The window with RDAP on refused loopback ports; `hold` puts the port-43 host on `held`.
    App& open_batch_window(bool hold = false, std::shared_ptr<Dialogs> own_dialogs = nullptr,
                           std::chrono::milliseconds deadline = std::chrono::milliseconds(5000)) {
        // Everything has to be in the options before App is built, since they are moved into it.
        // view_build_addresses is read here too, so a test sets it before it opens the window.
        AppOptions options = test_options();
        if (own_dialogs) options.dialogs = std::move(own_dialogs);
        options.batch_view_build_addresses = view_build_addresses;
        options.registry.dns_server = "127.0.0.1:1";
        options.registry.cymru_whois_host = "127.0.0.1";
        // With hold, port-43 connections reach the listening server and stay unanswered; otherwise
        // port 1 is expected to refuse them at once, as it is for DNS and the RDAP URLs.
        options.registry.cymru_whois_port = hold ? held.port() : 1;
        for (auto& [registry, url] : options.registry.rdap_base_urls) url = "https://127.0.0.1:1/";
        // Longer than any held moment of a test; a released lookup fails at once.
        options.registry.deadline = hold ? std::chrono::milliseconds(60000) : deadline;
        // Every registry refuses the connection: its failed addresses are asked again at once
        // rather than after the breaker's usual rest.
        QSettings(QString::fromStdString(settings_file().string()), QSettings::IniFormat)
            .setValue(QStringLiteral("registry_breaker/rest_seconds"), 0);
        // App is created as a child of root and goes down with it; the raw app pointer is for
        // access only. The settings file is written before this point, so the window starts with
        // it in place.
        root = std::make_unique<QWidget>();
        app = new App(root.get(), std::move(options));
        poster = app->poster();
        root->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(root.get()));
        return *app;
    }

    void write_exit_list(const char* text) {
        // A failed assertion here leaves only this helper, not the test that called it. The file
        // goes under the folder that the window gets as base_dir, and its one caller writes it
        // before opening the window.
        ASSERT_TRUE(QDir(base.path()).mkpath(QStringLiteral("assets")));
        write_file(QStringLiteral("assets/tor_exit_nodes.txt"), text);
    }

    // Writes `bytes` under the base folder and gives the full path.
    QString write_file(const QString& name, const std::string& bytes) {
        // The file is closed when the local QFile goes out of scope on return, so the whole
        // content is there for the code under test. Bytes are written unchanged, which lets tests
        // store NUL bytes and invalid UTF-8.
        const QString path = base.filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes.data(), static_cast<qint64>(bytes.size()));
        return path;
    }

    static std::string read_file(const QString& path) {
        QFile file(path);
        // A marker rather than an empty text, so that a file that was not written cannot pass for
        // one written empty.
        if (!file.open(QIODevice::ReadOnly)) return "<missing>";
        return file.readAll().toStdString();
    }

    QPushButton* button(const char* name) {
        // Searches by object name below the Batch tab, unlike the support header's function of
        // this name, which takes a parent and the visible text. Gives null for an unknown name.
        return app->tab_batch()->findChild<QPushButton*>(QString::fromLatin1(name));
    }

    // Runs the list in the input area to its end.
    void run_to_end(const std::string& list) {
        app->tab_batch()->txt_batch_in()->setPlainText(QString::fromStdString(list));
        button("btn_batch_run")->click();
        // The click itself has to make the window busy, so this helper suits only lists with at
        // least one valid address. wait_idle then also waits until the text areas have taken in
        // their texts, which makes the previews ready to compare.
        ASSERT_TRUE(app->busy());
        ASSERT_TRUE(wait_idle());
    }

    // The log lines without their time: "INFO: Batch run complete.".
    std::vector<std::string> log_lines() const {
        // Drops the first 11 bytes of a line, where the time stands; a line of 11 bytes or fewer
        // is kept whole, as cutting a shorter one would throw.
        std::vector<std::string> lines;
        for (const std::string& line :
             split_lines(app->tab_logs()->txt_logs()->toPlainText().toStdString()))
            lines.push_back(line.size() > 11 ? line.substr(11) : line);
        return lines;
    }

    HeldWhoisServer held;
    std::optional<std::size_t> view_build_addresses;  // the window's own when not set
};

using BatchRun = BatchTab;

TEST_F(BatchTab, HasHeaderNoteInputActionStripAndTwoPreviews) {
    App& a = open_batch_window();
    // The tab is made current and the pending events are run before any geometry is read, so that
    // the layout has been done for the page as shown.
    a.nb()->setCurrentWidget(a.tab_batch());
    QApplication::processEvents();
    QWidget* tab = a.tab_batch();

    auto* title = tab->findChild<QLabel*>(QStringLiteral("lbl_batch_title"));
    auto* hint = tab->findChild<QLabel*>(QStringLiteral("lbl_batch_hint"));
    auto* out_note = tab->findChild<QLabel*>(QStringLiteral("lbl_batch_out"));
    auto* clusters_note = tab->findChild<QLabel*>(QStringLiteral("lbl_batch_clusters"));
    QPushButton* load = button("btn_batch_load");
    QPushButton* run = button("btn_batch_run");
    QPushButton* export_ips = button("btn_batch_export_ips");
    QPushButton* export_clusters = button("btn_batch_export_clusters");
    QPushButton* clear = button("btn_batch_clear");
    ASSERT_TRUE(title && hint && out_note && clusters_note && load && run && export_ips &&
                export_clusters && clear);
    ASSERT_EQ(tab->findChild<QPlainTextEdit*>(QStringLiteral("txt_batch_in")),
              a.tab_batch()->txt_batch_in());
    ASSERT_EQ(tab->findChild<QPlainTextEdit*>(QStringLiteral("txt_batch_out")),
              a.tab_batch()->txt_batch_out());
    ASSERT_EQ(tab->findChild<QPlainTextEdit*>(QStringLiteral("txt_batch_clusters")),
              a.tab_batch()->txt_batch_clusters());

    EXPECT_EQ(title->text(), QStringLiteral("Batch IP Lookup + ASN Clustering"));
    EXPECT_EQ(title->font().family(), QStringLiteral("DejaVu Sans"));
    EXPECT_EQ(title->font().pointSize(), 12);
    EXPECT_TRUE(title->font().bold());
    EXPECT_EQ(load->text(), QStringLiteral("Load IP List"));
    EXPECT_EQ(hint->text(), QStringLiteral("Paste IPs (one per line) or load from file."));
    EXPECT_EQ(run->text(), QStringLiteral("Run Batch (GeoIP + RDAP-lite)"));
    EXPECT_EQ(export_ips->text(), QStringLiteral("Export IP CSV"));
    EXPECT_EQ(export_clusters->text(), QStringLiteral("Export ASN Cluster CSV"));
    EXPECT_EQ(clear->text(), QStringLiteral("Clear"));
    EXPECT_EQ(out_note->text(), QStringLiteral("IP Results (CSV preview)"));
    EXPECT_EQ(clusters_note->text(), QStringLiteral("ASN Clusters (CSV preview)"));
    for (QLabel* note : {hint, out_note, clusters_note})
        EXPECT_EQ(note->palette().color(QPalette::WindowText), QColor(FG_DIM));

    // QRect::right() and bottom() name the last pixel inside, hence the 1 in these sums: in a tab
    // 800 wide, a margin of 10 puts the right edge at 800 - 1 - 10 = 789. In the same way bottom()
    // + 1 is the first row below a widget.
    const int right = tab->width() - 1 - 10;
    // Header strip: 10 around, 6 below.
    EXPECT_EQ(title->x(), 10);
    EXPECT_EQ(load->geometry().right(), right);
    // The title and the button share a row but may differ in height, so the margin is measured
    // from whichever starts higher, and the hint from whichever ends lower.
    EXPECT_EQ(std::min(title->y(), load->y()), 10);
    EXPECT_EQ(hint->y(), std::max(title->geometry().bottom(), load->geometry().bottom()) + 1 + 6);
    EXPECT_EQ(hint->x(), 10);
    // Input area: 4 above, 10 below, 10 left and right.
    const QRect in = a.tab_batch()->txt_batch_in()->geometry();
    EXPECT_EQ(in.left(), 10);
    EXPECT_EQ(in.right(), right);
    EXPECT_EQ(in.top(), hint->geometry().bottom() + 1 + 4);
    // Action strip: three buttons 8 apart on the left, Clear on the right, 10 below.
    EXPECT_EQ(run->x(), 10);
    EXPECT_EQ(run->y(), in.bottom() + 1 + 10);
    QPushButton* stop = button("btn_batch_stop");
    EXPECT_EQ(stop->x(), run->geometry().right() + 1 + 8);
    EXPECT_FALSE(stop->isEnabled());
    EXPECT_EQ(export_ips->x(), stop->geometry().right() + 1 + 8);
    EXPECT_EQ(export_clusters->x(), export_ips->geometry().right() + 1 + 8);
    EXPECT_EQ(clear->geometry().right(), right);
    for (QPushButton* b : {export_ips, export_clusters, clear}) EXPECT_EQ(b->y(), run->y());
    EXPECT_LT(export_clusters->geometry().right(), clear->x());
    // Every button of the strip whole; the run's registry switches sit in the header, left of
    // Load IP List.
    for (QPushButton* b : {run, stop, export_ips, export_clusters, clear})
        EXPECT_GE(b->width(), b->sizeHint().width()) << b->text().toStdString();
    for (const char* name : {"chk_batch_registry", "chk_batch_reuse_networks"}) {
        auto* box = tab->findChild<QCheckBox*>(QString::fromLatin1(name));
        ASSERT_NE(box, nullptr) << name;
        EXPECT_LT(box->geometry().right(), load->x()) << name;
        EXPECT_LT(box->geometry().bottom(), hint->y()) << name;
    }
    // Notes and previews.
    EXPECT_EQ(out_note->x(), 10);
    EXPECT_EQ(out_note->y(), run->geometry().bottom() + 1 + 10);
    const QRect out = a.tab_batch()->txt_batch_out()->geometry();
    EXPECT_EQ(out.left(), 10);
    EXPECT_EQ(out.right(), right);
    EXPECT_EQ(out.top(), out_note->geometry().bottom() + 1 + 4);
    EXPECT_EQ(clusters_note->y(), out.bottom() + 1 + 10);
    const QRect clusters = a.tab_batch()->txt_batch_clusters()->geometry();
    EXPECT_EQ(clusters.left(), 10);
    EXPECT_EQ(clusters.right(), right);
    EXPECT_EQ(clusters.top(), clusters_note->geometry().bottom() + 1 + 4);
    EXPECT_EQ(clusters.bottom(), tab->height() - 1 - 10);

    // Three editable, unwrapped monospace areas; the tab has no scroll bars of its own.
    for (QPlainTextEdit* area : {a.tab_batch()->txt_batch_in(), a.tab_batch()->txt_batch_out(),
                                 a.tab_batch()->txt_batch_clusters()}) {
        EXPECT_FALSE(area->isReadOnly());
        EXPECT_EQ(area->lineWrapMode(), QPlainTextEdit::NoWrap);
        EXPECT_EQ(area->font().family(), QString::fromLatin1(MONO_FONT_FAMILY));
    }
    // Direct children only: the text areas below the tab have scroll bars of their own.
    EXPECT_TRUE(tab->findChildren<QScrollBar*>(Qt::FindDirectChildrenOnly).isEmpty());

    // The three areas share the height beyond what they ask for (or the lack of it) equally;
    // the other rows keep their height.
    const auto extra_of = [](QPlainTextEdit* area) {
        // What the layout gave an area beyond its size hint; negative when the tab is too low for
        // all three.
        return area->height() - area->sizeHint().height();
    };
    const auto expect_equal_shares = [&] {
        const int share = extra_of(a.tab_batch()->txt_batch_in());
        // One pixel of tolerance, as a height that is not a multiple of three cannot be shared out
        // evenly.
        EXPECT_NEAR(extra_of(a.tab_batch()->txt_batch_out()), share, 1);
        EXPECT_NEAR(extra_of(a.tab_batch()->txt_batch_clusters()), share, 1);
        return share;
    };
    const int share = expect_equal_shares();
    // With equal shares, the input area is the taller one because its size hint is larger.
    EXPECT_GT(a.tab_batch()->txt_batch_in()->height(), a.tab_batch()->txt_batch_out()->height());
    const int title_height = title->height();
    const int run_height = run->height();
    // 300 more pixels make 100 for each of the three areas, while the title and button rows must
    // not grow.
    root->resize(root->width(), root->height() + 300);
    QApplication::processEvents();
    EXPECT_NEAR(expect_equal_shares(), share + 100, 1);
    EXPECT_EQ(title->height(), title_height);
    EXPECT_EQ(run->height(), run_height);
    EXPECT_EQ(a.tab_batch()->txt_batch_clusters()->geometry().bottom(), tab->height() - 1 - 10);
}

// Registry lookups off: the run asks no registry (a breaker resting an hour does not hold it),
// every row is made, the summary says they lack registry data; the switch is remembered.
TEST_F(BatchRun, RegistryLookupsOffRunsOfflineAndIsRemembered) {
    App& a = open_batch_window(true);  // a registry lookup would wait on the held port
    // Replaces the 0 that open_batch_window wrote. With an hour's rest, a run that waited for a
    // breaker would not end within the waiting time of run_to_end.
    a.context().settings().setValue(QStringLiteral("registry_breaker/rest_seconds"), 3600);
    QCheckBox* registry = a.tab_batch()->chk_batch_registry();
    ASSERT_NE(registry, nullptr);
    EXPECT_EQ(registry->objectName(), QStringLiteral("chk_batch_registry"));
    EXPECT_EQ(registry->text(), QStringLiteral("Registry lookups"));
    EXPECT_TRUE(registry->isChecked());
    registry->click();
    // Reusing networks concerns registry requests, so its switch has nothing to act on once
    // lookups are off.
    EXPECT_FALSE(a.tab_batch()
                     ->findChild<QCheckBox*>(QStringLiteral("chk_batch_reuse_networks"))
                     ->isEnabled());
    run_to_end("192.0.2.1\n81.2.69.160\n81.2.69.160\n");
    EXPECT_FALSE(held.holding());
    EXPECT_EQ(a.lbl_status()->text(), QStringLiteral("Batch run complete."));
    EXPECT_EQ(split_lines(a.tab_batch()->batch_last_csv()).size(), 4u);
    EXPECT_TRUE(a.tab_batch()->summary_view()->lbl_summary_counts()->text().endsWith(
        QStringLiteral("Without registry data: 3 of 3")));
    const std::vector<std::string> lines = log_lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "INFO: Registry lookups off: the rows carry GeoIP and analysis only."),
              lines.end());
    // Stop has nothing to ask about in such a run.
    EXPECT_TRUE(std::none_of(dialogs->calls.begin(), dialogs->calls.end(),
                             [](const DialogCall& c) { return c.kind == DialogCall::Kind::Ask; }));

    // Closing first waits until no worker holds the window's poster. The second window reads the
    // same settings file, whose folder lives as long as the fixture, so the switch must come back
    // unchecked.
    close_window();
    App& again = open_batch_window();
    EXPECT_FALSE(again.tab_batch()->chk_batch_registry()->isChecked());
}

TEST_F(BatchRun, ListWithoutAnAddressShowsNoValidIps) {
    App& a = open_batch_window();
    // Lists without an address: comments under both line endings, with indentation and a line of
    // one tab, and then lines that fail to parse. An address followed by a comment on its line
    // counts as unparsable, and 256 is out of range for an octet.
    const char* lists[] = {
        "# hosts\n\n# more\n",
        "  # indented comment\r\n\t\r\n",
        "192.0.2.1 # office\nnot an ip\n192.0.2.256\n",
    };
    for (const char* list : lists) {
        SCOPED_TRACE(list);
        // Calls are cleared for each list, so exactly one dialog per click is checked; the log is
        // not cleared and gathers over all three lists.
        dialogs->calls.clear();
        a.tab_batch()->txt_batch_in()->setPlainText(QString::fromUtf8(list));
        button("btn_batch_run")->click();
        ASSERT_EQ(dialogs->calls.size(), 1u);
        EXPECT_EQ(dialogs->calls[0].kind, DialogCall::Kind::Info);
        EXPECT_EQ(dialogs->calls[0].title, QStringLiteral("No valid IPs"));
        EXPECT_EQ(dialogs->calls[0].text, QStringLiteral("No valid IPs found in input."));
        EXPECT_FALSE(a.busy());
        EXPECT_EQ(a.lbl_busy()->text(), QStringLiteral("IDLE"));
    }
    // Comments and blank lines are no fault; the lines that hold no address are logged.
    EXPECT_EQ(log_lines(),
              std::vector<std::string>{"WARN: Batch input: skipped 3 lines without a valid IP: "
                                       "\"192.0.2.1 # office\", \"not an ip\", \"192.0.2.256\""});
    EXPECT_EQ(a.lbl_status()->text(), QStringLiteral("Ready."));
}

// A list of over 1 MiB is parsed on the batch's worker: what it says comes back the same.
TEST_F(BatchRun, ALargeListWithoutAnAddressSaysSoFromTheWorker) {
    App& a = open_batch_window();
    // Each line takes 15 bytes. 69905 of them make 1048575, still within 1 MiB (1048576), so the
    // loop adds one more and ends at 69906 lines, the number the log must name.
    std::string list;
    while (list.size() <= (std::size_t{1} << 20)) list += "not an address\n";
    dialogs->calls.clear();
    a.tab_batch()->txt_batch_in()->setPlainText(QString::fromStdString(list));
    button("btn_batch_run")->click();
    // The click returns before the worker has parsed the list, so both the dialog and the end of
    // the busy state are waited for.
    ASSERT_TRUE(QTest::qWaitFor([&] { return dialogs->calls.size() == 1 && !a.busy(); }, WAIT_MS));
    EXPECT_EQ(dialogs->calls[0].title, QStringLiteral("No valid IPs"));
    EXPECT_EQ(dialogs->calls[0].text, QStringLiteral("No valid IPs found in input."));
    ASSERT_EQ(log_lines().size(), 1u);
    EXPECT_EQ(log_lines()[0].rfind("WARN: Batch input: skipped 69906 lines without a valid IP: "
                                   "\"not an address\", ",
                                   0),
              0u);
}

TEST_F(BatchRun, LogsHowManyLinesItSkippedAndTheFirstFew) {
    open_batch_window();
    const std::string long_line(100, 'x');
    // Skipped are nope, 1.2.3, the 100 x's, four, five and six, which makes six; the comment and
    // the blank line do not count. Five are quoted, a quoted line is cut after 60 characters, and
    // the closing dots stand for the sixth.
    run_to_end("192.0.2.1\nnope\n# comment\n\n1.2.3\n" + long_line +
               "\nfour\nfive\nsix\n198.51.100.1\n");
    EXPECT_EQ(log_lines(),
              (std::vector<std::string>{
                  "WARN: Batch input: skipped 6 lines without a valid IP: \"nope\", \"1.2.3\", \"" +
                      std::string(60, 'x') + "...\", \"four\", \"five\", ...",
                  "INFO: Batch run start: 2 IPs", "INFO: Batch run complete."}));
    // One skipped line takes the singular. The log still holds the three lines of the first run,
    // so the new warning is at index 3.
    run_to_end("192.0.2.1\nnope\n");
    EXPECT_EQ(log_lines()[3], "WARN: Batch input: skipped 1 line without a valid IP: \"nope\"");
}

TEST_F(BatchRun, IpRowsShowAsASortableTableBesideTheCsvPreview) {
    App& a = open_batch_window();
    tarvelin::BatchTab* tab = a.tab_batch();
    QPushButton* toggle = button("btn_batch_table");
    ASSERT_NE(toggle, nullptr);
    EXPECT_EQ(toggle->text(), QStringLiteral("Show as Table"));
    EXPECT_FALSE(tab->showing_table());
    a.nb()->setCurrentWidget(tab);
    // Given out of order, and with .10 before .9, so that the input order, the order by text and
    // the order by address can be told apart below.
    run_to_end("198.51.100.1\n192.0.2.10\n192.0.2.9\n");
    const QRect preview = tab->txt_batch_out()->geometry();

    toggle->click();
    EXPECT_TRUE(tab->showing_table());
    EXPECT_EQ(toggle->text(), QStringLiteral("Show as CSV"));
    QTreeWidget* table = tab->tbl_batch_ips();
    EXPECT_TRUE(table->isVisible());
    EXPECT_FALSE(tab->txt_batch_out()->isVisible());
    QApplication::processEvents();
    // In the preview's place: the filter row 4 under its note, the table under it, as wide as
    // the preview was.
    auto* out_note = tab->findChild<QLabel*>(QStringLiteral("lbl_batch_out"));
    ASSERT_NE(out_note, nullptr);
    auto* filter = tab->findChild<QWidget*>(QStringLiteral("frm_batch_filter"));
    ASSERT_NE(filter, nullptr);
    EXPECT_TRUE(filter->isVisible());
    EXPECT_EQ(filter->y(), out_note->geometry().bottom() + 1 + 4);
    EXPECT_EQ(table->x(), preview.x());
    EXPECT_EQ(table->y(), filter->geometry().bottom() + 1);
    EXPECT_EQ(table->width(), preview.width());
    // The CSV's heading and rows, one column each.
    const QStringList heading = QString::fromStdString(IP_HEADER).trimmed().split(QLatin1Char(','));
    // Comparing with the CSV heading ties table and export to the same fifteen columns; trimmed()
    // has removed the line end that would otherwise stay on the last name.
    ASSERT_EQ(table->columnCount(), heading.size());
    for (int c = 0; c < heading.size(); ++c) EXPECT_EQ(table->headerItem()->text(c), heading[c]);
    ASSERT_EQ(table->topLevelItemCount(), 3);
    EXPECT_EQ(table->topLevelItem(0)->text(0), QStringLiteral("198.51.100.1"));
    // No registry answered (its ports refuse): the rating says so; the CSV keeps "LOW".
    EXPECT_EQ(table->topLevelItem(2)->text(heading.indexOf(QStringLiteral("confidence_rating"))),
              QStringLiteral("LOW (no registry data)"));
    EXPECT_NE(tab->batch_last_csv().find(",0.0,LOW,"), std::string::npos);
    // A click on a heading sorts by that column; addresses in address order.
    table->sortByColumn(0, Qt::AscendingOrder);
    EXPECT_EQ(table->topLevelItem(0)->text(0), QStringLiteral("192.0.2.9"));
    EXPECT_EQ(table->topLevelItem(1)->text(0), QStringLiteral("192.0.2.10"));
    EXPECT_EQ(table->topLevelItem(2)->text(0), QStringLiteral("198.51.100.1"));

    // A new run refills the table shown; the preview comes back with its text.
    run_to_end("203.0.113.1\n");
    ASSERT_EQ(table->topLevelItemCount(), 1);
    EXPECT_EQ(table->topLevelItem(0)->text(0), QStringLiteral("203.0.113.1"));
    toggle->click();
    EXPECT_FALSE(tab->showing_table());
    EXPECT_TRUE(tab->txt_batch_out()->isVisible());
    // The preview was hidden during the second run and must have been filled with that run's text
    // all the same.
    EXPECT_EQ(tab->txt_batch_out()->toPlainText().toStdString(), tab->batch_last_csv());
}

// Drill-down: addresses sort in address order (IPv4 before IPv6) and scores as numbers, the
// filter box keeps rows with its text in any column, a Summary bar filters to its addresses,
// and Enter on a row runs RUN ALL for its address.
TEST_F(BatchRun, TheTableSortsFiltersAndRunsRunAllForARow) {
    App& a = open_batch_window();
    a.tab_batch()->chk_batch_registry()->setChecked(false);
    ASSERT_FALSE(a.context().geo->set_paths(testdata("mmdb/GeoLite2-City-Test.mmdb"), "",
                                            testdata("mmdb/GeoLite2-ASN-Test.mmdb")));
    run_to_end("2001:218::1\n1.128.0.1\n81.2.69.160\n1.2.107.199\n81.2.69.142\n");
    tarvelin::BatchTab* tab = a.tab_batch();
    button("btn_batch_table")->click();
    QTreeWidget* table = tab->tbl_batch_ips();
    table->sortByColumn(0, Qt::AscendingOrder);
    const auto shown = [table] {
        std::vector<std::string> ips;
        for (int i = 0; i < table->topLevelItemCount(); ++i) {
            // Filtered rows stay in the table as hidden items, so they have to be left out by
            // hand.
            if (!table->topLevelItem(i)->isHidden())
                ips.push_back(table->topLevelItem(i)->text(0).toStdString());
        }
        return ips;
    };
    EXPECT_EQ(shown(), (std::vector<std::string>{"1.2.107.199", "1.128.0.1", "81.2.69.142",
                                                 "81.2.69.160", "2001:218::1"}));

    // Lower case finds the GB of the country column, so the search ignores case; the label gives
    // the rows shown out of all five.
    tab->ent_batch_filter()->setText(QStringLiteral("gb"));
    EXPECT_EQ(shown(), (std::vector<std::string>{"81.2.69.142", "81.2.69.160"}));
    EXPECT_EQ(tab->lbl_batch_filter()->text(), QStringLiteral("2 of 5 rows"));
    button("btn_batch_clear_filter")->click();
    EXPECT_EQ(shown().size(), 5u);

    // A bar of the Summary's countries: the table of that country's addresses.
    QTreeWidget* countries = tab->summary_view()->tbl_summary_countries();
    ASSERT_GT(countries->topLevelItemCount(), 0);
    QTreeWidgetItem* top = countries->topLevelItem(0);
    // GB holds two of the five addresses and is expected on top.
    ASSERT_EQ(top->text(0), QStringLiteral("GB"));
    // Emitting the signal stands in for a mouse click on column 4 and does not depend on where the
    // row is painted.
    Q_EMIT countries->itemClicked(top, 4);
    EXPECT_TRUE(tab->showing_table());
    EXPECT_EQ(shown(), (std::vector<std::string>{"81.2.69.142", "81.2.69.160"}));
    EXPECT_EQ(tab->lbl_batch_filter()->text(), QStringLiteral("2 of 5 rows: geo_country GB"));

    // Enter on a row: RUN ALL for its address.
    table->setCurrentItem(table->topLevelItem(2));
    Q_EMIT table->itemActivated(table->topLevelItem(2), 0);
    EXPECT_EQ(a.var_ip().get(), QStringLiteral("81.2.69.142"));
    EXPECT_TRUE(a.busy());
    ASSERT_TRUE(wait_idle());
    EXPECT_EQ(a.context().last_results().geo.value("ip", ValueTree()), "81.2.69.142");
}

// A click on a place of the batch's map shows the table of the addresses there.
TEST_F(BatchRun, AClickOnAMapPlaceFiltersTheTableToItsAddresses) {
    App& a = open_batch_window();
    a.tab_batch()->chk_batch_registry()->setChecked(false);
    ASSERT_FALSE(a.context().geo->set_paths(testdata("mmdb/GeoLite2-City-Test.mmdb"), "", ""));
    // The two 81.2.69.x addresses share one place and the other two lie elsewhere. Dots come with
    // the largest count first, so front() is the one that stands for two.
    run_to_end("81.2.69.160\n89.160.20.112\n81.2.69.142\n175.16.199.1\n");
    tarvelin::BatchTab* tab = a.tab_batch();
    a.nb()->setCurrentWidget(tab);
    // A fixed size that gives the map room, after which the pending events lay it out; the dot's
    // position is computed from that layout.
    root->resize(1180, 820);
    button("btn_batch_views")->click();
    tab->nb_batch_views()->setCurrentIndex(1);
    QApplication::processEvents();
    WorldMapView* map = tab->map_batch();
    map->grab();  // draws the dots where the clicks find them
    const MapDot& london = tab->batch_last_summary()->dots.front();
    ASSERT_EQ(london.count, 2u);
    // map_frame() turns longitude and latitude into a position inside the map's rectangle; adding
    // the rectangle's corner makes it a position in the widget, which is what mouseClick takes.
    const QPointF at(map->map_rect().x() + map->map_frame().x(london.where.lon),
                     map->map_rect().y() + map->map_frame().y(london.where.lat));
    QTest::mouseClick(map, Qt::LeftButton, {}, at.toPoint());
    EXPECT_FALSE(tab->showing_views());
    EXPECT_TRUE(tab->showing_table());
    QTreeWidget* table = tab->tbl_batch_ips();
    std::vector<std::string> shown;
    for (int i = 0; i < table->topLevelItemCount(); ++i) {
        if (!table->topLevelItem(i)->isHidden())
            shown.push_back(table->topLevelItem(i)->text(0).toStdString());
    }
    std::sort(shown.begin(), shown.end());
    EXPECT_EQ(shown, (std::vector<std::string>{"81.2.69.142", "81.2.69.160"}));
    EXPECT_TRUE(
        tab->lbl_batch_filter()->text().startsWith(QStringLiteral("2 of 4 rows: map place ")))
        << tab->lbl_batch_filter()->text().toStdString();
    EXPECT_TRUE(a.lbl_status()->text().startsWith(QStringLiteral("Batch table: 2 of 4 rows")));
}

TEST_F(BatchRun, BlankInputDoesNothingAtAll) {
    App& a = open_batch_window();
    // The last text is a line separator (U+2028) and an ideographic space (U+3000): blanks outside
    // ASCII count as blank too. A list of comments, by contrast, is not blank and brings up the No
    // valid IPs dialog.
    const char* lists[] = {"", "   \n\t\n  ", "\xE2\x80\xA8\xE3\x80\x80\n"};
    for (const char* list : lists) {
        a.tab_batch()->txt_batch_in()->setPlainText(QString::fromUtf8(list));
        button("btn_batch_run")->click();
        EXPECT_FALSE(a.busy()) << list;
    }
    // Lets anything the click may have queued arrive first; otherwise the checks for no dialog and
    // no log line could pass too early.
    QApplication::processEvents();
    EXPECT_TRUE(dialogs->calls.empty());
    EXPECT_EQ(a.tab_logs()->txt_logs()->toPlainText(), QString());
    EXPECT_EQ(a.lbl_status()->text(), QStringLiteral("Ready."));
    EXPECT_EQ(a.lbl_busy()->text(), QStringLiteral("IDLE"));
}

TEST_F(BatchRun, ShowsItsStartWhileRunningAndRefusesASecondRun) {
    App& a = open_batch_window(/*hold=*/true);
    // Brackets around an IPv6 address, a port after an IPv4 one and surrounding blanks are all
    // accepted and gone from the rows checked at the end. Both are public addresses, which the run
    // has to ask about and so waits on the held server.
    a.tab_batch()->txt_batch_in()->setPlainText(
        QStringLiteral("[2600::1]\n   23.10.0.1:8080   \n# note\n"));
    button("btn_batch_run")->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return held.holding(); }, WAIT_MS));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !log_lines().empty(); }, WAIT_MS));
    // It says what it waits for: the origin AS service, asked about the unique addresses.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return a.lbl_status()->text() ==
                   QStringLiteral(
                       "Batch run (2 IPs)... 0/2 unique; asking the origin AS "
                       "service for 2 addresses");
        },
        WAIT_MS))
        << a.lbl_status()->text().toStdString();
    EXPECT_EQ(a.lbl_busy()->text(), QStringLiteral("BUSY"));
    EXPECT_EQ(log_lines(), std::vector<std::string>{"INFO: Batch run start: 2 IPs"});
    EXPECT_EQ(a.tab_batch()->txt_batch_out()->toPlainText(), QString());

    // Refused without a word, even with nothing valid in the input.
    a.tab_batch()->txt_batch_in()->setPlainText(QStringLiteral("# nothing"));
    button("btn_batch_run")->click();
    // A valid list is refused as silently as an invalid one. The check for a running batch has to
    // come before the input is judged, or the first click would have shown the No valid IPs
    // dialog.
    a.tab_batch()->txt_batch_in()->setPlainText(QStringLiteral("198.51.100.1"));
    button("btn_batch_run")->click();
    EXPECT_TRUE(dialogs->calls.empty());

    held.release();
    ASSERT_TRUE(wait_idle());
    // Both rows are there in input order without any registry data; the lists typed during the run
    // have left no trace.
    EXPECT_EQ(a.tab_batch()->batch_last_csv(),
              IP_HEADER + "2600::1,,,,,,,,,,,,0.0,LOW,\n23.10.0.1,,,,,,,,,,,,0.0,LOW,\n");
    // Between the two: what the registries could not answer (the origin service is held,
    // then gone).
    const std::vector<std::string> lines = log_lines();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines.front(), "INFO: Batch run start: 2 IPs");
    EXPECT_EQ(lines.back(), "INFO: Batch run complete.");
    EXPECT_EQ(a.lbl_status()->text(), QStringLiteral("Batch run complete."));
    EXPECT_EQ(a.lbl_busy()->text(), QStringLiteral("IDLE"));
}

TEST_F(BatchRun, OfflineRunWithoutDatabasesGivesEmptyFieldsAndOneUnknownCluster) {
    write_exit_list("192.0.2.7\n");
    App& a = open_batch_window();
    a.var_ip().set(QStringLiteral("203.0.113.5"));
    run_to_end("192.0.2.1\n2001:db8::5\n192.0.2.7\n192.0.2.1\n");

    const std::string ip_csv = IP_HEADER +
                               "192.0.2.1,,,,,,,,,,,,0.0,LOW,\n"
                               "2001:db8::5,,,,,,,,,,,,0.0,LOW,\n"
                               "192.0.2.7,,,,,,,,,,,,0.0,LOW,KNOWN_TOR_EXIT_LIST_MATCH\n"
                               "192.0.2.1,,,,,,,,,,,,0.0,LOW,\n";
    const std::string cluster_csv =
        CLUSTER_HEADER + "UNKNOWN,,4,0,0,0,,,192.0.2.1;2001:db8::5;192.0.2.7;192.0.2.1\n";
    EXPECT_EQ(a.tab_batch()->batch_last_csv(), ip_csv);
    EXPECT_EQ(a.tab_batch()->batch_last_clusters_csv(), cluster_csv);
    EXPECT_EQ(a.tab_batch()->txt_batch_out()->toPlainText().toStdString(), ip_csv);
    EXPECT_EQ(a.tab_batch()->txt_batch_clusters()->toPlainText().toStdString(), cluster_csv);
    EXPECT_EQ(a.tab_batch()->txt_batch_out()->textCursor().position(), 0);

    EXPECT_EQ(log_lines(), (std::vector<std::string>{"INFO: Batch run start: 4 IPs",
                                                     "INFO: Batch run complete."}));
    EXPECT_EQ(a.lbl_status()->text(), QStringLiteral("Batch run complete."));
    EXPECT_EQ(a.lbl_busy()->text(), QStringLiteral("IDLE"));
    // The batch stands apart from the single-address state and keeps its input.
    EXPECT_EQ(a.ent_ip()->text(), QStringLiteral("203.0.113.5"));
    EXPECT_EQ(a.context().last_results().geo, ValueTree::object());
    EXPECT_EQ(a.context().last_results().who_summary, ValueTree::object());
    EXPECT_EQ(a.context().last_results().analysis, ValueTree::object());
    EXPECT_EQ(a.tab_batch()->txt_batch_in()->toPlainText(),
              QStringLiteral("192.0.2.1\n2001:db8::5\n192.0.2.7\n192.0.2.1\n"));
    EXPECT_TRUE(steps->calls().empty());

    // A later run replaces both texts and both previews whole.
    run_to_end("198.51.100.1");
    EXPECT_EQ(a.tab_batch()->batch_last_csv(), IP_HEADER + "198.51.100.1,,,,,,,,,,,,0.0,LOW,\n");
    EXPECT_EQ(a.tab_batch()->txt_batch_clusters()->toPlainText().toStdString(),
              CLUSTER_HEADER + "UNKNOWN,,1,0,0,0,,,198.51.100.1\n");
}

TEST_F(BatchRun, CityDatabaseFillsTheGeoColumns) {
    App& a = open_batch_window();
    ASSERT_EQ(a.context().geo->set_paths(testdata("mmdb/GeoIP2-City-Test.mmdb"), "", ""),
              std::nullopt);
    run_to_end("81.2.69.160\n89.160.20.130\n192.0.2.1\n");
    EXPECT_EQ(a.tab_batch()->batch_last_csv(),
              IP_HEADER +
                  "81.2.69.160,GB,ENG,London,51.5142,-0.0931,Europe/London,,,,,,0.0,LOW,\n"
                  "89.160.20.130,SE,E,Link\xC3\xB6ping,58.4167,15.6167,Europe/Stockholm,,,,,,"
                  "0.0,LOW,\n"
                  "192.0.2.1,,,,,,,,,,,,0.0,LOW,\n");
    EXPECT_EQ(a.tab_batch()->batch_last_clusters_csv(),
              CLUSTER_HEADER + "UNKNOWN,,3,2,0,0,,,81.2.69.160;89.160.20.130;192.0.2.1\n");
    EXPECT_EQ(a.tab_batch()->txt_batch_out()->toPlainText(),
              QString::fromStdString(a.tab_batch()->batch_last_csv()));
}

// Reload on the UI thread while the worker looks addresses up: each lookup sees the whole set
// of databases, before or after a reload, and the run and the reloads all finish.
TEST_F(BatchRun, ReloadDuringARunTakesEffectBetweenAddresses) {
    // A deadline of 0 leaves the registry side no time, so that the run consists mostly of
    // database lookups, which are what the reloads compete with.
    App& a = open_batch_window(false, nullptr, std::chrono::milliseconds(0));
    const QString city = QString::fromStdString(testdata("mmdb/GeoIP2-City-Test.mmdb"));
    a.tab_db()->var_city_db().set(city);
    a.tab_db()->reload();
    std::string list;
    for (int i = 0; i < 3000; ++i) list += "81.2.69.160\n";
    a.tab_batch()->txt_batch_in()->setPlainText(QString::fromStdString(list));
    button("btn_batch_run")->click();
    auto* reload = a.tab_db()->findChild<QPushButton*>(QStringLiteral("btn_reload_dbs"));
    ASSERT_NE(reload, nullptr);
    int reloads = 0;
    // Up to 20 reloads, fewer if the run ends sooner. qWait runs the event loop between clicks, so
    // that what the worker sends to the window is handled meanwhile.
    while (a.busy() && reloads < 20) {
        reload->click();
        ++reloads;
        QTest::qWait(5);
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { return !a.busy(); }, 6 * WAIT_MS));

    const std::string line =
        "81.2.69.160,GB,ENG,London,51.5142,-0.0931,Europe/London,,,,,,0.0,LOW,\n";
    // Comparing all 3000 rows is the actual check: a lookup that met a database closed for the
    // reload would give a row with empty columns.
    std::string expected = IP_HEADER;
    for (int i = 0; i < 3000; ++i) expected += line;
    EXPECT_EQ(a.tab_batch()->batch_last_csv(), expected);
    const std::vector<std::string> lines = log_lines();
    // One log line for each click in the loop, and one for the reload that opened the database
    // before the run.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "INFO: Databases reloaded."), reloads + 1);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "INFO: Batch run complete."), 1);
}

// $XDG_CACHE_HOME set to `path` for as long as it lives, as it was before after.
class CacheHome {
  public:
    // The old value is copied at once, since the pointer from getenv may not survive setenv. The
    // optional keeps a variable that was unset apart from one set to an empty text, and the
    // destructor restores either. The change holds for the whole process, so the object is created
    // before the window and its workers.
    explicit CacheHome(const QString& path) {
        if (const char* old = std::getenv("XDG_CACHE_HOME")) _old = old;
        setenv("XDG_CACHE_HOME", path.toStdString().c_str(), 1);
    }
    ~CacheHome() {
        if (_old) {
            setenv("XDG_CACHE_HOME", _old->c_str(), 1);
        } else {
            unsetenv("XDG_CACHE_HOME");
        }
    }
    CacheHome(const CacheHome&) = delete;
    CacheHome& operator=(const CacheHome&) = delete;

  private:
    std::optional<std::string> _old;
};

// A list as long as the build length goes through the decoded view of the databases, built on
// the batch's worker and kept in the cache; a short list then takes the view from the cache.
// Both give the tree walk's CSVs, byte for byte.
TEST_F(BatchRun, ALongListGoesThroughTheDecodedViewAndGivesTheTreeWalksCsv) {
    // Sends the cache into the temporary base folder, so the run neither finds views of earlier
    // runs nor leaves any behind.
    const CacheHome cache_home(base.filePath(QStringLiteral("cache")));
    const std::vector<std::string> ips = {
        "81.2.69.160",   "89.160.20.130", "2001:218::1", "::ffff:81.2.69.160", "1.128.0.1",
        "216.160.83.56", "2a02:cf80::1",  "192.0.2.1",   "67.43.156.1",        "2001:480::1"};
    std::string list;
    for (const std::string& ip : ips) list += ip + "\n";
    // Ten addresses make a build length of 20: the list alone stays below it and the list given
    // twice just reaches it. Set before the window opens, which copies the value.
    view_build_addresses = 2 * ips.size();
    App& a = open_batch_window();
    ASSERT_EQ(a.context().geo->set_paths(testdata("mmdb/GeoIP2-City-Test.mmdb"), "",
                                         testdata("mmdb/GeoLite2-ASN-Test.mmdb")),
              std::nullopt);
    a.tab_batch()->chk_batch_registry()->click();  // offline: GeoIP and analysis only
    // One line for each database decoded.
    const auto decoded_lines = [&] {
        const std::vector<std::string> lines = log_lines();
        return std::count_if(lines.begin(), lines.end(), [](const std::string& line) {
            return line ==
                       "INFO: Decoded the City database for a long list (kept in the cache "
                       "for the next runs)." ||
                   line ==
                       "INFO: Decoded the ASN database for a long list (kept in the cache "
                       "for the next runs).";
        });
    };
    const QDir views(base.filePath(QStringLiteral("cache/tarvelin")));

    // A short list and no view in the cache: the tree walk.
    run_to_end(list);
    // The reference for the two later runs. That no view folder exists afterwards shows that a
    // list below the length does not build one.
    const std::string walked = a.tab_batch()->batch_last_csv();
    const std::string walked_clusters = a.tab_batch()->batch_last_clusters_csv();
    ASSERT_EQ(split_lines(walked).size(), ips.size() + 1);
    EXPECT_NE(walked.find("81.2.69.160,GB,ENG,London,"), std::string::npos);
    EXPECT_EQ(decoded_lines(), 0);
    EXPECT_FALSE(views.exists());

    // The list twice reaches the build length: the views are built, then every row read
    // through them.
    run_to_end(list + list);
    // The log is not cleared between the runs, so the count goes from 0 to 2, one line each for
    // the City and the ASN database, and has to stay at 2 in the last run.
    EXPECT_EQ(decoded_lines(), 2);
    EXPECT_EQ(views.entryList({QStringLiteral("*.view")}, QDir::Files).size(), 2);
    // Twenty rows under one heading: the walked text followed by itself without its heading.
    EXPECT_EQ(a.tab_batch()->batch_last_csv(), walked + walked.substr(IP_HEADER.size()));
    EXPECT_EQ(a.lbl_status()->text(), QStringLiteral("Batch run complete."));

    // The short list again: the cached views serve it, nothing is built.
    run_to_end(list);
    EXPECT_EQ(decoded_lines(), 2);
    EXPECT_EQ(a.tab_batch()->batch_last_csv(), walked);
    EXPECT_EQ(a.tab_batch()->batch_last_clusters_csv(), walked_clusters);
}

TEST(BatchViewProgress, TellsTheEntriesDecodedOfAllOfThem) {
    EXPECT_EQ(view_build_progress_text(120000, 540000),
              "Decoding the databases for a long list: 120000 of 540000");
}

TEST_F(BatchRun, LongListPreviewShowsTheFirst250000Characters) {
    // RDAP gives up at once (no time left), so a long list runs quickly.
    App& a = open_batch_window(false, nullptr, std::chrono::milliseconds(0));
    ASSERT_EQ(a.context().geo->set_paths(testdata("mmdb/GeoIP2-City-Test.mmdb"), "",
                                         testdata("mmdb/GeoLite2-ASN-Test.mmdb")),
              std::nullopt);
    // A two-byte character in the first line parts bytes from characters; the lines after it
    // are long (a long address and AS organisation), so that few lookups fill the preview.
    std::string list = "89.160.20.130\n";
    // With 2401 addresses the rows must average more than 104 characters to pass the 250000 that
    // the preview shows; the check of the code point count below makes sure that they did.
    for (int i = 0; i < 2400; ++i) list += "2001:455f:ffff:ffff:ffff:ffff:ffff:fffe\n";
    a.tab_batch()->txt_batch_in()->setPlainText(QString::fromStdString(list));
    button("btn_batch_run")->click();
    // Six times the usual limit, 120 seconds, for the long list; wait_filled then waits for the
    // preview, which is filled over several turns of the event loop.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !a.busy(); }, 6 * WAIT_MS));
    ASSERT_TRUE(wait_filled(a));

    const std::string& csv = a.tab_batch()->batch_last_csv();
    // The heading, the first address and the 2400 repeats each end with a line end: 1 + 1 + 2400 =
    // 2402.
    EXPECT_EQ(std::count(csv.begin(), csv.end(), '\n'), 2402);
    ASSERT_GT(count_code_points(csv), 250000u);
    const QString preview = a.tab_batch()->txt_batch_out()->toPlainText();
    // The limit counts characters: cutting after 250000 bytes would give fewer, because the ö of
    // Linköping takes two bytes in UTF-8 and one unit in a QString.
    EXPECT_EQ(preview.size(), 250000);
    EXPECT_EQ(preview, QString::fromStdString(csv).left(250000));
    // The cut falls within a line, which shows that the preview is not rounded to whole lines.
    EXPECT_FALSE(preview.endsWith(QLatin1Char('\n')));
    EXPECT_EQ(a.tab_batch()->txt_batch_out()->verticalScrollBar()->value(), 0);
    EXPECT_EQ(a.tab_batch()->txt_batch_clusters()->toPlainText(),
              QString::fromStdString(a.tab_batch()->batch_last_clusters_csv()));

    // The export holds the whole text.
    dialogs->file_answers.push_back(base.filePath(QStringLiteral("long")));
    button("btn_batch_export_ips")->click();
    EXPECT_EQ(read_file(base.filePath(QStringLiteral("long.csv"))), csv);
}

TEST_F(BatchRun, LoadAndClearDuringARunLeaveTheRunItsOwnList) {
    App& a = open_batch_window(/*hold=*/true);
    const QString list = write_file(QStringLiteral("other.txt"), "198.51.100.9\n");
    a.tab_batch()->txt_batch_in()->setPlainText(QStringLiteral("23.10.0.1\n23.10.0.2\n"));
    button("btn_batch_run")->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return held.holding(); }, WAIT_MS));

    dialogs->file_answers.push_back(list);
    // Loading during a run is allowed and touches the input area only: the worker goes on with the
    // two addresses it was given.
    button("btn_batch_load")->click();
    EXPECT_EQ(a.tab_batch()->txt_batch_in()->toPlainText(), QStringLiteral("198.51.100.9\n"));
    // Nothing kept yet: the running batch replaces the texts only when it ends.
    button("btn_batch_export_ips")->click();
    ASSERT_EQ(dialogs->calls.size(), 2u);
    EXPECT_EQ(dialogs->calls[1].title, QStringLiteral("Nothing to export"));
    button("btn_batch_clear")->click();
    EXPECT_EQ(a.tab_batch()->txt_batch_in()->toPlainText(), QString());

    held.release();
    ASSERT_TRUE(wait_idle());
    // Neither the loaded address nor the cleared area has changed what ran. The input also stays
    // empty after the end: the run does not write its list back.
    EXPECT_EQ(a.tab_batch()->batch_last_csv(),
              IP_HEADER + "23.10.0.1,,,,,,,,,,,,0.0,LOW,\n23.10.0.2,,,,,,,,,,,,0.0,LOW,\n");
    EXPECT_EQ(a.tab_batch()->txt_batch_in()->toPlainText(), QString());
}

TEST_F(BatchRun, LoadedListWithCrLfAndAByteOrderMarkRunsAsLoaded) {
    App& a = open_batch_window();
    // All in one file: a byte-order mark before the first address, CRLF line ends, a byte that is
    // not UTF-8 inside a comment and a lone CR at the end.
    const QString list = write_file(QStringLiteral("list.txt"),
                                    "\xEF\xBB\xBF"
                                    "192.0.2.1\r\n198.51.100.7\r\n# caf\xE9\r\n203.0.113.9\r");
    dialogs->file_answers.push_back(list);
    button("btn_batch_load")->click();
    button("btn_batch_run")->click();
    ASSERT_TRUE(wait_idle());
    // The mark stays in the input area as loaded; the first address still counts.
    EXPECT_TRUE(a.tab_batch()->txt_batch_in()->toPlainText().startsWith(QChar(0xFEFF)));
    EXPECT_EQ(a.tab_batch()->batch_last_csv(), IP_HEADER +
                                                   "192.0.2.1,,,,,,,,,,,,0.0,LOW,\n"
                                                   "198.51.100.7,,,,,,,,,,,,0.0,LOW,\n"
                                                   "203.0.113.9,,,,,,,,,,,,0.0,LOW,\n");
    const std::vector<std::string> lines = log_lines();
    // Loaded, start, complete: a fourth line would be a warning about skipped lines, which neither
    // the mark nor the stray byte may cause.
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[1], "INFO: Batch run start: 3 IPs");
}

TEST_F(BatchTab, LoadReplacesTheInputWithTheDecodedText) {
    struct Case {
        const char* name;
        std::string bytes;
        QString expected;
    };
    // CRLF and lone CR become a plain LF; the byte-order mark stays as U+FEFF, and a Latin-1 byte
    // that is not UTF-8 becomes U+FFFD. An empty file is a valid list that empties the area.
    const std::vector<Case> cases = {
        {"lf.txt", "192.0.2.1\n198.51.100.7\n", QStringLiteral("192.0.2.1\n198.51.100.7\n")},
        {"crlf.txt", "192.0.2.1\r\n198.51.100.7\r\n", QStringLiteral("192.0.2.1\n198.51.100.7\n")},
        {"cr.txt", "192.0.2.1\r198.51.100.7", QStringLiteral("192.0.2.1\n198.51.100.7")},
        {"bom.txt",
         "\xEF\xBB\xBF"
         "192.0.2.1\n",
         QStringLiteral("\uFEFF192.0.2.1\n")},
        {"latin1.txt", "# caf\xE9 office\n192.0.2.1\n",
         QStringLiteral("# caf\uFFFD office\n192.0.2.1\n")},
        {"empty.txt", "", QString()},
    };
    App& a = open_batch_window();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Old text in the area makes a load that appends, or that changes nothing, visible. The
        // log and the calls are cleared as well, so each case is checked by itself.
        a.tab_batch()->txt_batch_in()->setPlainText(QStringLiteral("old text\n10.0.0.1\n"));
        a.tab_logs()->txt_logs()->clear();
        dialogs->calls.clear();
        const QString path = write_file(QString::fromLatin1(c.name), c.bytes);
        dialogs->file_answers.push_back(path);
        button("btn_batch_load")->click();
        ASSERT_EQ(dialogs->calls.size(), 1u);
        EXPECT_EQ(dialogs->calls[0].kind, DialogCall::Kind::OpenFile);
        EXPECT_EQ(dialogs->calls[0].title, QStringLiteral("Load IP list (one per line)"));
        EXPECT_EQ(dialogs->calls[0].filters,
                  (std::vector<FileFilter>{{QStringLiteral("Text"), QStringLiteral("*.txt")},
                                           {QStringLiteral("All"), QStringLiteral("*.*")}}));
        EXPECT_EQ(a.tab_batch()->txt_batch_in()->toPlainText(), c.expected);
        EXPECT_EQ(log_lines(),
                  std::vector<std::string>{"INFO: Loaded IP list: " + path.toStdString()});
    }
}

// A list of about 900 000 characters, many pieces of the input area's feed: `first` and `last`
// around comment lines, one of them longer than a piece and than a line the area shows.
std::string long_list(const std::string& first, const std::string& last) {
    // Each comment line takes 57 bytes and the digits of its number, 608890 for all 10000; the
    // long line after number 5000 adds 300002 with its line end, which gives about 909000 in all.
    std::string list = first;
    for (int i = 0; i < 10000; ++i) {
        list += "# comment line " + std::to_string(i) + " " + std::string(40, '.') + "\n";
        if (i == 5000) list += "#" + std::string(300000, 'x') + "\n";
    }
    return list + last;
}

// `list` as the input area shows it: its line of 300 001 bytes cut.
QString shown_list(std::string list) {
    // The kept part is the # and SHOWN_LINE_LIMIT - 1 further bytes, 16384 together as the notice
    // says. The text has to contain the long line: find would otherwise give npos, and replace
    // throws for that.
    const std::string long_line = "#" + std::string(300000, 'x') + "\n";
    const std::string cut = "#" + std::string(SHOWN_LINE_LIMIT - 1, 'x') +
                            " [line of 300001 bytes: the first 16384 are shown]\n";
    list.replace(list.find(long_line), long_line.size(), cut);
    return QString::fromStdString(list);
}

TEST_F(BatchTab, LongListLoadsInWholeLinesBetweenEventsReadOnlyUntilItIsComplete) {
    App& a = open_batch_window();
    // A two-byte character and a byte-order mark: the text loaded is the decoded one.
    const std::string bytes =
        "\xEF\xBB\xBF" + long_list("# caf\xE9\r\n192.0.2.1\r\n", "198.51.100.7");
    // Built from two pieces because the mark, the stray byte and the CRLF of the first two lines
    // change in decoding, while the rest only has its long line cut.
    const QString expected = QStringLiteral("\uFEFF# caf\uFFFD\n192.0.2.1\n") +
                             shown_list(long_list("", "198.51.100.7"));
    a.tab_batch()->txt_batch_in()->setPlainText(QStringLiteral("old text"));
    dialogs->file_answers.push_back(write_file(QStringLiteral("long.txt"), bytes));
    button("btn_batch_load")->click();

    // Right after the click: the head of the list in whole lines, nothing logged yet.
    const QString head = a.tab_batch()->txt_batch_in()->toPlainText();
    // Loading has begun with a first piece but is not done. The head stops at a line end, so a
    // reader of the area at this moment sees no half address.
    EXPECT_GT(head.size(), 0);
    EXPECT_LT(head.size(), expected.size());
    EXPECT_TRUE(expected.startsWith(head));
    EXPECT_TRUE(head.endsWith(QLatin1Char('\n')));
    EXPECT_TRUE(a.tab_batch()->txt_batch_in()->isReadOnly());
    EXPECT_TRUE(log_lines().empty());

    ASSERT_TRUE(QTest::qWaitFor([&] { return !a.tab_batch()->loading(); }, WAIT_MS));
    EXPECT_EQ(a.tab_batch()->txt_batch_in()->toPlainText(), expected);
    EXPECT_FALSE(a.tab_batch()->txt_batch_in()->isReadOnly());
    // Undo works again after the load, yet has nothing to take back: the load is not a step that
    // could be undone to the old text.
    EXPECT_TRUE(a.tab_batch()->txt_batch_in()->document()->isUndoRedoEnabled());
    EXPECT_FALSE(a.tab_batch()->txt_batch_in()->document()->isUndoAvailable());
    EXPECT_EQ(log_lines(),
              std::vector<std::string>{"INFO: Loaded IP list: " +
                                       base.filePath(QStringLiteral("long.txt")).toStdString()});
}

TEST_F(BatchRun, RunBatchDuringALoadRunsTheWholeList) {
    App& a = open_batch_window();
    dialogs->file_answers.push_back(write_file(
        QStringLiteral("long.txt"), long_list("192.0.2.1\n", "198.51.100.7\n203.0.113.9")));
    button("btn_batch_load")->click();
    // Makes sure that Run is pressed while the load is still going on, the case this test is
    // about.
    ASSERT_TRUE(a.tab_batch()->loading());
    button("btn_batch_run")->click();
    ASSERT_TRUE(wait_idle());
    // The last two addresses stand at the very end of the file, which the area had not yet taken
    // in at the click, so the run must have used the whole list and not the part shown.
    EXPECT_EQ(a.tab_batch()->batch_last_csv(), IP_HEADER +
                                                   "192.0.2.1,,,,,,,,,,,,0.0,LOW,\n"
                                                   "198.51.100.7,,,,,,,,,,,,0.0,LOW,\n"
                                                   "203.0.113.9,,,,,,,,,,,,0.0,LOW,\n");
    ASSERT_TRUE(QTest::qWaitFor([&] { return !a.tab_batch()->loading(); }, WAIT_MS));
    EXPECT_TRUE(
        a.tab_batch()->txt_batch_in()->toPlainText().endsWith(QStringLiteral("\n203.0.113.9")));
}

TEST_F(BatchTab, ClearOrAnotherLoadStopsALoadUnderWay) {
    App& a = open_batch_window();
    const QString first =
        write_file(QStringLiteral("first.txt"), long_list("192.0.2.1\n", "192.0.2.2"));
    const std::string second_list = long_list("198.51.100.1\n", "198.51.100.2");
    const QString second = write_file(QStringLiteral("second.txt"), second_list);

    dialogs->file_answers.push_back(first);
    button("btn_batch_load")->click();
    ASSERT_TRUE(a.tab_batch()->loading());
    // Clear ends the load at once, with no turn of the event loop: the area is empty and can be
    // edited again.
    button("btn_batch_clear")->click();
    EXPECT_FALSE(a.tab_batch()->loading());
    EXPECT_EQ(a.tab_batch()->txt_batch_in()->toPlainText(), QString());
    EXPECT_FALSE(a.tab_batch()->txt_batch_in()->isReadOnly());

    // A load cancelled in its dialog leaves the load under way alone; a new list replaces it.
    dialogs->file_answers.push_back(first);
    button("btn_batch_load")->click();
    button("btn_batch_load")->click();
    ASSERT_TRUE(a.tab_batch()->loading());
    dialogs->file_answers.push_back(second);
    button("btn_batch_load")->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !a.tab_batch()->loading(); }, WAIT_MS));
    EXPECT_EQ(a.tab_batch()->txt_batch_in()->toPlainText(), shown_list(second_list));
    // Only the load that ran to its end is logged; neither of the two given up left a line.
    EXPECT_EQ(log_lines(),
              std::vector<std::string>{"INFO: Loaded IP list: " + second.toStdString()});
}

TEST_F(BatchTab, ClosingTheWindowDuringALoadStopsIt) {
    App& a = open_batch_window();
    dialogs->file_answers.push_back(
        write_file(QStringLiteral("long.txt"), long_list("192.0.2.1\n", "192.0.2.2")));
    button("btn_batch_load")->click();
    ASSERT_TRUE(a.tab_batch()->loading());
    // A QPointer turns null when its object is destroyed, which shows whether the feed below the
    // input area went down with the window.
    QPointer<QObject> loader =
        a.tab_batch()->txt_batch_in()->findChild<QObject*>(QStringLiteral("txt_batch_in_feed"));
    ASSERT_FALSE(loader.isNull());
    // Closes the window here so that the checks can follow; TearDown then calls close_window again
    // and finds nothing left to close.
    close_window();
    EXPECT_TRUE(loader.isNull());
    // A loader that outlived its window would append to a deleted text area here.
    QCoreApplication::processEvents();
}

TEST_F(BatchRun, ALoadedListRunsAsInTheFileWhileItsLongLineShowsCutUntilTheAreaIsEdited) {
    App& a = open_batch_window();
    // An address padded with 100 000 spaces is valid once trimmed; cut for showing, it is not.
    const std::string padded = "198.51.100.7" + std::string(100000, ' ');
    dialogs->file_answers.push_back(
        write_file(QStringLiteral("padded.txt"),
                   "192.0.2.1\n" + padded + "\n# \xFF no address\n203.0.113.9\n"));
    button("btn_batch_load")->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !a.tab_batch()->loading(); }, WAIT_MS));
    // 12 bytes of address and 100000 spaces make the 100012 of the notice. The part shown is the
    // address and 16384 - 12 = 16372 spaces.
    const QString cut_line =
        QStringLiteral("198.51.100.7") +
        QString(static_cast<qsizetype>(SHOWN_LINE_LIMIT) - 12, QLatin1Char(' ')) +
        QStringLiteral(" [line of 100012 bytes: the first 16384 are shown]");
    EXPECT_EQ(a.tab_batch()->txt_batch_in()->toPlainText(),
              QStringLiteral("192.0.2.1\n") + cut_line +
                  QStringLiteral("\n# \uFFFD no address\n203.0.113.9\n"));

    button("btn_batch_run")->click();
    ASSERT_TRUE(wait_idle());
    // The middle address is here because the run used the text of the file; the notice behind the
    // cut line would have made it unreadable as an address.
    EXPECT_EQ(a.tab_batch()->batch_last_csv(), IP_HEADER +
                                                   "192.0.2.1,,,,,,,,,,,,0.0,LOW,\n"
                                                   "198.51.100.7,,,,,,,,,,,,0.0,LOW,\n"
                                                   "203.0.113.9,,,,,,,,,,,,0.0,LOW,\n");

    // Typing makes the area's text the list: the cut line is no address.
    QTextCursor end(a.tab_batch()->txt_batch_in()->document());
    end.movePosition(QTextCursor::End);
    a.tab_batch()->txt_batch_in()->setTextCursor(end);
    a.tab_batch()->txt_batch_in()->insertPlainText(QStringLiteral("192.0.2.200\n"));
    button("btn_batch_run")->click();
    ASSERT_TRUE(wait_idle());
    EXPECT_EQ(a.tab_batch()->batch_last_csv(), IP_HEADER +
                                                   "192.0.2.1,,,,,,,,,,,,0.0,LOW,\n"
                                                   "203.0.113.9,,,,,,,,,,,,0.0,LOW,\n"
                                                   "192.0.2.200,,,,,,,,,,,,0.0,LOW,\n");
}

TEST_F(BatchRun, AListOfMoreThanAMegabyteIsReadOnItsOwnThreadAndRunPressedMeanwhileRunsIt) {
    App& a = open_batch_window();
    // 2u << 20 is 2097152, twice the 1 MiB that parts small lists from large ones. With the
    // leading # the line has 2097153 bytes, the number in the notice below.
    const std::string big_comment = "#" + std::string(2u << 20, 'x') + "\n";
    const QString path =
        write_file(QStringLiteral("big.txt"), "192.0.2.1\n" + big_comment + "203.0.113.9\n");
    a.tab_batch()->txt_batch_in()->setPlainText(QStringLiteral("192.0.2.99\n"));
    dialogs->file_answers.push_back(path);
    button("btn_batch_load")->click();
    // Read on its own thread: nothing has changed before the event loop runs.
    EXPECT_TRUE(a.tab_batch()->loading());
    EXPECT_EQ(a.tab_batch()->txt_batch_in()->toPlainText(), QStringLiteral("192.0.2.99\n"));
    button("btn_batch_run")->click();
    EXPECT_FALSE(a.busy());

    // The run starts once the list is read.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !a.tab_batch()->batch_last_csv().empty(); }, WAIT_MS));
    // The wait for a CSV above has to come first: the window stays idle until the list is read,
    // and wait_idle alone could return before the run has begun.
    ASSERT_TRUE(wait_idle());
    EXPECT_FALSE(a.tab_batch()->loading());
    EXPECT_EQ(a.tab_batch()->batch_last_csv(), IP_HEADER +
                                                   "192.0.2.1,,,,,,,,,,,,0.0,LOW,\n"
                                                   "203.0.113.9,,,,,,,,,,,,0.0,LOW,\n");
    EXPECT_EQ(a.tab_batch()->txt_batch_in()->toPlainText(),
              QStringLiteral("192.0.2.1\n#") +
                  QString(static_cast<qsizetype>(SHOWN_LINE_LIMIT) - 1, QLatin1Char('x')) +
                  QStringLiteral(" [line of 2097153 bytes: the first 16384 are shown]\n"
                                 "203.0.113.9\n"));
    const std::vector<std::string> log = log_lines();
    EXPECT_NE(std::find(log.begin(), log.end(), "INFO: Loaded IP list: " + path.toStdString()),
              log.end());
}

TEST_F(BatchTab, ClearOrAnotherLoadDropsAListStillBeingRead) {
    App& a = open_batch_window();
    // Both files are over 1 MiB, so each is still being read when the next click comes. Their
    // first addresses and their filling letters tell them apart.
    const QString first =
        write_file(QStringLiteral("first.txt"), "192.0.2.1\n#" + std::string(2u << 20, 'a'));
    const QString second =
        write_file(QStringLiteral("second.txt"), "192.0.2.2\n#" + std::string(2u << 20, 'b'));

    dialogs->file_answers.push_back(first);
    button("btn_batch_load")->click();
    button("btn_batch_clear")->click();
    // Clear forgets the pending load at once, even though its thread may still be reading.
    EXPECT_FALSE(a.tab_batch()->loading());
    dialogs->file_answers.push_back(first);
    button("btn_batch_load")->click();
    dialogs->file_answers.push_back(second);
    button("btn_batch_load")->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !a.tab_batch()->loading(); }, WAIT_MS));
    // Until no reading thread and no handed-over list holds the window's poster any more.
    ASSERT_TRUE(QTest::qWaitFor([&] { return a.poster().use_count() <= 2; }, WAIT_MS));
    // Delivers what is still queued: a dropped list that was handed over all the same would reach
    // the area here, before it is checked.
    QCoreApplication::processEvents();
    EXPECT_TRUE(
        a.tab_batch()->txt_batch_in()->toPlainText().startsWith(QStringLiteral("192.0.2.2\n#bbb")));
    EXPECT_EQ(log_lines(),
              std::vector<std::string>{"INFO: Loaded IP list: " + second.toStdString()});
}

TEST_F(BatchTab, PreviewShowsALongLineCutWhileTheExportKeepsEveryByte) {
    App& a = open_batch_window();
    // The long line has 10 bytes of address and comma and 40000 letters, 40010 together, of which
    // 16384 are shown: the 10 and 16374 letters. The last line ends in a byte that is not UTF-8.
    const std::string csv =
        "ip,notes\n192.0.2.1," + std::string(40000, 'n') + "\n192.0.2.2,caf\xE9\n";
    // Handed over as a run hands its result to the tab.
    a.context().task_views().batch.post([csv](BatchView& tab) { tab.show_ip_result(csv, csv); });
    ASSERT_TRUE(QTest::qWaitFor([&] { return a.tab_batch()->batch_last_csv() == csv; }, WAIT_MS));
    ASSERT_TRUE(wait_filled(a));
    EXPECT_EQ(a.tab_batch()->txt_batch_out()->toPlainText(),
              QStringLiteral("ip,notes\n192.0.2.1,") +
                  QString(static_cast<qsizetype>(SHOWN_LINE_LIMIT) - 10, QLatin1Char('n')) +
                  QStringLiteral(" [line of 40010 bytes: the first 16384 are shown]\n"
                                 "192.0.2.2,caf\uFFFD\n"));

    dialogs->file_answers.push_back(base.filePath(QStringLiteral("notes")));
    button("btn_batch_export_ips")->click();
    // The file has the raw byte E9 where the preview shows U+FFFD, so the export comes from the
    // kept text and not from the area. Comparing inside EXPECT_TRUE keeps a failure from printing
    // the 40000 letters.
    EXPECT_TRUE(read_file(base.filePath(QStringLiteral("notes.csv"))) == csv);
}

// A binary file chosen as the list is refused in the command line's words and the input kept;
// a UTF-16 list loads as text.
TEST_F(BatchTab, LoadRefusesABinaryFileAndReadsUtf16) {
    App& a = open_batch_window();
    a.tab_batch()->txt_batch_in()->setPlainText(QStringLiteral("10.0.0.1\n"));
    // The literal is split because E is a hex digit and would otherwise become part of the escape.
    // The NUL bytes are appended from a counted string, as a plain literal would be read only up
    // to its first NUL.
    std::string binary =
        "\x7f"
        "ELF";
    binary += std::string(3, '\0');
    const QString exe = write_file(QStringLiteral("tool.bin"), binary);
    dialogs->file_answers.push_back(exe);
    button("btn_batch_load")->click();
    ASSERT_EQ(dialogs->calls.size(), 2u);
    EXPECT_EQ(dialogs->calls[1].kind, DialogCall::Kind::Error);
    EXPECT_EQ(dialogs->calls[1].title, QStringLiteral("Load failed"));
    EXPECT_EQ(dialogs->calls[1].text.toStdString(),
              exe.toStdString() +
                  " looks binary (a NUL byte in its first 64 KiB): give a text list, one address "
                  "per line");
    EXPECT_EQ(a.tab_batch()->txt_batch_in()->toPlainText(), QStringLiteral("10.0.0.1\n"));

    std::string utf16 = "\xFF\xFE";
    // Little-endian UTF-16: after the mark FF FE, each ASCII character is followed by a zero byte.
    // The file is full of NUL bytes too, yet has to be taken as text.
    for (const char c : std::string("192.0.2.1\n")) utf16 += std::string{c, '\0'};
    dialogs->file_answers.push_back(write_file(QStringLiteral("u16.txt"), utf16));
    button("btn_batch_load")->click();
    EXPECT_TRUE(QTest::qWaitFor([&] { return !a.tab_batch()->loading(); }, WAIT_MS));
    EXPECT_EQ(a.tab_batch()->txt_batch_in()->toPlainText(), QStringLiteral("\uFEFF192.0.2.1\n"));
}

TEST_F(BatchTab, LoadCancelledOrFailedKeepsTheInput) {
    App& a = open_batch_window();
    a.tab_batch()->txt_batch_in()->setPlainText(QStringLiteral("192.0.2.1"));
    button("btn_batch_load")->click();  // no answer: cancelled
    ASSERT_EQ(dialogs->calls.size(), 1u);

    const QString missing = base.filePath(QStringLiteral("nowhere/list.txt"));
    // The base folder exists but is no readable list, and the other path does not exist. For both,
    // the message has to begin with the path.
    for (const QString& path : {base.path(), missing}) {
        SCOPED_TRACE(path.toStdString());
        dialogs->calls.clear();
        dialogs->file_answers.push_back(path);
        button("btn_batch_load")->click();
        ASSERT_EQ(dialogs->calls.size(), 2u);
        EXPECT_EQ(dialogs->calls[1].kind, DialogCall::Kind::Error);
        EXPECT_EQ(dialogs->calls[1].title, QStringLiteral("Load failed"));
        EXPECT_TRUE(dialogs->calls[1].text.startsWith(path))
            << dialogs->calls[1].text.toStdString();
    }
    EXPECT_EQ(a.tab_batch()->txt_batch_in()->toPlainText(), QStringLiteral("192.0.2.1"));
    EXPECT_EQ(a.tab_logs()->txt_logs()->toPlainText(), QString());
}

TEST_F(BatchTab, ClearEmptiesOnlyTheInput) {
    App& a = open_batch_window();
    run_to_end("192.0.2.1");
    const std::string csv = a.tab_batch()->batch_last_csv();
    const QString preview = a.tab_batch()->txt_batch_out()->toPlainText();
    a.tab_batch()->txt_batch_in()->setPlainText(QStringLiteral("192.0.2.1\n192.0.2.2"));
    button("btn_batch_clear")->click();
    EXPECT_EQ(a.tab_batch()->txt_batch_in()->toPlainText(), QString());
    EXPECT_EQ(a.tab_batch()->batch_last_csv(), csv);
    EXPECT_EQ(a.tab_batch()->txt_batch_out()->toPlainText(), preview);
    EXPECT_FALSE(a.tab_batch()->batch_last_clusters_csv().empty());
}

TEST_F(BatchTab, ExportBeforeAnyRunSaysNothingToExport) {
    open_batch_window();
    button("btn_batch_export_ips")->click();
    button("btn_batch_export_clusters")->click();
    ASSERT_EQ(dialogs->calls.size(), 2u);
    for (const DialogCall& call : dialogs->calls) {
        EXPECT_EQ(call.kind, DialogCall::Kind::Info);
        EXPECT_EQ(call.title, QStringLiteral("Nothing to export"));
        EXPECT_EQ(call.text, QStringLiteral("Run batch first."));
    }
}

TEST_F(BatchTab, ExportsWriteTheKeptTextsUnderTheSuffixedNames) {
    App& a = open_batch_window();
    run_to_end("192.0.2.1\n198.51.100.7\n");
    // An edited preview changes nothing that is saved.
    a.tab_batch()->txt_batch_out()->setPlainText(QStringLiteral("edited"));
    a.tab_logs()->txt_logs()->clear();
    dialogs->calls.clear();

    const QString hosts = base.filePath(QStringLiteral("hosts"));
    const QString ip_path = hosts + QStringLiteral(".csv");
    const QString clusters_path = hosts + QStringLiteral("_clusters.csv");
    // Two answers for three clicks: the third dialog finds the queue empty and counts as
    // cancelled. The same name is given twice and becomes two files, hosts.csv and
    // hosts_clusters.csv, since each export adds its own suffix.
    dialogs->file_answers = {hosts, hosts};
    button("btn_batch_export_ips")->click();
    button("btn_batch_export_clusters")->click();
    button("btn_batch_export_clusters")->click();  // cancelled: nothing

    EXPECT_EQ(read_file(ip_path), a.tab_batch()->batch_last_csv());
    EXPECT_EQ(read_file(clusters_path), a.tab_batch()->batch_last_clusters_csv());
    EXPECT_EQ(read_file(clusters_path),
              a.tab_batch()->txt_batch_clusters()->toPlainText().toStdString());
    EXPECT_EQ(read_file(clusters_path),
              CLUSTER_HEADER + "UNKNOWN,,2,0,0,0,,,192.0.2.1;198.51.100.7\n");

    // Save, Saved, Save, Saved and the cancelled Save. In the loop, export i has its dialog at 2 *
    // i and its notice right after it.
    ASSERT_EQ(dialogs->calls.size(), 5u);
    const std::vector<FileFilter> csv_filters = {
        {QStringLiteral("CSV"), QStringLiteral("*.csv")},
        {QStringLiteral("All Files"), QStringLiteral("*.*")}};
    const QString suffixes[] = {QStringLiteral(".csv"), QStringLiteral("_clusters.csv"),
                                QStringLiteral("_clusters.csv")};
    const QString paths[] = {ip_path, clusters_path};
    for (int i = 0; i < 2; ++i) {
        const DialogCall& save = dialogs->calls[2 * i];
        EXPECT_EQ(save.kind, DialogCall::Kind::SaveFile);
        EXPECT_EQ(save.title, QStringLiteral("Save file"));
        EXPECT_EQ(save.default_suffix, suffixes[i]);
        EXPECT_EQ(save.filters, csv_filters);
        const DialogCall& saved = dialogs->calls[2 * i + 1];
        EXPECT_EQ(saved.kind, DialogCall::Kind::Info);
        EXPECT_EQ(saved.title, QStringLiteral("Saved"));
        EXPECT_EQ(saved.text, QStringLiteral("Saved: ") + paths[i]);
    }
    EXPECT_EQ(dialogs->calls[4].kind, DialogCall::Kind::SaveFile);
    EXPECT_EQ(dialogs->calls[4].default_suffix, suffixes[2]);
    EXPECT_EQ(log_lines(),
              (std::vector<std::string>{"INFO: Saved: " + ip_path.toStdString(),
                                        "INFO: Saved: " + clusters_path.toStdString()}));
}

TEST_F(BatchTab, SaveIntoAMissingFolderFailsAndKeepsTheTextsForAnotherTry) {
    App& a = open_batch_window();
    run_to_end("192.0.2.1");
    const std::string csv = a.tab_batch()->batch_last_csv();
    a.tab_logs()->txt_logs()->clear();
    dialogs->calls.clear();

    const QString missing = base.filePath(QStringLiteral("no/such/folder/hosts"));
    dialogs->file_answers.push_back(missing);
    button("btn_batch_export_ips")->click();
    ASSERT_EQ(dialogs->calls.size(), 2u);
    EXPECT_EQ(dialogs->calls[1].kind, DialogCall::Kind::Error);
    EXPECT_EQ(dialogs->calls[1].title, QStringLiteral("Save failed"));
    EXPECT_TRUE(dialogs->calls[1].text.contains(QStringLiteral("No such file or directory")))
        << dialogs->calls[1].text.toStdString();
    EXPECT_FALSE(QFile::exists(missing + QStringLiteral(".csv")));
    EXPECT_EQ(a.tab_logs()->txt_logs()->toPlainText(), QString());
    // The kept text is unchanged, so the second try below needs no new run. Its name already ends
    // in .csv, and the suffix is not added again.
    EXPECT_EQ(a.tab_batch()->batch_last_csv(), csv);

    const QString good = base.filePath(QStringLiteral("hosts.csv"));
    dialogs->file_answers.push_back(good);
    button("btn_batch_export_ips")->click();
    EXPECT_EQ(read_file(good), csv);
}

// An export over the loaded list, into a folder that does not exist or onto a folder is
// refused before anything is written, in the command line's words, and the status line says so.
TEST_F(BatchTab, ExportsThatCannotBeWrittenAreRefusedInTheCommandLinesWords) {
    App& a = open_batch_window();
    const QString list = write_file(QStringLiteral("hosts.txt"), "192.0.2.1\n");
    dialogs->file_answers.push_back(list);
    // Loading the list through the window, rather than setting the text, is what makes hosts.txt
    // the input list that the first case tries to overwrite.
    button("btn_batch_load")->click();
    ASSERT_TRUE(wait_idle());
    button("btn_batch_run")->click();
    ASSERT_TRUE(wait_idle());
    ASSERT_FALSE(a.tab_batch()->batch_last_csv().empty());
    const std::string dir = base.path().toStdString();
    // A folder whose name ends in .csv, so that the answer is taken as it stands and meets a
    // folder where the file should go.
    ASSERT_TRUE(QDir(base.path()).mkpath(QStringLiteral("afolder.csv")));
    // The answer hosts.txt has to keep its own extension, or the export would go to another file
    // and miss the list.
    const struct {
        QString answer;
        std::string text;
    } cases[] = {
        {list, dir + "/hosts.txt is the input list; nothing was written"},
        {base.filePath(QStringLiteral("nodir/x.csv")),
         "cannot write " + dir + "/nodir/x.csv: the folder " + dir +
             "/nodir does not exist (No such file or directory)"},
        {base.filePath(QStringLiteral("afolder.csv")),
         "cannot write " + dir + "/afolder.csv: Is a directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        dialogs->calls.clear();
        dialogs->file_answers.push_back(c.answer);
        button("btn_batch_export_ips")->click();
        ASSERT_EQ(dialogs->calls.size(), 2u);
        EXPECT_EQ(dialogs->calls[1].kind, DialogCall::Kind::Error);
        EXPECT_EQ(dialogs->calls[1].title, QStringLiteral("Save failed"));
        EXPECT_EQ(dialogs->calls[1].text.toStdString(), c.text);
        EXPECT_EQ(a.lbl_status()->text().toStdString(), "Save failed: " + c.text);
    }
    EXPECT_EQ(read_file(list), "192.0.2.1\n");
}

TEST_F(BatchTab, ExportSavesTheTextAsItWasWhenClicked) {
    auto waiting = std::make_shared<WaitingSaveDialogs>();
    App& a = open_batch_window(false, waiting);
    run_to_end("192.0.2.1");
    const std::string first = a.tab_batch()->batch_last_csv();

    // A second run ends while the save dialog is open.
    a.tab_batch()->txt_batch_in()->setPlainText(QStringLiteral("198.51.100.1"));
    button("btn_batch_run")->click();
    ASSERT_TRUE(a.busy());
    // wait_idle runs the event loop inside the save dialog, so the second run ends and replaces
    // the kept text before the dialog gives its name. Set only after that run has started.
    waiting->while_open = [this] { ASSERT_TRUE(wait_idle()); };
    waiting->answer = base.filePath(QStringLiteral("first.csv"));
    button("btn_batch_export_ips")->click();

    // The kept text is by now that of the second run, so the file can hold the first only if the
    // export took its copy when it was clicked.
    EXPECT_NE(a.tab_batch()->batch_last_csv(), first);
    EXPECT_EQ(read_file(waiting->answer), first);
    EXPECT_EQ(waiting->infos, std::vector<QString>{QStringLiteral("Saved")});
}

}  // namespace
}  // namespace tarvelin::testing

namespace tarvelin::testing {
namespace {

// Summary and Map: filled when the run completes, shown in place of the previews, and the map
// saved as PNG or SVG under the name chosen.
TEST_F(BatchRun, SummaryAndMapShowWhatTheRunFound) {
    App& a = open_batch_window();
    ASSERT_EQ(a.context().geo->set_paths(testdata("mmdb/GeoIP2-City-Test.mmdb"), "", ""),
              std::nullopt);
    tarvelin::BatchTab* tab = a.tab_batch();
    EXPECT_EQ(tab->batch_last_summary(), nullptr);
    // London twice, one place in Sweden and an address the database does not know: four addresses,
    // three located, two places.
    run_to_end("81.2.69.160\n81.2.69.160\n89.160.20.130\n192.0.2.1\n");
    ASSERT_NE(tab->batch_last_summary(), nullptr);
    const BatchSummary& summary = *tab->batch_last_summary();
    EXPECT_EQ(summary.addresses, 4u);
    EXPECT_EQ(summary.located, 3u);
    ASSERT_EQ(summary.dots.size(), 2u);
    EXPECT_EQ(summary.dots[0].count, 2u);  // London twice, most first

    EXPECT_FALSE(tab->showing_views());
    button("btn_batch_views")->click();
    EXPECT_TRUE(tab->showing_views());
    EXPECT_TRUE(tab->txt_batch_out()->isHidden());
    EXPECT_TRUE(tab->txt_batch_clusters()->isHidden());
    // No registry answered (their ports refuse): the counts say how many rows lack its data
    // (a special-purpose address has none to lack).
    EXPECT_EQ(tab->summary_view()->lbl_summary_counts()->text().toStdString(),
              "Addresses: 4    Located: 3 (75.0%)    Not located: 1 (25.0%)    Without registry "
              "data: 3 of 4");
    EXPECT_EQ(tab->summary_view()->tbl_summary_countries()->topLevelItem(0)->text(0), "GB");
    EXPECT_EQ(tab->map_batch()->overlay_text(), "");
    button("btn_batch_views")->click();
    EXPECT_FALSE(tab->showing_views());
    EXPECT_FALSE(tab->txt_batch_out()->isHidden());

    dialogs->calls.clear();
    const QString png = base.filePath(QStringLiteral("where"));
    const QString svg = base.filePath(QStringLiteral("where.svg"));
    // The name without an extension gets .png, while the one ending in .svg is kept and gives an
    // SVG.
    dialogs->file_answers = {png, svg};
    // The picture is made on a worker; each save ends with its dialog.
    tab->findChild<QPushButton*>(QStringLiteral("btn_batch_save_map"))->click();
    // Each save gives two calls, its dialog and the Saved notice, so 2 and then 4 mark the ends.
    // The second click also waits for the window to be idle again, since the picture is made by a
    // task.
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return dialogs->calls.size() == 2 && !a.context().busy(); }, 10000));
    tab->findChild<QPushButton*>(QStringLiteral("btn_batch_save_map"))->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return dialogs->calls.size() == 4; }, 10000));
    // QImage is null for a file it cannot decode, so this checks the content and not just that the
    // file exists.
    EXPECT_FALSE(QImage(png + QStringLiteral(".png")).isNull());
    EXPECT_NE(read_file(svg).find("<svg"), std::string::npos);
    ASSERT_EQ(dialogs->calls.size(), 4u);
    EXPECT_EQ(dialogs->calls[1].title, "Saved");
    EXPECT_EQ(dialogs->calls[3].title, "Saved");
}

TEST_F(BatchTab, SaveMapBeforeAnyRunSaysNothingToExport) {
    App& a = open_batch_window();
    dialogs->calls.clear();
    a.tab_batch()->save_map();
    ASSERT_EQ(dialogs->calls.size(), 1u);
    EXPECT_EQ(dialogs->calls[0].title, "Nothing to export");
}

}  // namespace
}  // namespace tarvelin::testing

namespace tarvelin::testing {
namespace {

// The registry side of the window's batch against simulated registries on loopback: progress
// in the status line, Stop keeping the finished rows, the registry summary in the log, and
// the rates of the settings file.
class BatchRegistries : public BatchTab {
  protected:
    App& open_with(const SimulatedRegistries& sim) {
        // Takes the simulation's registry options whole, so lookups go to its loopback servers.
        // The breaker's rest is not changed here, unlike in open_batch_window.
        AppOptions options = test_options();
        options.registry = sim.options();
        root = std::make_unique<QWidget>();
        app = new App(root.get(), std::move(options));
        poster = app->poster();
        root->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(root.get()));
        return *app;
    }

    static std::string list(int count) {
        std::string text;
        for (int i = 1; i <= count; ++i) text += "23.10.0." + std::to_string(i) + "\n";
        return text;
    }

    static std::vector<SimulatedNetwork> networks() {
        // Registry, network, AS number, name and country; the last three come back in the rows as
        // 64500,EXAMPLE-NET,US.
        return {{"arin", "23.10.0.0/24", "64500", "EXAMPLE-NET", "US"}};
    }
};

TEST_F(BatchRegistries, ProgressShowsAndStopKeepsTheFinishedRows) {
    SimulatedRegistries sim(networks());
    RegistryBehaviour slow;
    // The slow round trip and the rate set below together keep the run going long enough for Stop
    // to come in the middle of it.
    slow.round_trip = std::chrono::milliseconds(150);
    sim.set("arin", slow);
    App& a = open_with(sim);
    // Two a second: twenty addresses would take ten seconds.
    a.context().settings().setValue(QStringLiteral("registry_rates/arin"), QStringLiteral("2/s"));
    QPushButton* stop = button("btn_batch_stop");
    EXPECT_FALSE(stop->isEnabled());
    a.tab_batch()->txt_batch_in()->setPlainText(QString::fromStdString(list(20)));
    button("btn_batch_run")->click();
    ASSERT_TRUE(a.busy());
    EXPECT_TRUE(stop->isEnabled());
    // The first digit may not be 0, so this waits until at least one address is finished;
    // otherwise Stop could come before there is a row to keep.
    const QRegularExpression progress(
        QStringLiteral(R"(^Batch run \(20 IPs\)\.\.\. ([1-9]\d*)/20)"));
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return progress.match(a.lbl_status()->text()).hasMatch(); }, WAIT_MS))
        << a.lbl_status()->text().toStdString();
    // No answer is queued for a question here, in contrast to the next test, and the run ends with
    // the finished rows only.
    stop->click();
    EXPECT_FALSE(stop->isEnabled());
    ASSERT_TRUE(wait_idle());
    EXPECT_EQ(a.lbl_status()->text(), QStringLiteral("Batch run stopped."));
    const std::vector<std::string> lines = log_lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "WARN: Batch run stopped: the CSVs hold the rows finished before Stop."),
              lines.end());
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& l) {
        return l.rfind("INFO: Registry arin", 0) == 0;
    }));
    // Minus the heading. At least one row is expected after the progress seen above, and fewer
    // than 20 show that the run did not go on to its end.
    const std::size_t rows = split_lines(a.tab_batch()->batch_last_csv()).size() - 1;
    EXPECT_GE(rows, 1u);
    EXPECT_LT(rows, 20u);
    EXPECT_LT(sim.requests("arin"), 20u);
}

// Stop answered Yes: the registries are asked no more, yet every address gets its row, and
// the summary and the status line say how many lack registry data. The progress named the
// registry it waited for with its own count.
TEST_F(BatchRegistries, StopCanFinishEveryRowWithoutTheRegistries) {
    SimulatedRegistries sim(networks());
    RegistryBehaviour slow;
    slow.round_trip = std::chrono::milliseconds(150);
    sim.set("arin", slow);
    App& a = open_with(sim);
    a.context().settings().setValue(QStringLiteral("registry_rates/arin"), QStringLiteral("2/s"));
    a.tab_batch()->txt_batch_in()->setPlainText(QString::fromStdString(list(20) + "23.10.0.1\n"));
    button("btn_batch_run")->click();
    ASSERT_TRUE(a.busy());
    // Matches a text such as "Batch run (21 IPs)... 3/20 unique; arin 3/20 (2.0/s, ETA 9 s)"; the
    // brackets may also hold the word starting in place of a rate.
    const QRegularExpression progress(QStringLiteral(
        R"(^Batch run \(21 IPs\)\.\.\. ([1-9]\d*)/20 unique; arin \d+/20 \((\d+\.\d/s, ETA \d+ s|starting)\))"));
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return progress.match(a.lbl_status()->text()).hasMatch(); }, WAIT_MS))
        << a.lbl_status()->text().toStdString();
    dialogs->calls.clear();
    // Queued before the click, because the question is asked and answered within it.
    dialogs->ask_answers.push_back(true);
    button("btn_batch_stop")->click();
    ASSERT_EQ(dialogs->calls.size(), 1u);
    EXPECT_EQ(dialogs->calls[0].kind, DialogCall::Kind::Ask);
    EXPECT_EQ(dialogs->calls[0].title, QStringLiteral("Stop the batch run"));
    ASSERT_TRUE(wait_idle());
    const std::vector<std::string> csv = split_lines(a.tab_batch()->batch_last_csv());
    ASSERT_EQ(csv.size(), 22u);  // the header and every row, the repeat too
    const QRegularExpression status(QStringLiteral(
        R"(^Batch run finished without the registries \((\d+) of 21 rows lack registry data\)\.$)"));
    const QRegularExpressionMatch finished = status.match(a.lbl_status()->text());
    ASSERT_TRUE(finished.hasMatch()) << a.lbl_status()->text().toStdString();
    // The number depends on timing, so it is read from the status line and then looked for in the
    // summary, which must agree. It is above 0 because Stop came before all the answers were in.
    const int lacking = finished.captured(1).toInt();
    EXPECT_GT(lacking, 0);
    EXPECT_TRUE(a.tab_batch()->summary_view()->lbl_summary_counts()->text().endsWith(
        QStringLiteral("Without registry data: %1 of 21").arg(lacking)))
        << a.tab_batch()->summary_view()->lbl_summary_counts()->text().toStdString();
    EXPECT_LT(sim.requests("arin"), 20u);
}

TEST_F(BatchRegistries, AFinishedRunLogsTheRegistrySummaryAndEveryRowIsComplete) {
    SimulatedRegistries sim(networks());
    App& a = open_with(sim);
    a.context().settings().setValue(QStringLiteral("registry_rates/arin"), QStringLiteral("50/s"));
    a.tab_batch()
        ->findChild<QCheckBox*>(QStringLiteral("chk_batch_reuse_networks"))
        ->setChecked(true);
    // Five addresses of one network and a repeat: six rows, seven lines with the heading.
    run_to_end(list(5) + "23.10.0.1\n");
    EXPECT_EQ(a.lbl_status()->text(), QStringLiteral("Batch run complete."));
    // Network reuse: one request answers the whole network.
    EXPECT_EQ(sim.requests("arin"), 1u);
    const std::vector<std::string> csv = split_lines(a.tab_batch()->batch_last_csv());
    ASSERT_EQ(csv.size(), 7u);
    // Starts at 1 to pass over the heading. Each row has the network's data, also where the answer
    // was reused rather than requested.
    for (std::size_t i = 1; i < csv.size(); ++i) {
        EXPECT_NE(csv[i].find(",64500,EXAMPLE-NET,US,"), std::string::npos) << csv[i];
    }
    const std::vector<std::string> lines = log_lines();
    EXPECT_TRUE(std::none_of(lines.begin(), lines.end(), [](const std::string& l) {
        return l.find("lack their registry data") != std::string::npos;
    }));
}

}  // namespace
}  // namespace tarvelin::testing
