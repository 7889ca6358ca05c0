#include "app/batch_tab.h"

#include <QBoxLayout>
#include <QCheckBox>
#include <QFile>
#include <QGridLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QSettings>
#include <QTabWidget>
#include <QTextCursor>
#include <QTextDocument>
#include <QTreeWidget>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "app/app.h"
#include "app/summary_view.h"
#include "app/tab_kit.h"
#include "app/text_feed.h"
#include "app/world_map_view.h"
#include "common/text_file.h"
#include "common/utf8.h"
#include "export/batch_csv.h"
#include "export/batch_list.h"
#include "export/batch_run.h"
#include "registry/bulk_lookup.h"

namespace tarvelin {
namespace {

// Each preview area shows at most this many characters of its CSV text.
constexpr std::size_t PREVIEW_CHARS = 250000;
// The IP table shows at most this many rows of the CSV (the export holds them all).
constexpr std::size_t TABLE_ROWS = 10000;

// A grid in which the rows that stretch get the height they ask for plus an equal share of the
// height left over, or less an equal share of the height missing. QGridLayout alone shares the
// whole height by stretch factor (it takes a stretching row's minimum for what it asks), which
// would even out the 12-line input area and the 10-line previews.
class ExtraShareGrid final : public QGridLayout {
  public:
    ExtraShareGrid(QWidget* parent, std::vector<int> stretching_rows)
        : QGridLayout(parent), _rows(std::move(stretching_rows)) {}

    void setGeometry(const QRect& rect) override {
        share_extra_height(rect.height());
        QGridLayout::setGeometry(rect);
    }

  private:
    int asked_height(int row) const {
        int height = 0;
        for (int column = 0; column < columnCount(); ++column) {
            if (QLayoutItem* item = itemAtPosition(row, column))
                height = std::max(height, item->sizeHint().height());
        }
        return height;
    }

    // Factors equal to the heights wanted make the grid's proportional share give exactly them.
    void share_extra_height(int height) {
        const QMargins margins = contentsMargins();
        int extra = height - margins.top() - margins.bottom() -
                    verticalSpacing() * std::max(0, rowCount() - 1);
        for (int row = 0; row < rowCount(); ++row) extra -= asked_height(row);
        const int share = extra / static_cast<int>(_rows.size());
        for (const int row : _rows) {
            const int stretch = std::max(1, asked_height(row) + share);
            if (rowStretch(row) != stretch) setRowStretch(row, stretch);
        }
    }

    std::vector<int> _rows;
};

// The file system's form of a path chosen in a dialog.
std::string local_path(const QString& path) {
    return QFile::encodeName(path).toStdString();
}

// Lists up to this size are read at the click; a larger one on a thread of its own: reading,
// checking and copying ten megabytes holds the UI thread longer than an event may take.
constexpr std::uintmax_t READ_AT_ONCE_BYTES = std::uintmax_t{1} << 20;

// A list file's text as valid UTF-8 (read_text_file) with its line breaks made LF, or why it
// could not be read. Any thread.
ListFile read_list_file(const std::string& path) {
    try {
        ReadResult read = read_text_file(path);
        if (!read.ok) return {false, std::move(read.error), nullptr};
        return {true, {}, std::make_shared<const std::string>(normalize_newlines(read.text))};
    } catch (const std::exception& e) {
        return {false, path + ": " + e.what(), nullptr};
    }
}

// The preview of a CSV text, cut on the worker so that the UI thread only shows it.
std::string preview_of(const std::string& csv) {
    return truncate_code_points(csv, PREVIEW_CHARS);
}

// "Batch input: skipped 3 lines without a valid IP: "foo", "10.0.0.300", "x y"", each line
// cut to SHOWN_SKIPPED_CHARS characters.
std::string skipped_lines_message(const BatchList& list) {
    constexpr std::size_t SHOWN_SKIPPED_CHARS = 60;
    std::string message = "Batch input: skipped " + std::to_string(list.skipped) +
                          (list.skipped == 1 ? " line" : " lines") + " without a valid IP: ";
    for (std::size_t i = 0; i < list.first_skipped.size(); ++i) {
        const std::string& line = list.first_skipped[i];
        std::string shown = truncate_code_points(line, SHOWN_SKIPPED_CHARS);
        if (shown.size() < line.size()) shown += "...";
        message += (i == 0 ? "\"" : ", \"") + shown + "\"";
    }
    if (list.skipped > list.first_skipped.size()) message += ", ...";
    return message;
}

// A table row that sorts numbers by value and everything else as text.
class SortableRow final : public QTreeWidgetItem {
  public:
    using QTreeWidgetItem::QTreeWidgetItem;

    bool operator<(const QTreeWidgetItem& other) const override {
        const int column = treeWidget() != nullptr ? treeWidget()->sortColumn() : 0;
        bool mine_ok = false;
        bool other_ok = false;
        const double mine = text(column).toDouble(&mine_ok);
        const double theirs = other.text(column).toDouble(&other_ok);
        if (mine_ok && other_ok) return mine < theirs;
        if (mine_ok != other_ok) return mine_ok;  // numbers before texts
        return text(column) < other.text(column);
    }
};

void show_preview(QPlainTextEdit* area, std::string text) {
    TextFeed::of(area)->set(std::move(text));
    area->moveCursor(QTextCursor::Start);
    area->verticalScrollBar()->setValue(0);
    area->horizontalScrollBar()->setValue(0);
}

// What the window passes to a batch run besides the list: the registry settings of the run
// and the flag that Stop sets.
struct BatchRunSettings {
    BulkOptions registry;
    std::shared_ptr<std::atomic<bool>> stop;
};

// "Batch run (40 IPs)... 12/30" and, while a registry pauses the run, ", waiting for lacnic
// (42 s)": the progress of the registry lookups, counted in unique addresses.
std::string progress_text(const std::string& n, const BulkProgress& p) {
    std::string text =
        "Batch run (" + n + " IPs)... " + std::to_string(p.done) + "/" + std::to_string(p.total);
    if (!p.waiting_for.empty()) {
        text += ", waiting for " + p.waiting_for + " (" +
                std::to_string((p.wait.count() + 999) / 1000) + " s)";
    }
    return text;
}

// The batch task's worker: every lookup and both CSV texts on this thread; the kept texts,
// the previews, the log and the status line through the UI thread, each preview once.
void batch_worker(const TaskContext& task, const std::vector<std::string>& ips,
                  const BatchRunSettings& settings) {
    const std::string n = std::to_string(ips.size());
    try {
        task.set_status("Batch run (" + n + " IPs)...", true);
        task.log("Batch run start: " + n + " IPs");

        BatchAccumulator acc(*task.analysis, BatchAccumulator::Rows::Drop);
        BatchRegistryRun registry;
        registry.options = settings.registry;
        registry.stop = settings.stop.get();
        BulkSummary registry_summary;
        registry.summary = &registry_summary;
        // Progress reaches the status line at most every 100 ms, and always when a registry
        // starts or stops pausing the run.
        auto last_post = std::chrono::steady_clock::now() - std::chrono::seconds(1);
        std::string last_waiting;
        registry.progress = [&](const BulkProgress& p) {
            const auto now = std::chrono::steady_clock::now();
            if (now - last_post < std::chrono::milliseconds(100) && p.waiting_for == last_waiting &&
                p.done != p.total) {
                return;
            }
            last_post = now;
            last_waiting = p.waiting_for;
            task.set_status(progress_text(n, p), true);
        };
        const std::size_t incomplete = run_batch_lookups(
            ips, BatchSources{*task.geo, task.who.get(), *task.analysis}, acc, {}, registry);
        // The registry lines, when a registry was asked or a row lacks its data.
        if (task.who && (!registry_summary.registries.empty() || incomplete != 0)) {
            std::istringstream lines(bulk_summary_text(registry_summary));
            for (std::string line; std::getline(lines, line);) task.log("Registry " + line);
            if (incomplete != 0) {
                task.log(std::to_string(incomplete) + " of " + n +
                             " rows lack their registry data (see the registry lines above)",
                         "WARN");
            }
        }
        const bool stopped = settings.stop && settings.stop->load();

        std::string ip_csv = acc.take_ip_csv();
        std::string ip_preview = preview_of(ip_csv);
        task.post_to_ui(
            [csv = std::move(ip_csv), preview = std::move(ip_preview)](App& app) mutable {
                app.tab_batch()->show_ip_result(std::move(csv), std::move(preview));
            });

        const std::vector<AsnCluster> clusters = acc.clusters();
        std::string clusters_csv = cluster_csv(clusters);
        std::string clusters_preview = preview_of(clusters_csv);
        task.post_to_ui([csv = std::move(clusters_csv),
                         preview = std::move(clusters_preview)](App& app) mutable {
            app.tab_batch()->show_cluster_result(std::move(csv), std::move(preview));
        });

        // The summary and the map's layers are counted here, off the UI thread.
        auto summary = std::make_shared<const BatchSummary>(acc.summary(clusters));
        task.post_to_ui([summary = std::move(summary)](App& app) mutable {
            app.tab_batch()->show_summary_result(std::move(summary));
        });

        if (stopped) {
            task.log("Batch run stopped: the CSVs hold the rows finished before Stop.", "WARN");
            task.set_status("Batch run stopped.", false);
        } else {
            task.log("Batch run complete.");
            task.set_status("Batch run complete.", false);
        }
    } catch (const std::exception& e) {
        task.log(std::string("Batch run failed: ") + e.what(), "ERROR");
        task.set_status("Batch run failed.", false);
    } catch (...) {
        task.log("Batch run failed: unknown failure", "ERROR");
        task.set_status("Batch run failed.", false);
    }
}

// Lists longer than this are parsed on the batch's worker.
constexpr std::size_t LIST_PARSED_AT_ONCE = std::size_t{1} << 20;

void say_no_valid_ips(WindowContext& context) {
    context.dialogs().info(context.dialog_parent(), QStringLiteral("No valid IPs"),
                           QStringLiteral("No valid IPs found in input."));
}

void say_no_valid_ips(const TaskContext& task) {
    task.post_to_ui([](App& app) { say_no_valid_ips(app.context()); });
}

// The addresses of a batch list, its skipped lines logged; nullopt, with nothing to run, when
// the list is empty or holds no address (then "No valid IPs" is said). `where` is the window
// context or a task's, whichever thread parses.
template <typename Where>
std::optional<std::vector<std::string>> batch_addresses(const std::string& source, Where& where) {
    const std::string text = trim_unicode(source);
    if (text.empty()) return std::nullopt;
    BatchList list = read_batch_list(text);
    if (list.skipped > 0) where.log(skipped_lines_message(list), "WARN");
    if (list.ips.empty()) {
        say_no_valid_ips(where);
        return std::nullopt;
    }
    return std::move(list.ips);
}

}  // namespace

void BatchTab::stop_loading() {
    ++_list_reads;  // a list still being read is dropped when it comes
    _reading = false;
    _run_when_read = false;
    if (!_loading) return;
    _loading = false;
    TextFeed::of(_txt_batch_in)->clear();
    _txt_batch_in->setReadOnly(false);
}

void BatchTab::show_list(std::uint64_t read, const std::string& path, ListFile list) {
    if (read != _list_reads) return;  // stopped, or another load came after it
    _reading = false;
    const bool run_now = std::exchange(_run_when_read, false);
    if (!list.ok) {
        _context.dialogs().error(_context.dialog_parent(), QStringLiteral("Load failed"),
                                 QString::fromStdString(list.error));
        return;
    }
    _loaded_list = std::move(list.text);
    _loading_path = path;
    _loading = true;
    // Read-only until the area holds the whole list; list_shown ends the load, at once when
    // the list fits one piece of the feed.
    _txt_batch_in->setReadOnly(true);
    TextFeed::of(_txt_batch_in)->set(_loaded_list);
    if (run_now) run();
}

void BatchTab::list_shown() {
    if (!_loading) return;
    _loading = false;
    _txt_batch_in->setReadOnly(false);
    _context.log("Loaded IP list: " + _loading_path);
}

BatchTab::BatchTab(WindowContext& context, QWidget* parent) : QWidget(parent), _context(context) {
    setObjectName(QStringLiteral("tab_batch"));
    setAutoFillBackground(true);
    auto* grid = new ExtraShareGrid(this, {2, 5, 7});
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(0);
    grid->setColumnStretch(0, 1);

    grid->addLayout(tab_header(this, QStringLiteral("lbl_batch_title"),
                               QStringLiteral("Batch IP Lookup + ASN Clustering"),
                               QStringLiteral("btn_batch_load"), QStringLiteral("Load IP List")),
                    0, 0);

    grid->addLayout(padded(dim_note(this, QStringLiteral("lbl_batch_hint"),
                                    QStringLiteral("Paste IPs (one per line) or load from file.")),
                           10, 0, 10, 0),
                    1, 0);

    _txt_batch_in = make_text_area(this, QStringLiteral("txt_batch_in"), 12);
    grid->addLayout(padded(_txt_batch_in, 10, 4, 10, 10), 2, 0);

    auto* actions = new QHBoxLayout;
    actions->setContentsMargins(10, 0, 10, 10);
    actions->setSpacing(0);
    struct Action {
        const char* name;
        const char* text;
        void (BatchTab::*command)();
        int gap_after;  // -1: the stretch
    };
    const Action buttons[] = {
        {"btn_batch_run", "Run Batch (GeoIP + RDAP-lite)", &BatchTab::run, 8},
        {"btn_batch_stop", "Stop", &BatchTab::stop, 8},
        {"btn_batch_export_ips", "Export IP CSV", &BatchTab::export_ip_csv, 8},
        {"btn_batch_export_clusters", "Export ASN Cluster CSV", &BatchTab::export_cluster_csv, 8},
        {"btn_batch_table", "Show as Table", &BatchTab::toggle_table, 8},
        {"btn_batch_views", "Summary and Map", &BatchTab::toggle_views, -1},
        {"btn_batch_clear", "Clear", &BatchTab::clear_input, 0},
    };
    for (const Action& action : buttons) {
        auto* button = new QPushButton(QString::fromLatin1(action.text), this);
        button->setObjectName(QString::fromLatin1(action.name));
        connect(button, &QPushButton::clicked, this,
                [this, command = action.command] { (this->*command)(); });
        actions->addWidget(button);
        if (action.gap_after > 0) actions->addSpacing(action.gap_after);
        if (action.gap_after < 0) actions->addStretch(1);
    }
    _btn_batch_stop = findChild<QPushButton*>(QStringLiteral("btn_batch_stop"));
    _btn_batch_stop->setEnabled(false);
    _chk_reuse_networks = new QCheckBox(QStringLiteral("Reuse networks"), this);
    _chk_reuse_networks->setObjectName(QStringLiteral("chk_batch_reuse_networks"));
    _chk_reuse_networks->setToolTip(QStringLiteral(
        "An address inside a network range already answered in this run takes that answer: "
        "fewer registry requests, but a more specific registration inside that range is then "
        "not seen."));
    // On the right, before Clear.
    QPushButton* clear = findChild<QPushButton*>(QStringLiteral("btn_batch_clear"));
    actions->insertWidget(actions->indexOf(clear), _chk_reuse_networks);
    actions->insertSpacing(actions->indexOf(clear), 12);
    grid->addLayout(actions, 3, 0);

    grid->addLayout(padded(dim_note(this, QStringLiteral("lbl_batch_out"),
                                    QStringLiteral("IP Results (CSV preview)")),
                           10, 0, 10, 0),
                    4, 0);
    _txt_batch_out = make_text_area(this, QStringLiteral("txt_batch_out"), 10);
    // The IP rows as a sortable table share the cell of the preview; one of the two shows.
    _tbl_batch_ips =
        make_field_table(this, QStringLiteral("tbl_batch_ips"), QString(), QString(), 10);
    _tbl_batch_ips->setSortingEnabled(true);
    _tbl_batch_ips->sortByColumn(-1, Qt::AscendingOrder);
    _tbl_batch_ips->hide();
    auto* ip_cell = padded(_txt_batch_out, 10, 4, 10, 10);
    ip_cell->addWidget(_tbl_batch_ips);
    grid->addLayout(ip_cell, 5, 0);

    grid->addLayout(padded(dim_note(this, QStringLiteral("lbl_batch_clusters"),
                                    QStringLiteral("ASN Clusters (CSV preview)")),
                           10, 0, 10, 0),
                    6, 0);
    _txt_batch_clusters = make_text_area(this, QStringLiteral("txt_batch_clusters"), 10);
    grid->addLayout(padded(_txt_batch_clusters, 10, 4, 10, 10), 7, 0);

    // Summary and Map take the place of the two previews while shown.
    _nb_batch_views = new QTabWidget(this);
    _nb_batch_views->setObjectName(QStringLiteral("nb_batch_views"));
    _summary_view = new SummaryView(_nb_batch_views);
    _summary_view->setObjectName(QStringLiteral("view_batch_summary"));
    _nb_batch_views->addTab(_summary_view, QStringLiteral("Summary"));
    auto* map_page = new QWidget(_nb_batch_views);
    auto* map_layout = new QVBoxLayout(map_page);
    map_layout->setContentsMargins(4, 4, 4, 4);
    _map_batch = new WorldMapView(map_page);
    _map_batch->setObjectName(QStringLiteral("map_batch"));
    _map_batch->show_text(QStringLiteral("Run a batch to see where its addresses are."));
    map_layout->addWidget(_map_batch, 1);
    auto* map_actions = new QHBoxLayout;
    map_actions->addStretch(1);
    auto* save = new QPushButton(QStringLiteral("Save Map"), map_page);
    save->setObjectName(QStringLiteral("btn_batch_save_map"));
    connect(save, &QPushButton::clicked, this, &BatchTab::save_map);
    map_actions->addWidget(save);
    map_layout->addLayout(map_actions);
    _nb_batch_views->addTab(map_page, QStringLiteral("Map"));
    _nb_batch_views->hide();
    grid->addLayout(padded(_nb_batch_views, 10, 4, 10, 10), 4, 0, 4, 1);

    connect(findChild<QPushButton*>(QStringLiteral("btn_batch_load")), &QPushButton::clicked, this,
            &BatchTab::load);
    TextFeed* list_feed = TextFeed::of(_txt_batch_in);
    connect(list_feed, &TextFeed::text_filled, this, &BatchTab::list_shown);
    // Any change but the feed's own makes the area's text the list.
    connect(_txt_batch_in->document(), &QTextDocument::contentsChanged, this, [this, list_feed] {
        if (!list_feed->inserting()) _loaded_list.reset();
    });
}

void BatchTab::show_summary_result(std::shared_ptr<const BatchSummary> summary) {
    _batch_last_summary = std::move(summary);
    _summary_view->show_summary(_batch_last_summary);
    _map_batch->show_summary(_batch_last_summary);
}

bool BatchTab::showing_views() const {
    return !_nb_batch_views->isHidden();
}

void BatchTab::toggle_views() {
    const bool views = !showing_views();
    for (const char* name : {"lbl_batch_out", "lbl_batch_clusters"}) {
        if (auto* label = findChild<QWidget*>(QString::fromLatin1(name))) label->setVisible(!views);
    }
    _txt_batch_out->setVisible(!views && !_table_chosen);
    _tbl_batch_ips->setVisible(!views && _table_chosen);
    _txt_batch_clusters->setVisible(!views);
    _nb_batch_views->setVisible(views);
    if (auto* button = findChild<QPushButton*>(QStringLiteral("btn_batch_views"))) {
        button->setText(views ? QStringLiteral("CSV Previews") : QStringLiteral("Summary and Map"));
    }
}

void BatchTab::save_map() {
    if (_batch_last_summary == nullptr) {
        _context.dialogs().info(_context.dialog_parent(), QStringLiteral("Nothing to export"),
                                QStringLiteral("Run batch first."));
        return;
    }
    if (_context.busy()) return;
    const std::optional<QString> path = _context.save_file(
        QStringLiteral("map"), QStringLiteral("Save Map"), QStringLiteral(".png"),
        {{QStringLiteral("PNG image"), QStringLiteral("*.png")},
         {QStringLiteral("SVG image"), QStringLiteral("*.svg")},
         {QStringLiteral("All Files"), QStringLiteral("*.*")}});
    if (!path) return;
    // A map of a large batch takes longer to draw and encode than the window may stand still,
    // so the picture is made on a worker from a copy of what the map shows.
    _context.set_busy(true);
    _context.start_task([save = _map_batch->saver(), path = *path](const TaskContext& task) {
        const std::optional<QString> failure = save(path);
        task.post_to_ui([failure, path](App& app) {
            WindowContext& context = app.context();
            if (failure) {
                context.log("Save failed: " + failure->toStdString(), "ERROR");
                context.dialogs().error(context.dialog_parent(), QStringLiteral("Save failed"),
                                        *failure);
                return;
            }
            context.log("Saved: " + path.toStdString());
            context.dialogs().info(context.dialog_parent(), QStringLiteral("Saved"),
                                   QStringLiteral("Saved: %1").arg(path));
        });
    });
}

void BatchTab::clear_input() {
    stop_loading();
    TextFeed::of(_txt_batch_in)->clear();
    _loaded_list.reset();
}

void BatchTab::export_ip_csv() {
    save_text(_batch_last_csv, QStringLiteral(".csv"));
}

void BatchTab::export_cluster_csv() {
    save_text(_batch_last_clusters_csv, QStringLiteral("_clusters.csv"));
}

void BatchTab::show_ip_result(std::string csv, std::string preview) {
    _batch_last_csv = std::move(csv);
    show_preview(_txt_batch_out, std::move(preview));
    _table_filled = false;
    if (_tbl_batch_ips->isVisible()) fill_ip_table();
}

bool BatchTab::showing_table() const {
    return !_tbl_batch_ips->isHidden();
}

void BatchTab::toggle_table() {
    if (showing_views()) toggle_views();
    const bool table = !showing_table();
    _table_chosen = table;
    if (table && !_table_filled) fill_ip_table();
    _tbl_batch_ips->setVisible(table);
    _txt_batch_out->setVisible(!table);
    if (auto* button = findChild<QPushButton*>(QStringLiteral("btn_batch_table"))) {
        button->setText(table ? QStringLiteral("Show as CSV") : QStringLiteral("Show as Table"));
    }
}

void BatchTab::fill_ip_table() {
    // Built when first shown: a long run's rows cost nothing while the preview shows.
    _tbl_batch_ips->setSortingEnabled(false);
    _tbl_batch_ips->clear();
    const std::vector<std::vector<std::string>> lines =
        split_csv_lines(_batch_last_csv, TABLE_ROWS + 1);
    const auto cells = [](const std::vector<std::string>& fields) {
        QStringList texts;
        for (const std::string& field : fields) texts << QString::fromStdString(field);
        return texts;
    };
    if (!lines.empty()) {
        _tbl_batch_ips->setColumnCount(static_cast<int>(lines.front().size()));
        _tbl_batch_ips->setHeaderLabels(cells(lines.front()));
        QList<QTreeWidgetItem*> items;
        items.reserve(static_cast<qsizetype>(lines.size() - 1));
        for (std::size_t i = 1; i < lines.size(); ++i)
            items.append(new SortableRow(cells(lines[i])));
        _tbl_batch_ips->addTopLevelItems(items);
        for (int column = 0; column < _tbl_batch_ips->columnCount(); ++column)
            _tbl_batch_ips->resizeColumnToContents(column);
    }
    _tbl_batch_ips->setSortingEnabled(true);
    _table_filled = true;
}

void BatchTab::show_cluster_result(std::string csv, std::string preview) {
    _batch_last_clusters_csv = std::move(csv);
    show_preview(_txt_batch_clusters, std::move(preview));
}

void BatchTab::run() {
    if (_context.busy()) return;
    if (_reading) {
        _run_when_read = true;  // the list runs whole once it is read
        return;
    }
    // A loaded list runs whole, as read (valid UTF-8), while the area shows it unchanged:
    // still loading (the area is read-only until it holds all of it) or with a long line
    // shown cut. An edit makes the area's text the list.
    std::shared_ptr<const std::string> source =
        _loaded_list != nullptr
            ? _loaded_list
            : std::make_shared<const std::string>(_txt_batch_in->toPlainText().toStdString());
    BatchRunSettings settings;
    settings.registry.reuse_networks = _chk_reuse_networks->isChecked();
    settings.registry.rates = registry_rates();
    settings.stop = std::make_shared<std::atomic<bool>>(false);
    std::vector<std::string> ips;
    if (source->size() <= LIST_PARSED_AT_ONCE) {
        // A list without an address is told with the click.
        std::optional<std::vector<std::string>> parsed = batch_addresses(*source, _context);
        if (!parsed) return;
        ips = std::move(*parsed);
    }
    _stop_flag = settings.stop;
    _btn_batch_stop->setEnabled(true);
    _context.set_busy(true);
    _context.start_task([ips = std::move(ips), source = std::move(source),
                         settings](const TaskContext& task) mutable {
        if (ips.empty()) {
            // A large list is trimmed and parsed here: that takes longer than the window may
            // stand still.
            std::optional<std::vector<std::string>> parsed = batch_addresses(*source, task);
            if (parsed) ips = std::move(*parsed);
        }
        if (!ips.empty()) batch_worker(task, ips, settings);
        task.post_to_ui([](App& app) { app.tab_batch()->run_ended(); });
    });
}

void BatchTab::stop() {
    if (_stop_flag == nullptr || _stop_flag->load()) return;
    _stop_flag->store(true);
    _btn_batch_stop->setEnabled(false);
    _context.log("Batch run: Stop pressed; finishing the rows under way.");
}

void BatchTab::run_ended() {
    _stop_flag.reset();
    _btn_batch_stop->setEnabled(false);
}

std::map<std::string, double> BatchTab::registry_rates() {
    // Settings "registry_rates/NAME" = "N/s" or "N/min", as tarvelin-cli's --registry-rate.
    std::map<std::string, double> rates;
    QSettings& settings = _context.settings();
    for (const char* name : {"arin", "ripencc", "apnic", "lacnic", "afrinic"}) {
        const QString key = QStringLiteral("registry_rates/") + QString::fromLatin1(name);
        if (!settings.contains(key)) continue;
        const std::string text =
            std::string(name) + "=" + settings.value(key).toString().toStdString();
        const RegistryRateSetting rate = parse_registry_rate_setting(text);
        if (!rate.error.empty()) {
            _context.log("Setting " + key.toStdString() + " ignored: " + rate.error, "WARN");
            continue;
        }
        rates[rate.registry] = rate.per_second;
    }
    return rates;
}

void BatchTab::load() {
    const std::optional<QString> path =
        _context.open_file(QStringLiteral("list"), QStringLiteral("Load IP list (one per line)"),
                           {{QStringLiteral("Text"), QStringLiteral("*.txt")},
                            {QStringLiteral("All"), QStringLiteral("*.*")}});
    if (!path) return;
    const std::string file = local_path(*path);
    const std::uint64_t read = ++_list_reads;
    std::error_code ec;
    const std::uintmax_t size = std::filesystem::file_size(file, ec);
    if (ec || size <= READ_AT_ONCE_BYTES) {
        show_list(read, path->toStdString(), read_list_file(file));
        return;
    }
    // The area and a load under way stay as they are until the list has been read.
    _reading = true;
    try {
        std::thread([poster = _context.poster(), read, file, shown = path->toStdString()] {
            ListFile list = read_list_file(file);
            poster->post([read, shown, list = std::move(list)](App& app) mutable {
                app.tab_batch()->show_list(read, shown, std::move(list));
            });
        }).detach();
    } catch (const std::system_error& e) {
        show_list(read, path->toStdString(),
                  ListFile{false, std::string("cannot start reading: ") + e.what(), nullptr});
    }
}

void BatchTab::save_text(const std::string& kept_text, const QString& default_suffix) {
    // The text as it is now: a run that ends while the save dialog is open replaces the kept
    // text, and must not change what this export saves.
    const std::string text = kept_text;
    if (text.empty()) {
        _context.dialogs().info(_context.dialog_parent(), QStringLiteral("Nothing to export"),
                                QStringLiteral("Run batch first."));
        return;
    }
    const std::optional<QString> path =
        _context.save_file(QStringLiteral("csv"), QStringLiteral("Save file"), default_suffix,
                           {{QStringLiteral("CSV"), QStringLiteral("*.csv")},
                            {QStringLiteral("All Files"), QStringLiteral("*.*")}});
    if (!path) return;
    if (const auto failure = write_file_atomic(local_path(*path), text)) {
        _context.dialogs().error(_context.dialog_parent(), QStringLiteral("Save failed"),
                                 QString::fromStdString(*failure));
        return;
    }
    _context.log("Saved: " + path->toStdString());
    _context.dialogs().info(_context.dialog_parent(), QStringLiteral("Saved"),
                            QStringLiteral("Saved: %1").arg(*path));
}

}  // namespace tarvelin
