#include "app/app.h"

#include <QBoxLayout>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>

#include "analysis_engine/analysis_engine.h"
#include "app/constants.h"
#include "common/program_paths.h"
#include "app/theme.h"
#include "common/app_info.h"
#include "geo/geoip_engine.h"
#include "registry/whois_engine.h"

namespace tarvelin {
namespace {

std::filesystem::path base_dir_of(const AppOptions& options) {
    return options.base_dir.empty() ? program_dir() : options.base_dir;
}

QString qt_text(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// The width of `chars` average characters of the entry's font, as an entry asks for it.
int entry_width_for(const QLineEdit* entry, int chars) {
    const QFontMetrics fm(entry->font());
    const QMargins text = entry->textMargins();
    // Frame and inner padding of the entry beside the text itself.
    constexpr int FRAME = 8;
    return chars * fm.horizontalAdvance(QLatin1Char('0')) + text.left() + text.right() + FRAME;
}

}  // namespace

App::App(QWidget* master_window, AppOptions options)
    : QFrame(master_window),
      BASE_DIR(base_dir_of(options)),
      ASSETS_DIR(BASE_DIR / "assets"),
      REPORTS_DIR(BASE_DIR / "reports"),
      master(master_window),
      geo(std::make_shared<GeoIPEngine>()),
      who(std::make_shared<WhoisEngine>(options.registry)),
      analysis(std::make_shared<AnalysisEngine>(ASSETS_DIR)),
      var_ip(QString()),
      var_city_db(qt_text(DEFAULT_DB_CITY)),
      var_country_db(qt_text(DEFAULT_DB_COUNTRY)),
      var_asn_db(qt_text(DEFAULT_DB_ASN)),
      var_status(QStringLiteral("Ready.")),
      _dialogs(options.dialogs ? options.dialogs : std::make_shared<QtDialogs>()),
      _poster(std::make_shared<UiPoster>(this)),
      _geoip_step(options.geoip_step ? options.geoip_step : TaskStep(&App::_geoip_worker)),
      _registry_step(options.registry_step ? options.registry_step
                                           : TaskStep(&App::_whois_worker)) {
    setObjectName(QStringLiteral("app"));
    auto* fill = new QVBoxLayout(master);
    fill->setContentsMargins(0, 0, 0, 0);
    fill->setSpacing(0);
    fill->addWidget(this);

    _build_ui();
    _apply_theme();
    _refresh_db_meta();
}

App::~App() {
    // A task still running keeps the poster; from now on its updates are dropped.
    _poster->detach();
}

void App::_build_ui() {
    master->setWindowTitle(
        QStringLiteral("%1 v%2").arg(QLatin1String(APP_TITLE), QLatin1String(APP_VERSION)));
    master->resize(WINDOW_WIDTH, WINDOW_HEIGHT);
    master->setMinimumSize(WINDOW_MIN_WIDTH, WINDOW_MIN_HEIGHT);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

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
    ent_ip = new QLineEdit(this);
    ent_ip->setObjectName(QStringLiteral("ent_ip"));
    ent_ip->setFixedWidth(entry_width_for(ent_ip, 42));
    var_ip.bind(ent_ip);
    address_row->addWidget(ent_ip);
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
        // Return in the address entry is the only key binding; buttons never take it.
        button->setAutoDefault(false);
        connect(button, &QPushButton::clicked, this,
                [this, command = action.command] { (this->*command)(); });
        address_row->addWidget(button);
        if (action.gap_after > 0) address_row->addSpacing(action.gap_after);
    }
    address_row->addSpacing(8);
    address_row->addStretch(1);
    column->addLayout(address_row);
    connect(ent_ip, &QLineEdit::returnPressed, this, &App::run_all);

    // Notebook.
    nb = new QTabWidget(this);
    nb->setObjectName(QStringLiteral("nb"));
    struct Page {
        QWidget** page;
        const char* name;
        const char* title;
    };
    const Page pages[] = {
        {&tab_geo, "tab_geo", "GeoIP"},
        {&tab_who, "tab_who", "CIDR / RDAP / WHOIS"},
        {&tab_analysis, "tab_analysis", "Analysis"},
        {&tab_db, "tab_db", "Databases"},
        {&tab_batch, "tab_batch", "Batch"},
        {&tab_logs, "tab_logs", "Logs"},
    };
    for (const Page& p : pages) {
        auto* page = new QFrame(nb);
        page->setObjectName(QString::fromLatin1(p.name));
        page->setAutoFillBackground(true);  // BG_PANEL inside the base style's pane frame
        nb->addTab(page, QString::fromLatin1(p.title));
        *p.page = page;
    }
    nb->setCurrentWidget(tab_geo);
    auto* nb_box = new QVBoxLayout;
    nb_box->setContentsMargins(12, 10, 12, 10);
    nb_box->addWidget(nb);
    column->addLayout(nb_box, 1);

    // Status row.
    auto* status_row = new QHBoxLayout;
    status_row->setContentsMargins(12, 0, 12, 12);
    status_row->setSpacing(0);
    lbl_status = new QLabel(this);
    lbl_status->setObjectName(QStringLiteral("lbl_status"));
    var_status.bind(lbl_status);
    auto* lbl_bar = new QLabel(QStringLiteral("  |  "), this);
    lbl_bar->setObjectName(QStringLiteral("lbl_bar"));
    lbl_busy = new QLabel(QStringLiteral("IDLE"), this);
    lbl_busy->setObjectName(QStringLiteral("lbl_busy"));
    set_tone(lbl_busy, Tone::Dim);
    status_row->addWidget(lbl_status);
    status_row->addWidget(lbl_bar);
    status_row->addWidget(lbl_busy);
    status_row->addStretch(1);
    column->addLayout(status_row);

    _build_tab_geo();
    _build_tab_who();
    _build_tab_analysis();
    _build_tab_db();
    _build_tab_batch();
    _build_tab_logs();

    last_geo = empty_object();
    last_who_summary = empty_object();
    last_who_raw = empty_object();
    last_system_whois.clear();
    last_analysis = empty_object();
    _batch_last_csv.clear();
    _batch_last_clusters_csv.clear();
}

}  // namespace tarvelin
