/*
 * Fills the three database path entries, has the GeoIP engine open them and shows what became of
 * each slot. Paths come from the command line, the settings, the standard folders or a file
 * dialog; nothing is opened until open_paths hands all three to the engine. show_slots then reads
 * the engine's record and errors back, and describe_slot turns each into one line with a tone.
 * Reload and the start share this path, but only Reload stores the paths and refreshes the
 * metadata pane. The code matches slots by index, so the labels, failures, problems and command
 * line values must keep the order of DATABASE_SLOTS.
 */
#include "app/db_tab.h"

#include <QBoxLayout>
#include <QFile>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QSettings>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <string>
#include <system_error>

#include "analysis_engine/analysis_engine.h"
#include "app/tab_kit.h"
#include "app/text_feed.h"
#include "app/theme.h"
#include "common/json_text.h"
#include "common/program_paths.h"
#include "export/sources.h"
#include "geo/geoip_engine.h"

namespace tarvelin {
namespace {

constexpr long SECONDS_PER_DAY = 24L * 60 * 60;
// A plain 365 without leap days: it decides a wording, not a date.
constexpr long DAYS_PER_YEAR = 365;

// The bytes of a path as the file system takes them.
std::string file_system_path(const QString& path) {
    return QFile::encodeName(path).toStdString();
}

// The length is passed along, so the view needs no terminating null. The bytes are read as UTF-8.
QString qt_text(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// The slot's key in the engine's metadata record, and its name in the settings.
const char* slot_name(DatabaseSlot slot) {
    switch (slot) {
        case DatabaseSlot::City:
            return "City";
        case DatabaseSlot::Country:
            return "Country";
        case DatabaseSlot::Asn:
            return "ASN";
    }
    // Reached only by a value outside the enumerators; the switch has no default.
    return "";
}

// Gives "databases/city", "databases/country" and "databases/asn". These keys outlive the program,
// so a changed slot_name would orphan the remembered paths, besides missing the engine's metadata
// entries.
QString settings_key(DatabaseSlot slot) {
    return QStringLiteral("databases/%1").arg(QString::fromLatin1(slot_name(slot)).toLower());
}

// As the engine decides whether to open a slot: a path that names an existing entry.
bool names_existing_entry(const std::string& path) {
    // A path handed to the system ends at its first null character, so one with a null inside
    // would be tested under a shorter name than the one entered.
    if (path.empty() || path.find('\0') != std::string::npos) return false;
    std::error_code ec;
    // With the error code nothing is thrown: a path that cannot be examined, for example for lack
    // of permission on its folder, counts as naming nothing.
    return std::filesystem::exists(std::filesystem::path(path), ec);
}

// The date is taken in UTC, so the same build shows the same day in every time zone.
QString date_of(std::time_t moment) {
    std::tm utc{};
    gmtime_r(&moment, &utc);
    char text[16];
    std::strftime(text, sizeof text, "%Y-%m-%d", &utc);
    return QString::fromLatin1(text);
}

}  // namespace

// The order is the precedence: a database in a system folder is taken before one in the user's own
// data folder.
std::vector<std::filesystem::path> standard_geoip_folders() {
    return {"/usr/share/GeoIP", "/var/lib/GeoIP", "/usr/local/share/GeoIP",
            user_data_home() / "GeoIP"};
}

// The folder counts before the name: GeoIP2-City.mmdb in the first folder wins over
// GeoLite2-City.mmdb in the second. Only within one folder does the GeoLite2 name come first.
std::optional<std::filesystem::path> find_database(
    DatabaseSlot slot, const std::vector<std::filesystem::path>& folders) {
    const std::string name = slot_name(slot);
    const std::string kind = slot == DatabaseSlot::Asn ? "ASN" : name;
    const std::string names[] = {"GeoLite2-" + kind + ".mmdb", "GeoIP2-" + kind + ".mmdb"};
    for (const std::filesystem::path& folder : folders) {
        for (const std::string& file : names) {
            std::error_code ec;
            const std::filesystem::path candidate = folder / file;
            // A missing or unreadable folder sets the error code and gives false, so the search
            // simply goes on to the next candidate.
            if (std::filesystem::is_regular_file(candidate, ec)) return candidate;
        }
    }
    return std::nullopt;
}

// A metadata object means the slot is open and settles the line, whatever the path entry says by
// now. Only without one do the path and the failure count, in this order: empty path, missing
// file, failed opening, not opened. The function logs nothing and takes the time as a parameter,
// so its result depends on its arguments and, for a closed slot, on whether the path exists.
SlotLine describe_slot(DatabaseSlot slot, const std::string& path, const ValueTree& metadata,
                       const std::optional<std::string>& failure, std::time_t now) {
    const QString head = QString::fromLatin1(slot_name(slot)) + QStringLiteral(": ");
    if (metadata.is_object() && metadata.contains("error")) {
        return {head + QStringLiteral("open, its metadata could not be read: ") +
                    qt_text(text_form(metadata.at("error"))),
                true};
    }
    if (metadata.is_object()) {
        QString text = head + QStringLiteral("open: ") +
                       qt_text(text_form(metadata.value("database_type", ValueTree())));
        // The record layout the file was recognised as, when the engine names it.
        if (const auto family = metadata.find("family");
            family != metadata.end() && family->is_string()) {
            text += QStringLiteral(" (") + qt_text(family->get<std::string>()) + QLatin1Char(')');
        }
        const ValueTree& epoch = metadata.value("build_epoch", ValueTree());
        bool old = false;
        // Without a whole number as build time the line carries neither a date nor an age, and age
        // alone then never gives the warning tone.
        if (epoch.is_number_integer() || epoch.is_number_unsigned()) {
            const auto built = static_cast<std::time_t>(epoch.get<long long>());
            text += QStringLiteral(", built ") + date_of(built);
            // Whole days, rounded towards zero: a file built 36 hours ago gives 129600 / 86400 =
            // 1, shown as "(1 day ago)".
            const long days = static_cast<long>((now - built) / SECONDS_PER_DAY);
            // A build time ahead of the clock gets its date but no age. Without this test a file
            // 12 hours ahead would also come out as day 0 and read "(today)".
            if (now >= built) {
                text += days == 0   ? QStringLiteral(" (today)")
                        : days == 1 ? QStringLiteral(" (1 day ago)")
                                    : QStringLiteral(" (%1 days ago)").arg(days);
            }
            old = days > OLD_DATABASE_DAYS;
            // The year is tested first, as the stronger wording: 366 days read "older than a
            // year", while 365 fall through to the OLD_DATABASE_DAYS test. The tone follows that
            // constant, not the year.
            if (days > DAYS_PER_YEAR) {
                text += QStringLiteral(", older than a year");
            } else if (old) {
                text += QStringLiteral(", older than %1 days").arg(OLD_DATABASE_DAYS);
            }
        }
        if (const auto versions = metadata.find("ip_versions");
            versions != metadata.end() && versions->is_string()) {
            text += QStringLiteral(", ") + qt_text(versions->get<std::string>());
        }
        // A file that suits another slot better says so, in the warning tone.
        if (const auto hint = metadata.find("hint"); hint != metadata.end() && hint->is_string()) {
            text += QStringLiteral("; ") + qt_text(hint->get<std::string>());
            // From here the flag stands for the warning tone as such, so even a file built today
            // is marked when it carries a hint.
            old = true;
        }
        return {text, old};
    }
    if (path.empty()) return {head + QStringLiteral("no path chosen"), false};
    // A path that names nothing is a mistake to see, unlike a slot left empty.
    if (!names_existing_entry(path)) return {head + QStringLiteral("no file at this path"), true};
    if (failure) return {head + QStringLiteral("could not open: ") + qt_text(*failure), true};
    // The file exists but no opening has succeeded or failed, as when the tab is first built,
    // before the paths are opened.
    return {head + QStringLiteral("not opened"), false};
}

// The context's geo and analysis engines must exist before the tab is built, since the constructor
// reads both. The entries start with the engine's default paths; open_at_start may replace them
// later.
DbTab::DbTab(WindowContext& context, QWidget* parent)
    : QWidget(parent),
      _context(context),
      _var_city_db(qt_text(DEFAULT_DB_CITY)),
      _var_country_db(qt_text(DEFAULT_DB_COUNTRY)),
      _var_asn_db(qt_text(DEFAULT_DB_ASN)) {
    setObjectName(QStringLiteral("tab_db"));
    setAutoFillBackground(true);
    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(0);
    grid->setColumnStretch(0, 1);
    // The metadata pane's row takes all the spare height; the rows above keep their natural size.
    grid->setRowStretch(3, 1);

    // Row 0: one line per database.
    auto* paths = new QWidget(this);
    paths->setObjectName(QStringLiteral("frm_db_paths"));
    auto* rows = new QGridLayout(paths);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(0);
    rows->setColumnStretch(1, 1);
    struct PathRow {
        const char* label;
        TextVar* path;
        const char* entry_name;
        const char* button_name;
    };
    const PathRow path_rows[] = {
        {"City (GeoLite2-City.mmdb)", &_var_city_db, "ent_city_db", "btn_browse_city"},
        {"Country (GeoLite2-Country.mmdb)", &_var_country_db, "ent_country_db",
         "btn_browse_country"},
        {"ASN (GeoLite2-ASN.mmdb)", &_var_asn_db, "ent_asn_db", "btn_browse_asn"},
    };
    int row = 0;
    for (const PathRow& r : path_rows) {
        auto* label = new QLabel(QString::fromLatin1(r.label), paths);
        auto* entry = new QLineEdit(paths);
        entry->setObjectName(QString::fromLatin1(r.entry_name));
        r.path->bind(entry);
        auto* browse = new QPushButton(QStringLiteral("Browse"), paths);
        browse->setObjectName(QString::fromLatin1(r.button_name));
        QBoxLayout* label_cell = padded(label, 0, 4, 0, 4);
        label_cell->setAlignment(label, Qt::AlignLeft | Qt::AlignVCenter);
        rows->addLayout(label_cell, row, 0);
        rows->addLayout(padded(entry, 8, 4, 8, 4), row, 1);
        QBoxLayout* button_cell = padded(browse, 0, 4, 0, 4);
        button_cell->setAlignment(browse, Qt::AlignRight | Qt::AlignVCenter);
        rows->addLayout(button_cell, row, 2);
        // The pointer is copied into the lambda because r and path_rows end with the constructor.
        // It points to a member of this tab, which is also the connection's context, so it stays
        // valid for as long as the slot can run.
        connect(browse, &QPushButton::clicked, this, [this, path = r.path] { pick_mmdb(*path); });
        ++row;
    }
    grid->addLayout(padded(paths, 10, 10, 10, 10), 0, 0);

    // Row 1: the actions and the note on the exit list.
    auto* actions = new QHBoxLayout;
    actions->setContentsMargins(10, 0, 10, 10);
    actions->setSpacing(0);
    auto* reload_button = new QPushButton(QStringLiteral("Reload"), this);
    reload_button->setObjectName(QStringLiteral("btn_reload_dbs"));
    auto* show = new QPushButton(QStringLiteral("Show Metadata"), this);
    show->setObjectName(QStringLiteral("btn_show_metadata"));
    const std::filesystem::path own_list = _context.USER_ASSETS_DIR / EXIT_LIST_FILE_NAME;
    QLabel* note = dim_note(this, QStringLiteral("lbl_db_note"),
                            QStringLiteral("Optional: provide tor exits in %1 (one IP per line).")
                                .arg(QString::fromStdString(own_list.string())));
    actions->addWidget(reload_button);
    actions->addSpacing(8);
    actions->addWidget(show);
    actions->addStretch(1);
    actions->addWidget(note);
    grid->addLayout(actions, 1, 0);

    // Row 2: what each slot holds and the exit list's state, one line each.
    auto* states = new QVBoxLayout;
    states->setContentsMargins(10, 0, 10, 10);
    states->setSpacing(2);
    const char* const state_names[] = {"lbl_db_state_city", "lbl_db_state_country",
                                       "lbl_db_state_asn"};
    for (std::size_t i = 0; i < _slot_labels.size(); ++i) {
        _slot_labels[i] = new QLabel(this);
        _slot_labels[i]->setObjectName(QString::fromLatin1(state_names[i]));
        // Plain text keeps paths and texts from a database file literal; by default a label would
        // render anything that looks like markup.
        _slot_labels[i]->setTextFormat(Qt::PlainText);
        _slot_labels[i]->setTextInteractionFlags(Qt::TextSelectableByMouse);
        states->addWidget(_slot_labels[i]);
    }
    _lbl_exit_list = new QLabel(this);
    _lbl_exit_list->setObjectName(QStringLiteral("lbl_db_state_exit_list"));
    _lbl_exit_list->setTextFormat(Qt::PlainText);
    states->addWidget(_lbl_exit_list);
    grid->addLayout(states, 2, 0);

    // Row 3: the metadata pane.
    _txt_dbmeta = make_text_area(this, QStringLiteral("txt_dbmeta"), 18);
    add_with_vertical_bar(grid, _txt_dbmeta, 3, QStringLiteral("txt_dbmeta_yscroll"));

    connect(reload_button, &QPushButton::clicked, this, &DbTab::reload);
    connect(show, &QPushButton::clicked, this, &DbTab::refresh_meta);

    // The exit list is read once, when the analysis engine starts.
    const std::filesystem::path exit_list = _context.analysis->exit_list_path;
    std::error_code ec;
    // Tells a missing file from one that is there but gave no addresses. The path is inserted
    // last, so a percent sign followed by a digit in it is not taken for a placeholder.
    _lbl_exit_list->setText(std::filesystem::exists(exit_list, ec)
                                ? QStringLiteral("Exit list: %1 addresses read from %2")
                                      .arg(_context.analysis->_exit_set.size())
                                      .arg(QString::fromStdString(exit_list.string()))
                                : QStringLiteral("Exit list: none present (no file at %1)")
                                      .arg(QString::fromStdString(exit_list.string())));
    set_tone(_lbl_exit_list, Tone::Dim);
    // Comes last because it writes to the slot labels made above. With false it logs nothing, as
    // no opening has been tried here yet.
    show_slots(false);
}

// Returns the member itself, so a caller can both read the entry and set it. It ties a slot to its
// entry for show_slots, remember_paths and open_at_start.
TextVar& DbTab::path_of(DatabaseSlot slot) {
    switch (slot) {
        case DatabaseSlot::City:
            return _var_city_db;
        case DatabaseSlot::Country:
            return _var_country_db;
        case DatabaseSlot::Asn:
            return _var_asn_db;
    }
    return _var_city_db;
}

// Only fills the entry: the engine keeps its open databases, and the slot's line stays as it is
// until the next Reload.
void DbTab::pick_mmdb(TextVar& path) {
    const std::optional<QString> chosen =
        _context.open_file(QStringLiteral("mmdb"), QStringLiteral("Select .mmdb database"),
                           {{QStringLiteral("MaxMind DB"), QStringLiteral("*.mmdb")},
                            {QStringLiteral("All Files"), QStringLiteral("*.*")}});
    // An empty answer is a dialog closed without a choice.
    if (chosen && !chosen->isEmpty()) path.set(*chosen);
}

std::optional<std::string> DbTab::open_paths(const std::array<bool, 3>& given,
                                             std::vector<std::string>* problems_out) {
    // The entries as they stand: a blank at either end is part of the file name.
    const std::optional<std::string> failure = _context.geo->set_paths(
        file_system_path(_var_city_db.get()), file_system_path(_var_country_db.get()),
        file_system_path(_var_asn_db.get()));
    // Must follow set_paths, since it reads the metadata and the errors that the opening left in
    // the engine.
    const std::vector<std::string> problems = show_slots(true);
    // An old database is named once per run, in the status line and the log.
    _age_note.clear();
    const std::time_t now = std::time(nullptr);
    for (const DatabaseSource& db : _context.geo->database_sources(false)) {
        const std::int64_t age = database_age_days(db.build_epoch, now);
        // The age is tested first, so only old databases enter the set. Path and build date
        // together form the key: reloading the same file stays quiet, while another old build put
        // at the same path is named again.
        if (age <= OLD_DATABASE_DAYS ||
            !_aged_named.insert(db.path + "\n" + db.build_date).second) {
            continue;
        }
        const std::string note = "the " + db.slot + " database " + db.file_name + " is " +
                                 std::to_string(age) + " days old (built " + db.build_date + ")";
        _context.log("Warning: " + note, "WARN");
        // Joins several notes into one sentence: "Warning: the City database ...; the ASN database
        // ...". The full stop is left to the callers of the text.
        _age_note += (_age_note.empty() ? "Warning: " : "; ") + note;
    }
    if (!_age_note.empty()) _context.set_status(_age_note + ".", false);
    if (failure) {
        // One write, so that a worker's line never splits it.
        std::cerr << ("Database reload failed: " + *failure + "\n") << std::flush;
    }
    // A path given on the command line that names nothing, or a file in the wrong slot, is
    // told where the command was typed too.
    for (std::size_t i = 0; i < given.size(); ++i) {
        // Reload passes no flags, so its slot problems go to the log alone. The index links a
        // command line value to the problem of the same slot.
        if (given[i] && !problems[i].empty()) std::cerr << ("tarvelin: " + problems[i] + "\n");
    }
    std::cerr << std::flush;
    if (problems_out != nullptr) *problems_out = problems;
    return failure;
}

void DbTab::reload() {
    // Stored before the opening, so the paths are kept for the next start even when a file fails
    // to open.
    remember_paths();
    // On a failure the pane and the status line keep what they showed.
    if (open_paths()) return;
    refresh_meta();
    _context.log("Databases reloaded.");
    // This replaces the status that open_paths may just have set, so the age note is repeated here
    // or it would be lost.
    _context.set_status(
        _age_note.empty() ? "Databases reloaded." : "Databases reloaded. " + _age_note + ".",
        false);
}

// One pass does the display and the reporting: labels, tooltips and tones are renewed on each
// call, whereas problems are collected and logged only when `opened` is set. Each slot reports at
// most one problem.
std::vector<std::string> DbTab::show_slots(bool opened) {
    const ValueTree metadata = _context.geo->metadata();
    const std::array<std::optional<std::string>, 3> failures = _context.geo->slot_errors();
    const std::time_t now = std::time(nullptr);
    std::vector<std::string> problems(DATABASE_SLOTS.size());
    for (std::size_t i = 0; i < DATABASE_SLOTS.size(); ++i) {
        const DatabaseSlot slot = DATABASE_SLOTS[i];
        const std::string path = file_system_path(path_of(slot).get());
        const ValueTree& entry = metadata.value(slot_name(slot), ValueTree());
        // A slot's error counts only while it has no metadata entry; an open slot is described by
        // its record alone.
        const std::optional<std::string>& failure = entry.is_null() ? failures[i] : std::nullopt;
        const SlotLine line = describe_slot(slot, path, entry, failure, now);
        const std::string head = std::string(slot_name(slot)) + " database " + path + ": ";
        if (opened && failure) {
            problems[i] = head + "could not open: " + *failure;
            _context.log(problems[i], "ERROR");
        } else if (opened && !path.empty() && !names_existing_entry(path)) {
            problems[i] = head + "no file at this path";
            _context.log(problems[i], "WARN");
        } else if (const auto hint = entry.is_object() ? entry.find("hint") : entry.end();
                   opened && entry.is_object() && hint != entry.end() && hint->is_string()) {
            // A hint is a warning about a database that did open, so it appears among the problems
            // without adding to the failure that open_paths returns.
            problems[i] = head + hint->get<std::string>();
            _context.log(problems[i], "WARN");
        }
        _slot_labels[i]->setText(line.text);
        // What the record of this file fills, on hovering its line.
        QStringList fills;
        if (const auto list = entry.is_object() ? entry.find("fills") : entry.end();
            entry.is_object() && list != entry.end() && list->is_array()) {
            for (const ValueTree& field : *list) {
                if (field.is_string()) fills << qt_text(field.get<std::string>());
            }
        }
        // Set on each pass, also without a list, so that a line does not keep the fields of a file
        // opened before.
        _slot_labels[i]->setToolTip(fills.isEmpty() ? QString()
                                                    : QStringLiteral("Fills: ") +
                                                          fills.join(QStringLiteral(", ")));
        set_tone(_slot_labels[i], line.warn ? Tone::Warn : Tone::Main);
    }
    return problems;
}

// Shows the databases the engine holds now, not the entries: a path typed or picked since the last
// opening does not appear here.
void DbTab::refresh_meta() {
    TextFeed::of(_txt_dbmeta)->set(safe_json(_context.geo->metadata()));
    _txt_dbmeta->verticalScrollBar()->setValue(0);
    _txt_dbmeta->horizontalScrollBar()->setValue(0);
}

// Empty entries are stored too. Once the keys exist, open_at_start no longer searches the standard
// folders, so a slot the user has cleared stays empty at the next start.
void DbTab::remember_paths() {
    QSettings& settings = _context.settings();
    for (const DatabaseSlot slot : DATABASE_SLOTS)
        settings.setValue(settings_key(slot), path_of(slot).get());
}

// Each slot is filled on its own, so a command line path for one leaves the others to the settings
// or the folders. Nothing is stored here: a path given for this run is not remembered by this
// method.
void DbTab::open_at_start(const std::array<std::optional<QString>, 3>& given,
                          const std::vector<std::filesystem::path>& folders) {
    QSettings& settings = _context.settings();
    bool remembered = false;
    // One remembered key is enough to turn off the folder search for all three slots; a slot whose
    // own key is missing then gets an empty path.
    for (const DatabaseSlot slot : DATABASE_SLOTS)
        remembered = remembered || settings.contains(settings_key(slot));
    bool any = false;
    for (std::size_t i = 0; i < DATABASE_SLOTS.size(); ++i) {
        const DatabaseSlot slot = DATABASE_SLOTS[i];
        std::optional<QString> path = given[i];
        if (!path && remembered) path = settings.value(settings_key(slot)).toString();
        if (!path && !remembered) {
            if (auto found = find_database(slot, folders))
                path = QString::fromStdString(found->string());
        }
        // With no path from any source, the entry keeps the default it was built with, and that
        // default still counts in the test for something to open.
        if (path) path_of(slot).set(*path);
        any = any || !path_of(slot).get().isEmpty();
    }
    if (!any) return;
    std::vector<std::string> problems;
    open_paths({given[0].has_value(), given[1].has_value(), given[2].has_value()}, &problems);
    // The first slot in trouble is the window's first status, in place of "Ready.".
    for (const std::string& problem : problems) {
        if (problem.empty()) continue;
        // Takes the place of an age warning that open_paths may have put in the status line; that
        // warning remains in the log.
        _context.set_status(problem + " (see the Databases tab)");
        break;
    }
}

}  // namespace tarvelin
