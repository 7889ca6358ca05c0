/*
 * Builds the main window and connects its buttons to lookups and exports. The constructor first
 * turns the options into a WindowContext, which the tabs, the address entry and the status labels
 * then share. It builds the widgets, opens the databases and restores the saved settings last.
 * Lookups are handed to start_lookup, and the two exports read back what the context holds as its
 * last results. Settings are saved both when the window closes and when the App is destroyed.
 */
#include "app/app.h"

#include <QBoxLayout>
#include <QEvent>
#include <QFile>
#include <QFontMetrics>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QShortcut>
#include <QTabWidget>
#include <cstdlib>
#include <ctime>
#include <exception>

#include "analysis_engine/analysis_engine.h"
#include "app/analysis_tab.h"
#include "app/batch_tab.h"
#include "app/constants.h"
#include "app/db_tab.h"
#include "app/geoip_tab.h"
#include "app/logs_tab.h"
#include "app/tasks/geoip_task.h"
#include "app/tasks/lookup_task.h"
#include "app/tasks/registry_task.h"
#include "app/theme.h"
#include "app/who_tab.h"
#include "common/app_info.h"
#include "common/program_paths.h"
#include "common/timestamps.h"
#include "common/utf8.h"
#include "export/evidence_runs.h"
#include "export/report.h"
#include "export/sources.h"
#include "geo/geoip_engine.h"
#include "registry/whois_engine.h"

namespace tarvelin {
namespace {

// The width of `chars` average characters of the entry's font, as an entry asks for it.
int entry_width_for(const QLineEdit* entry, int chars) {
    // The digit 0 stands for the average character. With a digit 7 pixels wide and no text
    // margins, 42 characters give 42 * 7 + 8 = 302 pixels.
    const QFontMetrics fm(entry->font());
    const QMargins text = entry->textMargins();
    // Frame and inner padding of the entry beside the text itself.
    constexpr int FRAME = 8;
    return chars * fm.horizontalAdvance(QLatin1Char('0')) + text.left() + text.right() + FRAME;
}

// The registry cache of the window (see AppOptions::registry_cache); a cache that cannot be
// opened leaves a warning for the log.
CacheUse window_cache(const AppOptions& options, std::string& warning) {
    // The first source that applies wins: the option, then the setting registry/cache, then
    // TARVELIN_CACHE, then the default location. An option that is set but empty does not fall
    // through to the others: it leaves the location empty, and the window runs without a cache.
    std::string location;
    if (options.registry_cache) {
        location = *options.registry_cache;
    } else {
        // Default options serve as the yardstick: other base URLs, plain HTTP or a CA file of its
        // own each turn the user's cache off. A location given in registry_cache skips this test.
        const RegistryOptions production;
        if (options.registry.rdap_base_urls != production.rdap_base_urls ||
            options.registry.allow_plain_http || !options.registry.ca_file.empty()) {
            return {};  // answers of test endpoints never go into the user's cache
        }
        // The settings are opened separately here because this runs while the setup of the
        // WindowContext is still being put together, so there is no context to ask for them yet.
        const auto settings =
            options.settings_file.empty()
                ? std::make_unique<QSettings>(QSettings::IniFormat, QSettings::UserScope,
                                              QStringLiteral("tarvelin"),
                                              QStringLiteral("tarvelin"))
                : std::make_unique<QSettings>(
                      QString::fromStdString(options.settings_file.string()), QSettings::IniFormat);
        location = settings->value(QStringLiteral("registry/cache")).toString().toStdString();
        if (location.empty()) {
            const char* env = std::getenv("TARVELIN_CACHE");
            // A variable that is set but empty counts as unset.
            location = env != nullptr && env[0] != '\0' ? env : default_cache_location();
        }
    }
    if (location.empty()) return {};
    OpenedCache opened = open_registry_cache(location);
    warning = opened.warning;
    CacheUse use;
    use.store = std::move(opened.store);
    return use;
}

// Moves the two lookup steps out of `options`, which is why it takes them by non-const reference;
// the caller must not use those steps afterwards. The other options stay intact, and the App
// constructor still reads some of them. `cache_warning` is filled on the way, when the registry
// cache is opened.
WindowContextSetup context_setup(AppOptions& options, std::string& cache_warning) {
    WindowContextSetup setup;
    setup.base_dir = options.base_dir.empty() ? program_dir() : options.base_dir;
    setup.folders = window_folders(options);
    setup.dialogs = options.dialogs ? options.dialogs : std::make_shared<QtDialogs>();
    setup.geo = std::make_shared<GeoIPEngine>();
    // A single lookup keeps its registry answers' bytes for Export Evidence.
    RegistryOptions registry = options.registry;
    // Set on a copy, so options.registry stays as the caller gave it. window_cache compares that
    // original with the defaults, and it must not depend on the local copy, which is moved from in
    // the same call.
    registry.keep_answer_bodies = true;
    setup.who =
        std::make_shared<WhoisEngine>(std::move(registry), window_cache(options, cache_warning));
    setup.analysis = std::make_shared<AnalysisEngine>(setup.folders.assets);
    // A step given in the options replaces the real lookup; an empty one selects the built-in
    // function.
    setup.geoip_step =
        options.geoip_step ? std::move(options.geoip_step) : TaskStep(&geoip_lookup_step);
    setup.registry_step =
        options.registry_step ? std::move(options.registry_step) : TaskStep(&registry_lookup_step);
    setup.settings_file = options.settings_file;
    return setup;
}

// Where the answers of the window's last lookups came from: the open databases (their digest
// taken once per file), the registry answer and the system whois when they were asked, the
// exit list.
ValueTree window_sources(WindowContext& context, std::time_t now) {
    // A source that was not asked still gets a value of its own that says so, rather than a null.
    // The results are read from the context, not from the copy that an export is filling in.
    const LastResults& last = context.last_results();
    return sources_value(
        database_sources_value(context.geo->database_sources(), now),
        last.who_source.is_null() ? registry_not_asked_value() : last.who_source,
        last.whois_source.is_null() ? whois_source_value(false, false, "", "") : last.whois_source,
        exit_list_source_value(*context.analysis));
}

}  // namespace

// A base directory in the options moves all the folders beside it; without one the program's usual
// folders apply.
ProgramFolders window_folders(const AppOptions& options) {
    return options.base_dir.empty() ? program_folders() : folders_beside(options.base_dir);
}

// The options are taken by value because context_setup moves parts out of them. _cache_warning is
// written while _context is being initialised, so it has to be declared before _context in the
// class: members are initialised in order of declaration, not in the order of this list.
App::App(QWidget* master_window, AppOptions options)
    : QFrame(master_window),
      _master(master_window),
      _context(std::make_unique<WindowContext>(this, context_setup(options, _cache_warning))),
      _batch_view_build_addresses(options.batch_view_build_addresses) {
    setObjectName(QStringLiteral("app"));
    auto* fill = new QVBoxLayout(_master);
    fill->setContentsMargins(0, 0, 0, 0);
    fill->setSpacing(0);
    fill->addWidget(this);

    _master->setWindowTitle(
        QStringLiteral("%1 v%2").arg(QLatin1String(APP_TITLE), QLatin1String(APP_VERSION)));
    _master->resize(WINDOW_WIDTH, WINDOW_HEIGHT);
    _master->setMinimumSize(WINDOW_MIN_WIDTH, WINDOW_MIN_HEIGHT);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    // The three parts go into the column from top to bottom, so the order of these calls is the
    // layout of the window.
    build_header(column);
    build_notebook(column);
    build_status_line(column);

    // Ctrl+Q closes the window, and with it the program.
    auto* quit = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q), _master);
    quit->setObjectName(QStringLiteral("sc_quit"));
    // With the application context the shortcut is not limited to the times when _master itself is
    // the active window.
    quit->setContext(Qt::ApplicationShortcut);
    connect(quit, &QShortcut::activated, _master, &QWidget::close);
    // The close event goes to _master, not to this frame, so a filter is needed to see it.
    _master->installEventFilter(this);

    apply_theme();
    // A folder list in the options replaces the standard GeoIP folders even when it is empty,
    // which leaves no folders to search.
    _tab_db->open_at_start(options.databases, options.geoip_folders ? *options.geoip_folders
                                                                    : standard_geoip_folders());
    _tab_db->refresh_meta();
    // Needs the notebook with all its tabs, since it checks the saved tab number against their
    // count.
    restore_settings();
    // The cache was opened before there was a context to log to, so its warning waited in
    // _cache_warning.
    if (!_cache_warning.empty()) _context->log(_cache_warning, "WARN");
}

App::~App() {
    // Must run in the destructor's body, while the context, the notebook and the tabs still exist.
    // After a normal close this saves a second time, which only writes the current values again.
    save_settings();
    // A task still running keeps the poster; from now on its updates are dropped.
    _context->poster()->detach();
}

bool App::eventFilter(QObject* watched, QEvent* event) {
    // Only looks on: the event is passed to the base class below, so the window closes as usual.
    if (watched == _master && event->type() == QEvent::Close) save_settings();
    return QFrame::eventFilter(watched, event);
}

void App::restore_settings() {
    QSettings& settings = _context->settings();
    const QByteArray geometry = settings.value(QStringLiteral("window/geometry")).toByteArray();
    // Replaces the default size set in the constructor; on a first start nothing is stored and
    // that size stays.
    if (!geometry.isEmpty()) _master->restoreGeometry(geometry);
    const int tab = settings.value(QStringLiteral("window/tab"), 0).toInt();
    // A stored number outside the present tabs is ignored: with six tabs, 0 to 5 are accepted and
    // 6 leaves the GeoIP tab in front. A missing value reads as 0. The tab is set before the
    // signal is connected, so restoring it does not write it back.
    if (tab >= 0 && tab < _nb->count()) _nb->setCurrentIndex(tab);
    // From now on every change of tab is kept at once.
    connect(_nb, &QTabWidget::currentChanged, this, [this](int index) {
        _context->settings().setValue(QStringLiteral("window/tab"), index);
    });
}

void App::save_settings() {
    QSettings& settings = _context->settings();
    settings.setValue(QStringLiteral("window/geometry"), _master->saveGeometry());
    settings.setValue(QStringLiteral("window/tab"), _nb->currentIndex());
    _tab_db->remember_paths();
    // Comes last so that the values set above are written to storage now rather than at some later
    // time.
    settings.sync();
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
    _ent_ip = new QLineEdit(this);
    _ent_ip->setObjectName(QStringLiteral("ent_ip"));
    _ent_ip->setPlaceholderText(QStringLiteral("IPv4 or IPv6 address, e.g. 192.0.2.1"));
    // An IPv6 address written in full has 39 characters (8 groups of 4 digits and 7 colons), so 42
    // leaves a little room.
    _ent_ip->setFixedWidth(entry_width_for(_ent_ip, 42));
    // Both exports read the address through the context, so this binding has to be in place before
    // they run.
    _context->address().bind(_ent_ip);
    address_row->addWidget(_ent_ip);
    address_row->addSpacing(8);
    // One row per button, placed from left to right in the order of the array. A gap of 0 adds no
    // spacing item after the button.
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
        {"btn_export", "Export Report", &App::export_report, 6},
        {"btn_export_evidence", "Export Evidence...", &App::export_evidence, 0},
    };
    for (const Action& action : actions) {
        auto* button = new QPushButton(QString::fromLatin1(action.text), this);
        button->setObjectName(QString::fromLatin1(action.name));
        // The member pointer is captured by value: `action` refers to a local array that is gone
        // by the time a button is clicked.
        connect(button, &QPushButton::clicked, this,
                [this, command = action.command] { (this->*command)(); });
        address_row->addWidget(button);
        if (action.gap_after > 0) address_row->addSpacing(action.gap_after);
    }
    address_row->addSpacing(8);
    address_row->addStretch(1);
    column->addLayout(address_row);
    // Return in the address entry is the window's only key binding for the actions.
    connect(_ent_ip, &QLineEdit::returnPressed, this, &App::run_all);
}

void App::build_notebook(QVBoxLayout* column) {
    _nb = new QTabWidget(this);
    _nb->setObjectName(QStringLiteral("nb"));
    _tab_geo = new GeoipTab(*_context, _nb);
    _tab_who = new WhoTab(*_context, _nb);
    _tab_analysis = new AnalysisTab(*_context, _nb);
    _tab_db = new DbTab(*_context, _nb);
    // A size from the options takes the place of the built-in constant.
    _tab_batch = new BatchTab(*_context, _nb,
                              _batch_view_build_addresses.value_or(BATCH_VIEW_BUILD_ADDRESSES));
    _tab_logs = new LogsTab(*_context, _nb);
    // The order of these calls gives each tab its number, and window/tab stores that number.
    // Putting a tab anywhere but at the end makes a saved number open a different tab after an
    // update.
    _nb->addTab(_tab_geo, QStringLiteral("GeoIP"));
    _nb->addTab(_tab_who, QStringLiteral("CIDR / RDAP / WHOIS"));
    _nb->addTab(_tab_analysis, QStringLiteral("Analysis"));
    _nb->addTab(_tab_db, QStringLiteral("Databases"));
    _nb->addTab(_tab_batch, QStringLiteral("Batch"));
    _nb->addTab(_tab_logs, QStringLiteral("Logs"));
    _nb->setCurrentWidget(_tab_geo);
    auto* nb_box = new QVBoxLayout;
    nb_box->setContentsMargins(12, 10, 12, 10);
    nb_box->addWidget(_nb);
    // The stretch of 1 gives the notebook the spare height, while the header and the status line
    // keep their own.
    column->addLayout(nb_box, 1);
}

void App::build_status_line(QVBoxLayout* column) {
    auto* status_row = new QHBoxLayout;
    status_row->setContentsMargins(12, 0, 12, 12);
    status_row->setSpacing(0);
    _lbl_status = new QLabel(this);
    _lbl_status->setObjectName(QStringLiteral("lbl_status"));
    auto* lbl_bar = new QLabel(QStringLiteral("  |  "), this);
    lbl_bar->setObjectName(QStringLiteral("lbl_bar"));
    _lbl_busy = new QLabel(QStringLiteral("IDLE"), this);
    _lbl_busy->setObjectName(QStringLiteral("lbl_busy"));
    set_tone(_lbl_busy, Tone::Dim);
    // Hands both labels to the context, so they must exist by now; the busy label starts out as a
    // dim IDLE.
    _context->bind_status(_lbl_status, _lbl_busy);
    status_row->addWidget(_lbl_status);
    status_row->addWidget(lbl_bar);
    status_row->addWidget(_lbl_busy);
    status_row->addStretch(1);
    column->addLayout(status_row);
}

// The three lookup commands differ only in the Lookups value; the address is not passed, only the
// context. RUN ALL and Return in the address entry both end in run_all.
void App::run_geoip() {
    start_lookup(*_context, Lookups::GeoIP);
}

void App::run_whois() {
    start_lookup(*_context, Lookups::Registry);
}

void App::run_all() {
    start_lookup(*_context, Lookups::All);
}

// The leading :: is needed: inside the class the plain name finds this member, which takes no
// arguments, and not the function of the theme.
void App::apply_theme() {
    ::tarvelin::apply_theme(_master, this);
}

void App::export_report() {
    const std::string entry = _context->address().get().toStdString();
    Dialogs& dialogs = _context->dialogs();
    // Only a blank entry is stopped here; any other text goes on, untrimmed, to
    // build_report_record.
    if (trim_unicode(entry).empty()) {
        dialogs.info(this, QStringLiteral("Nothing to export"),
                     QStringLiteral("Enter an IP and run a lookup first."));
        return;
    }
    // Every failure takes this one way out: a line in the log and a dialog with the same text.
    const auto fail = [this, &dialogs](const std::string& error) {
        log("Report export failed: " + error, "ERROR");
        dialogs.error(this, QStringLiteral("Export failed"), QString::fromStdString(error));
    };
    // Runs as a slot, and Qt does not support exceptions that leave one, so everything thrown
    // below ends in fail().
    try {
        // One moment for both: the stamp in the names matches the timestamp inside.
        const std::time_t moment = std::time(nullptr);
        // A copy, so that the sources added next go into the export only and the context's own
        // results stay unchanged.
        LastResults last = _context->last_results();
        last.sources = window_sources(*_context, moment);
        const ValueTree report = build_report_record(entry, iso_of(moment), last);
        // The name is built from the address as the report holds it, not from the raw text of the
        // entry.
        const std::string base =
            report_base_name(report.at("ip").get<std::string>(), stamp_of(moment));
        const std::string folder = _context->REPORTS_DIR.string();
        const ReportFiles files = write_report_files(folder, base, report);
        if (files.error) {
            // A JSON report written before a failing text report stays where it is.
            fail(*files.error);
            return;
        }
        // Reached only when no error was reported, so the log, the status line and the dialog
        // speak of a finished export.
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

void App::export_evidence() {
    // Follows the same course as export_report, but the user picks the target, and the result is a
    // folder with a record of the run beside the report.
    const std::string entry = _context->address().get().toStdString();
    Dialogs& dialogs = _context->dialogs();
    if (trim_unicode(entry).empty()) {
        dialogs.info(this, QStringLiteral("Nothing to export"),
                     QStringLiteral("Enter an IP and run a lookup first."));
        return;
    }
    const auto fail = [this, &dialogs](const std::string& error) {
        log("Evidence export failed: " + error, "ERROR");
        dialogs.error(this, QStringLiteral("Export failed"), QString::fromStdString(error));
    };
    // A new folder (or an empty one): the name typed in the save dialog.
    const std::optional<QString> chosen = _context->save_file(
        QStringLiteral("evidence"), QStringLiteral("Export evidence into a new folder"), QString(),
        {{QStringLiteral("Folder"), QStringLiteral("*")}});
    // A cancelled dialog ends the export silently, with neither an error nor a log line.
    if (!chosen || chosen->isEmpty()) return;
    // Encoded the way Qt names files on this system, for use as a path; the success dialog shows
    // the name as it was chosen.
    const std::string path = QFile::encodeName(*chosen).toStdString();
    try {
        EvidenceFolder::Opened opened = EvidenceFolder::open(path);
        // No folder object means that the chosen place could not be used, and the reason is in
        // opened.error. This is checked before any report is built.
        if (!opened.folder) {
            fail(opened.error);
            return;
        }
        const std::time_t moment = std::time(nullptr);
        LastResults last = _context->last_results();
        last.sources = window_sources(*_context, moment);
        const ValueTree report = build_report_record(entry, iso_of(moment), last);
        EvidenceRun run;
        run.program = APP_TITLE;
        // Names the menu action in place of a command line, with the address as the report holds
        // it.
        run.invocation =
            "Export Evidence... (the address " + report.at("ip").get<std::string>() + ")";
        run.command = "lookup";
        // The start is the same moment that stamps the report and its sources, here in UTC.
        run.started_at = utc_iso_of(moment);
        // Taken before the files are written, because the run record is itself an argument of the
        // write.
        run.finished_at = now_utc_iso();
        // A returned value is an error text; an empty optional means success. The folder object
        // belongs to `opened` and lives until the end of the try block, so it outlasts the write.
        if (const auto error = write_lookup_evidence(*opened.folder, entry, report, last, run)) {
            fail(*error);
            return;
        }
        log("Evidence exported: " + path);
        set_status("Exported evidence to " + path, false);
        dialogs.info(this, QStringLiteral("Export successful"),
                     QStringLiteral("Evidence saved in:\n\n") + *chosen);
    } catch (const std::exception& e) {
        fail(e.what());
    } catch (...) {
        fail("unknown failure");
    }
}

}  // namespace tarvelin
