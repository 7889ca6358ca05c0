#include "app/app.h"

#include <QBoxLayout>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <chrono>
#include <ctime>
#include <exception>
#include <thread>

#include "analysis_engine/analysis_engine.h"
#include "app/analysis_tab.h"
#include "app/batch_tab.h"
#include "app/constants.h"
#include "app/db_tab.h"
#include "app/geoip_tab.h"
#include "app/logs_tab.h"
#include "app/theme.h"
#include "app/who_tab.h"
#include "common/address.h"
#include "common/app_info.h"
#include "common/program_paths.h"
#include "common/timestamps.h"
#include "common/utf8.h"
#include "export/report.h"
#include "geo/geoip_engine.h"
#include "registry/whois_engine.h"

namespace tarvelin {
namespace {

constexpr std::chrono::milliseconds RUN_ALL_PAUSE{50};

// The width of `chars` average characters of the entry's font, as an entry asks for it.
int entry_width_for(const QLineEdit* entry, int chars) {
    const QFontMetrics fm(entry->font());
    const QMargins text = entry->textMargins();
    // Frame and inner padding of the entry beside the text itself.
    constexpr int FRAME = 8;
    return chars * fm.horizontalAdvance(QLatin1Char('0')) + text.left() + text.right() + FRAME;
}

WindowContextSetup context_setup(AppOptions& options) {
    WindowContextSetup setup;
    setup.base_dir = options.base_dir.empty() ? program_dir() : options.base_dir;
    setup.dialogs = options.dialogs ? options.dialogs : std::make_shared<QtDialogs>();
    setup.geo = std::make_shared<GeoIPEngine>();
    setup.who = std::make_shared<WhoisEngine>(options.registry);
    setup.analysis = std::make_shared<AnalysisEngine>(setup.base_dir / "assets");
    setup.geoip_step =
        options.geoip_step ? std::move(options.geoip_step) : TaskStep(&GeoipTab::lookup_step);
    setup.registry_step = options.registry_step ? std::move(options.registry_step)
                                                : TaskStep(&WhoTab::lookup_step);
    return setup;
}

// The task bodies of the three actions (worker thread).
void geoip_task(const TaskContext& task, const std::string& ip) {
    task.geoip_step(task, ip);
    task.post_to_ui([](App& app) { app.recompute_analysis(); });
}

void whois_task(const TaskContext& task, const std::string& ip) {
    task.registry_step(task, ip);
    task.post_to_ui([](App& app) { app.recompute_analysis(); });
}

void run_all_task(const TaskContext& task, const std::string& ip) {
    task.geoip_step(task, ip);
    std::this_thread::sleep_for(RUN_ALL_PAUSE);
    task.registry_step(task, ip);
    task.post_to_ui([](App& app) { app.recompute_analysis(); });
}

}  // namespace

App::App(QWidget* master_window, AppOptions options)
    : QFrame(master_window),
      master_(master_window),
      context_(std::make_unique<WindowContext>(this, context_setup(options))) {
    setObjectName(QStringLiteral("app"));
    auto* fill = new QVBoxLayout(master_);
    fill->setContentsMargins(0, 0, 0, 0);
    fill->setSpacing(0);
    fill->addWidget(this);

    master_->setWindowTitle(
        QStringLiteral("%1 v%2").arg(QLatin1String(APP_TITLE), QLatin1String(APP_VERSION)));
    master_->resize(WINDOW_WIDTH, WINDOW_HEIGHT);
    master_->setMinimumSize(WINDOW_MIN_WIDTH, WINDOW_MIN_HEIGHT);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    build_header(column);
    build_notebook(column);
    build_status_line(column);

    apply_theme();
    tab_db_->refresh_meta();
}

App::~App() {
    // A task still running keeps the poster; from now on its updates are dropped.
    context_->poster()->detach();
}

void App::build_header(QVBoxLayout* column) {
    // Title row.
    auto* title_row = new QHBoxLayout;
    title_row->setContentsMargins(12, 12, 12, 8);
    title_row->setSpacing(10);
    auto* lbl_title = new QLabel(QString::fromLatin1(APP_TITLE), this);
    lbl_title->setObjectName(QStringLiteral("lbl_title"));
    lbl_title->setFont(title_font());
    auto* lbl_version = new QLabel(QStringLiteral("v%1").arg(QLatin1String(APP_VERSION)), this);
    lbl_version->setObjectName(QStringLiteral("lbl_version"));
    set_tone(lbl_version, Tone::Dim);
    title_row->addWidget(lbl_title);
    title_row->addWidget(lbl_version);
    title_row->addStretch(1);
    column->addLayout(title_row);

    // Address row.
    auto* address_row = new QHBoxLayout;
    address_row->setContentsMargins(12, 0, 12, 8);
    address_row->setSpacing(0);
    auto* lbl_target = new QLabel(QStringLiteral("Target IP:"), this);
    lbl_target->setObjectName(QStringLiteral("lbl_target"));
    address_row->addWidget(lbl_target);
    address_row->addSpacing(8);
    ent_ip_ = new QLineEdit(this);
    ent_ip_->setObjectName(QStringLiteral("ent_ip"));
    ent_ip_->setFixedWidth(entry_width_for(ent_ip_, 42));
    var_ip_.bind(ent_ip_);
    address_row->addWidget(ent_ip_);
    address_row->addSpacing(8);
    struct Action {
        const char* name;
        const char* text;
        void (App::*command)();
        int gap_after;
    };
    const Action actions[] = {
        {"btn_geoip", "GeoIP Lookup", &App::run_geoip, 6},
        {"btn_whois", "CIDR + RDAP", &App::run_whois, 6},
        {"btn_run_all", "RUN ALL", &App::run_all, 6},
        {"btn_export", "Export Report", &App::export_report, 0},
    };
    for (const Action& action : actions) {
        auto* button = new QPushButton(QString::fromLatin1(action.text), this);
        button->setObjectName(QString::fromLatin1(action.name));
        connect(button, &QPushButton::clicked, this,
                [this, command = action.command] { (this->*command)(); });
        address_row->addWidget(button);
        if (action.gap_after > 0) address_row->addSpacing(action.gap_after);
    }
    address_row->addSpacing(8);
    address_row->addStretch(1);
    column->addLayout(address_row);
    // Return in the address entry is the window's only key binding for the actions.
    connect(ent_ip_, &QLineEdit::returnPressed, this, &App::run_all);
}

void App::build_notebook(QVBoxLayout* column) {
    nb_ = new QTabWidget(this);
    nb_->setObjectName(QStringLiteral("nb"));
    tab_geo_ = new GeoipTab(nb_);
    tab_who_ = new WhoTab(nb_);
    tab_analysis_ = new AnalysisTab(*context_, [this] { recompute_analysis(); }, nb_);
    tab_db_ = new DbTab(*context_, nb_);
    tab_batch_ = new BatchTab(*context_, nb_);
    tab_logs_ = new LogsTab(*context_, nb_);
    nb_->addTab(tab_geo_, QStringLiteral("GeoIP"));
    nb_->addTab(tab_who_, QStringLiteral("CIDR / RDAP / WHOIS"));
    nb_->addTab(tab_analysis_, QStringLiteral("Analysis"));
    nb_->addTab(tab_db_, QStringLiteral("Databases"));
    nb_->addTab(tab_batch_, QStringLiteral("Batch"));
    nb_->addTab(tab_logs_, QStringLiteral("Logs"));
    nb_->setCurrentWidget(tab_geo_);
    auto* nb_box = new QVBoxLayout;
    nb_box->setContentsMargins(12, 10, 12, 10);
    nb_box->addWidget(nb_);
    column->addLayout(nb_box, 1);
}

void App::build_status_line(QVBoxLayout* column) {
    auto* status_row = new QHBoxLayout;
    status_row->setContentsMargins(12, 0, 12, 12);
    status_row->setSpacing(0);
    lbl_status_ = new QLabel(this);
    lbl_status_->setObjectName(QStringLiteral("lbl_status"));
    auto* lbl_bar = new QLabel(QStringLiteral("  |  "), this);
    lbl_bar->setObjectName(QStringLiteral("lbl_bar"));
    lbl_busy_ = new QLabel(QStringLiteral("IDLE"), this);
    lbl_busy_->setObjectName(QStringLiteral("lbl_busy"));
    set_tone(lbl_busy_, Tone::Dim);
    context_->bind_status(lbl_status_, lbl_busy_);
    status_row->addWidget(lbl_status_);
    status_row->addWidget(lbl_bar);
    status_row->addWidget(lbl_busy_);
    status_row->addStretch(1);
    column->addLayout(status_row);
}

void App::run_geoip() {
    start_action(&geoip_task);
}

void App::run_whois() {
    start_action(&whois_task);
}

void App::run_all() {
    start_action(&run_all_task);
}

void App::start_action(TaskBody body) {
    // Refused without a word while a task runs, even with an invalid entry.
    if (context_->busy()) return;
    const std::string ip = trim_unicode(var_ip_.get().toStdString());
    try {
        validate_ip(ip);
    } catch (const InvalidIpError& e) {
        context_->dialogs().error(this, QStringLiteral("Invalid IP"),
                                  QString::fromStdString(e.what()));
        return;
    }
    context_->set_busy(true);
    // The task gets the trimmed text as typed; the engines canonicalise it themselves.
    context_->start_task([body, ip](const TaskContext& task) { body(task, ip); });
}

void App::recompute_analysis() {
    tab_analysis_->recompute(var_ip_.get().toStdString(), tab_geo_->last_geo(),
                             tab_who_->last_who_summary());
}

void App::export_report() {
    const std::string entry = var_ip_.get().toStdString();
    Dialogs& dialogs = context_->dialogs();
    if (trim_unicode(entry).empty()) {
        dialogs.info(this, QStringLiteral("Nothing to export"),
                     QStringLiteral("Enter an IP and run a lookup first."));
        return;
    }
    const auto fail = [this, &dialogs](const std::string& error) {
        log("Report export failed: " + error, "ERROR");
        dialogs.error(this, QStringLiteral("Export failed"), QString::fromStdString(error));
    };
    try {
        // One moment for both: the stamp in the names matches the timestamp inside.
        const std::time_t moment = std::time(nullptr);
        const LastResults last{tab_geo_->last_geo(), tab_who_->last_who_summary(),
                               tab_who_->last_who_raw(), tab_who_->last_system_whois(),
                               tab_analysis_->last_analysis()};
        const ValueTree report = build_report_record(entry, iso_of(moment), last);
        const std::string base =
            report_base_name(report.at("ip").get<std::string>(), stamp_of(moment));
        const std::string folder = context_->REPORTS_DIR.string();
        const ReportFiles files = write_report_files(folder, base, report);
        if (files.error) {
            // A JSON report written before a failing text report stays where it is.
            fail(*files.error);
            return;
        }
        for (const std::string& name : files.written) log("Report exported: " + name);
        set_status("Exported report to " + folder, false);
        QString saved = QStringLiteral("Saved:\n");
        for (const std::string& name : files.written)
            saved += QLatin1Char('\n') + QString::fromStdString(name);
        dialogs.info(this, QStringLiteral("Export successful"), saved);
    } catch (const std::exception& e) {
        fail(e.what());
    } catch (...) {
        fail("unknown failure");
    }
}

}  // namespace tarvelin
