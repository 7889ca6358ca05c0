// The Databases tab: the three database paths with Browse, Reload and Show Metadata, what
// each slot holds (open with its type and build date, no file at its path, or the reason it
// could not be opened) and the exit list's state, and the metadata pane. The chosen files are
// opened by Reload, and at start when a path is filled (given on the command line, kept from
// the last run, or found in a standard GeoIP folder). UI thread only.
#pragma once

#include <QString>
#include <QWidget>
#include <array>
#include <ctime>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/text_var.h"
#include "app/window_context.h"
#include "common/value_tree.h"
#include "geo/database_slot.h"

class QLabel;
class QPlainTextEdit;

namespace tarvelin {

// The folders in which a GeoIP database is looked for when no path is remembered:
// /usr/share/GeoIP, /var/lib/GeoIP, /usr/local/share/GeoIP and $XDG_DATA_HOME/GeoIP
// (~/.local/share/GeoIP when XDG_DATA_HOME is not an absolute path: program_paths.h).
std::vector<std::filesystem::path> standard_geoip_folders();

// The first file of `slot`'s usual names (GeoLite2-City.mmdb, GeoIP2-City.mmdb, ...) found in
// `folders`, in the folders' order.
std::optional<std::filesystem::path> find_database(
    DatabaseSlot slot, const std::vector<std::filesystem::path>& folders);

// One line of the slot display, such as "City: open: GeoLite2-City, built 2024-05-01 (12 days
// ago)". `metadata` is the slot's entry of the engine's metadata record (null when the slot
// is closed), `failure` the text of the failure when this slot could not be opened. `warn` is
// set when the line deserves the warning tone: a path that names nothing, a failure, a file
// that suits another slot, or a database built more than a year ago.
struct SlotLine {
    QString text;
    bool warn = false;
};
SlotLine describe_slot(DatabaseSlot slot, const std::string& path, const ValueTree& metadata,
                       const std::optional<std::string>& failure, std::time_t now);

class DbTab final : public QWidget {
  public:
    DbTab(WindowContext& context, QWidget* parent);

    // The paths as the entries hold them.
    TextVar& var_city_db() { return _var_city_db; }
    TextVar& var_country_db() { return _var_country_db; }
    TextVar& var_asn_db() { return _var_asn_db; }
    TextVar& path_of(DatabaseSlot slot);
    QPlainTextEdit* txt_dbmeta() const { return _txt_dbmeta; }

    // Browse: a file dialog for .mmdb files; the chosen path goes into `path`.
    void pick_mmdb(TextVar& path);
    // Reload: opens the three paths as the entries hold them, each on its own, shows what each
    // slot holds and the metadata. A file that cannot be opened is named in its slot's line and
    // logged at ERROR (a path that names nothing, or a file for another slot, at WARN); on a
    // failure the metadata pane and the status line keep what they showed.
    void reload();
    // Show Metadata: the engine's metadata record as indented JSON, scrolled to its start.
    void refresh_meta();

    // At start: fills the entries (command line first, then the remembered paths, then, with
    // nothing remembered, the standard folders) and opens them when any is filled.
    void open_at_start(const std::array<std::optional<QString>, 3>& given,
                       const std::vector<std::filesystem::path>& folders);
    // Keeps the entries' paths in the settings.
    void remember_paths();

  private:
    // Opens the entries' paths; each slot in trouble (a path that names nothing, a file that
    // cannot be opened, a file that suits another slot) is logged, and written on standard
    // error when `given` on the command line. The problems, one per slot ("" for none), go to
    // `problems`. The failure text of the first slot that could not be opened, else nullopt.
    std::optional<std::string> open_paths(const std::array<bool, 3>& given = {},
                                          std::vector<std::string>* problems = nullptr);
    // Shows what each slot holds; `opened` (just after an open) also logs each slot in trouble
    // and gives the problems, one per slot ("" for none).
    std::vector<std::string> show_slots(bool opened);

    WindowContext& _context;
    TextVar _var_city_db;
    TextVar _var_country_db;
    TextVar _var_asn_db;
    std::array<QLabel*, 3> _slot_labels{};
    QLabel* _lbl_exit_list = nullptr;
    QPlainTextEdit* _txt_dbmeta = nullptr;
    // Each old database is named with its age once per run (the status line and the log).
    std::set<std::string> _aged_named;
    std::string _age_note;  // the note of the last opening, empty when none
};

}  // namespace tarvelin
