#include "app/batch_tab.h"

#include <QBoxLayout>
#include <QCheckBox>
#include <QColor>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QSet>
#include <QSettings>
#include <QTabWidget>
#include <QTextCursor>
#include <QTextDocument>
#include <QTreeWidget>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <tuple>
#include <utility>
#include <vector>

#include "app/constants.h"
#include "app/summary_view.h"
#include "app/tab_kit.h"
#include "app/tasks/lookup_task.h"
#include "app/text_feed.h"
#include "app/world_map_view.h"
#include "common/address.h"
#include "common/output_check.h"
#include "common/text_file.h"
#include "export/batch_csv.h"
#include "geo/geoip_engine.h"
#include "registry/bulk_lookup.h"

namespace tarvelin {
namespace {

// The IP table shows at most this many rows of the CSV (the export holds them all).
constexpr std::size_t TABLE_ROWS = 10000;

// A grid in which the rows that stretch get the height they ask for plus an equal share of the
// height left over, or less an equal share of the height missing. QGridLayout alone shares the
// whole height by stretch factor (it takes a stretching row's minimum for what it asks), which
// would even out the 12-line input area and the 10-line previews.
class ExtraShareGrid final : public QGridLayout {
  public:
    // `stretching_rows` holds grid row indices and must not be empty, because share_extra_height
    // divides by their number. The tab passes 2, 5 and 7: the input area, the IP results and the
    // clusters.
    ExtraShareGrid(QWidget* parent, std::vector<int> stretching_rows)
        : QGridLayout(parent), _rows(std::move(stretching_rows)) {}

    // The factors have to be in place before the base class distributes the height, so that this
    // same pass already uses them.
    void setGeometry(const QRect& rect) override {
        share_extra_height(rect.height());
        QGridLayout::setGeometry(rect);
    }

  private:
    // The height a row asks for is the largest size hint among its cells; an empty cell counts as
    // 0.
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
        // What is left after margins, the gaps between rows and the heights asked for is split
        // evenly. If the three rows ask for 200, 160 and 160 pixels and 90 are left over, the
        // share is 30 and the factors become 230, 190 and 190. With 90 missing the share is -30
        // and they become 170, 130 and 130.
        const QMargins margins = contentsMargins();
        int extra = height - margins.top() - margins.bottom() -
                    verticalSpacing() * std::max(0, rowCount() - 1);
        for (int row = 0; row < rowCount(); ++row) extra -= asked_height(row);
        const int share = extra / static_cast<int>(_rows.size());
        for (const int row : _rows) {
            // At least 1, because a negative factor makes no sense and a row with factor 0 would
            // drop out of the proportional sharing.
            const int stretch = std::max(1, asked_height(row) + share);
            // Setting a factor invalidates the layout, so an unchanged one is left alone; this
            // runs inside setGeometry and would otherwise ask for a new layout on each pass.
            if (rowStretch(row) != stretch) setRowStretch(row, stretch);
        }
    }

    std::vector<int> _rows;
};

// The file system's form of a path chosen in a dialog.
std::string local_path(const QString& path) {
    // This form is for opening and comparing files. Messages use the path's own toStdString()
    // instead, which is UTF-8 whatever encoding the file system has.
    return QFile::encodeName(path).toStdString();
}

// A table row that sorts numbers by value and everything else as text.
class SortableRow final : public QTreeWidgetItem {
  public:
    using QTreeWidgetItem::QTreeWidgetItem;

    // Compares in three stages: by sort key when both rows carry one in this column, then by
    // number, then as text. fill_ip_table sets keys in column 0 alone, so its other columns and
    // the whole cluster table start at the number stage.
    bool operator<(const QTreeWidgetItem& other) const override {
        // A row that is not in a tree yet has no sort column; column 0 stands in.
        const int column = treeWidget() != nullptr ? treeWidget()->sortColumn() : 0;
        // Addresses in address order: IPv4 before IPv6, each by its number.
        const QVariant mine_key = data(column, Qt::UserRole);
        const QVariant other_key = other.data(column, Qt::UserRole);
        if (mine_key.isValid() && other_key.isValid())
            return mine_key.toByteArray() < other_key.toByteArray();
        bool mine_ok = false;
        bool other_ok = false;
        const double mine = text(column).toDouble(&mine_ok);
        const double theirs = other.text(column).toDouble(&other_ok);
        if (mine_ok && other_ok) return mine < theirs;
        // A mixed pair needs a fixed answer to keep the order consistent. Empty cells are not
        // numbers, so in ascending order they gather after the numbers.
        if (mine_ok != other_ok) return mine_ok;  // numbers before texts
        return text(column) < other.text(column);
    }
};

// The sort key of an address: its family (IPv4 first), then its bytes; empty for no address.
QByteArray address_key(const std::string& text) {
    // The result is a valid but empty key when the text is no address, and an empty key sorts
    // before every real one.
    const std::optional<IpAddress> address = parse_ip_address(text);
    if (!address) return {};
    QByteArray key;
    // The family byte goes in as a single char, which keeps the zero byte as data. Being first, it
    // decides before any address byte is compared.
    key.append(address->v4 ? '\0' : '\1');
    const std::size_t length = address->v4 ? 4 : 16;
    // The length is passed explicitly because an address may contain zero bytes, at which a C
    // string would end. An IPv4 key is 5 bytes long, an IPv6 key 17.
    key.append(reinterpret_cast<const char*>(address->bytes.data()),
               static_cast<qsizetype>(length));
    return key;
}

// The rows of `table` that hold `needle` in any column stay shown (all for an empty needle)
// and, when `addresses` is set, only those whose address is in it.
void filter_rows(QTreeWidget* table, const QString& needle,
                 const std::optional<QSet<QString>>& addresses) {
    const int columns = table->columnCount();
    for (int i = 0; i < table->topLevelItemCount(); ++i) {
        QTreeWidgetItem* item = table->topLevelItem(i);
        // The address is matched as the exact text in column 0, so the set must hold addresses
        // spelled as in the CSV. An empty set hides all rows, while an unset one puts no limit on
        // them.
        bool shown = !addresses || addresses->contains(item->text(0));
        if (shown && !needle.isEmpty()) {
            shown = false;
            for (int column = 0; column < columns && !shown; ++column)
                shown = item->text(column).contains(needle, Qt::CaseInsensitive);
        }
        item->setHidden(!shown);
    }
}

// A table of every line of a CSV text (at most TABLE_ROWS rows), sortable by any column.
void fill_table_from_csv(QTreeWidget* table, const std::string& csv) {
    // Sorting is off during the fill; otherwise each added row would be moved to its sorted place
    // at once, which is slow and pointless for a half-filled table.
    table->setSortingEnabled(false);
    table->clear();
    // One line more than TABLE_ROWS, because the first line is the heading.
    const std::vector<std::vector<std::string>> lines = split_csv_lines(csv, TABLE_ROWS + 1);
    if (!lines.empty()) {
        const auto cells = [](const std::vector<std::string>& fields) {
            QStringList texts;
            for (const std::string& field : fields) texts << QString::fromStdString(field);
            return texts;
        };
        table->setColumnCount(static_cast<int>(lines.front().size()));
        table->setHeaderLabels(cells(lines.front()));
        for (std::size_t i = 1; i < lines.size(); ++i)
            table->addTopLevelItem(new SortableRow(cells(lines[i])));
        for (int column = 0; column < table->columnCount(); ++column)
            table->resizeColumnToContents(column);
    }
    // Turning sorting on sorts at once by the column marked in the header. While none is marked,
    // as after the constructor's sortByColumn(-1), the rows keep the order of the CSV.
    table->setSortingEnabled(true);
}

// Hands the text to the area's feed, then puts the cursor and both scroll bars back to the start,
// so that a new result is seen from its heading line and not from where the previous one was
// scrolled to.
void show_preview(QPlainTextEdit* area, std::string text) {
    TextFeed::of(area)->set(std::move(text));
    area->moveCursor(QTextCursor::Start);
    area->verticalScrollBar()->setValue(0);
    area->horizontalScrollBar()->setValue(0);
}

}  // namespace

// Ends whatever stage a load is in: a read under way becomes outdated, a run waiting for it is
// called off, and an area that is still filling is emptied and made editable again.
void BatchTab::stop_loading() {
    ++_list_reads;  // a list still being read is dropped when it comes
    _reading = false;
    _run_when_read = false;
    // With no list filling the area, its text is the user's or a fully shown list and stays as it
    // is.
    if (!_loading) return;
    // Taken down before the feed is cleared, so that a text_filled signal arriving from here on
    // finds no load to announce in list_shown.
    _loading = false;
    TextFeed::of(_txt_batch_in)->clear();
    _txt_batch_in->setReadOnly(false);
}

// Takes over the outcome of a read, whether load() read the file directly or a task did. `read` is
// the number that load() drew for it; only the latest number is accepted. On failure the area and
// the previously loaded list are kept.
void BatchTab::show_list(std::uint64_t read, const std::string& path, ListFile list) {
    if (read != _list_reads) return;  // stopped, or another load came after it
    _reading = false;
    // The wish to run is taken down before the outcome is looked at, so that a failed read cannot
    // leave it behind to start a later list unasked.
    const bool run_now = std::exchange(_run_when_read, false);
    if (!list.ok) {
        _context.set_status("Load failed: " + list.error);
        _context.dialogs().error(_context.dialog_parent(), QStringLiteral("Load failed"),
                                 QString::fromStdString(list.error));
        return;
    }
    // Everything list_shown relies on is set before the feed gets the text, because the feed may
    // report the area filled from within set().
    _loaded_list = std::move(list.text);
    _loading_path = path;
    _loading = true;
    // Read-only until the area holds the whole list; list_shown ends the load, at once when
    // the list fits one piece of the feed.
    _txt_batch_in->setReadOnly(true);
    TextFeed::of(_txt_batch_in)->set(_loaded_list);
    // The run need not wait for the area: run() takes _loaded_list, which is already complete
    // here.
    if (run_now) run();
}

// The feed signals any text it has filled in. Only one that came from a list file is announced,
// and the flag makes sure that happens once per load.
void BatchTab::list_shown() {
    if (!_loading) return;
    _loading = false;
    _txt_batch_in->setReadOnly(false);
    _context.log("Loaded IP list: " + _loading_path);
    _context.set_status("Loaded IP list: " + _loading_path);
}

BatchTab::BatchTab(WindowContext& context, QWidget* parent, std::size_t view_build_addresses)
    : QWidget(parent), _context(context), _view_build_addresses(view_build_addresses) {
    setObjectName(QStringLiteral("tab_batch"));
    setAutoFillBackground(true);
    auto* grid = new ExtraShareGrid(this, {2, 5, 7});
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(0);
    grid->setColumnStretch(0, 1);

    QHBoxLayout* header = tab_header(
        this, QStringLiteral("lbl_batch_title"), QStringLiteral("Batch IP Lookup + ASN Clustering"),
        QStringLiteral("btn_batch_load"), QStringLiteral("Load IP List"));
    // What the last run is compared with or kept as, left of Load IP List (the action strip
    // below is full).
    int at = 2;  // after the title and the stretch
    for (const auto& [name, text, command] :
         {std::tuple{"btn_batch_compare", "Compare with...", &BatchTab::compare_with},
          std::tuple{"btn_batch_evidence", "Export Evidence...", &BatchTab::export_evidence}}) {
        auto* button = new QPushButton(QString::fromLatin1(text), this);
        button->setObjectName(QString::fromLatin1(name));
        connect(button, &QPushButton::clicked, this,
                [this, command = command] { (this->*command)(); });
        header->insertWidget(at++, button);
        header->insertSpacing(at++, 8);
    }
    grid->addLayout(header, 0, 0);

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
    _chk_registry = new QCheckBox(QStringLiteral("Registry lookups"), this);
    _chk_registry->setObjectName(QStringLiteral("chk_batch_registry"));
    _chk_registry->setToolTip(QStringLiteral(
        "Ask the registries (origin AS and RDAP) for each unique address. Off: GeoIP and "
        "analysis only, at once and offline; every row then lacks registry data."));
    const QString registry_key = QStringLiteral("batch/registry_lookups");
    _chk_registry->setChecked(_context.settings().value(registry_key, true).toBool());
    connect(_chk_registry, &QCheckBox::toggled, this, [this, registry_key](bool on) {
        _context.settings().setValue(registry_key, on);
        _chk_reuse_networks->setEnabled(on);
    });
    _chk_reuse_networks->setEnabled(_chk_registry->isChecked());
    // The run's registry settings in the header, before Load IP List: the action strip has
    // no room left for them at the window's narrowest.
    QPushButton* load = findChild<QPushButton*>(QStringLiteral("btn_batch_load"));
    header->insertWidget(header->indexOf(load), _chk_registry);
    header->insertSpacing(header->indexOf(load), 12);
    header->insertWidget(header->indexOf(load), _chk_reuse_networks);
    header->insertSpacing(header->indexOf(load), 16);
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
    // Enter or a double-click on a row runs RUN ALL for its address.
    connect(_tbl_batch_ips, &QTreeWidget::itemActivated, this,
            [this](QTreeWidgetItem* item) { run_all_for_row(item); });
    // Above the table: a filter box (text in any column) and what the filter shows.
    _frm_filter = new QWidget(this);
    _frm_filter->setObjectName(QStringLiteral("frm_batch_filter"));
    auto* filter_row = new QHBoxLayout(_frm_filter);
    filter_row->setContentsMargins(0, 0, 0, 4);
    _ent_filter = new QLineEdit(_frm_filter);
    _ent_filter->setObjectName(QStringLiteral("ent_batch_filter"));
    _ent_filter->setPlaceholderText(QStringLiteral("Filter rows (text in any column)"));
    _ent_filter->setClearButtonEnabled(true);
    connect(_ent_filter, &QLineEdit::textChanged, this, [this] { apply_filter(); });
    _lbl_filter = new QLabel(_frm_filter);
    _lbl_filter->setObjectName(QStringLiteral("lbl_batch_filter"));
    auto* clear_filter_button = new QPushButton(QStringLiteral("Clear Filter"), _frm_filter);
    clear_filter_button->setObjectName(QStringLiteral("btn_batch_clear_filter"));
    connect(clear_filter_button, &QPushButton::clicked, this, &BatchTab::clear_filter);
    filter_row->addWidget(_ent_filter, 1);
    filter_row->addSpacing(8);
    filter_row->addWidget(_lbl_filter);
    filter_row->addSpacing(8);
    filter_row->addWidget(clear_filter_button);
    _frm_filter->hide();
    auto* ip_cell = padded(_txt_batch_out, 10, 4, 10, 10);
    ip_cell->addWidget(_frm_filter);
    ip_cell->addWidget(_tbl_batch_ips);
    grid->addLayout(ip_cell, 5, 0);

    grid->addLayout(padded(dim_note(this, QStringLiteral("lbl_batch_clusters"),
                                    QStringLiteral("ASN Clusters (CSV preview)")),
                           10, 0, 10, 0),
                    6, 0);
    _txt_batch_clusters = make_text_area(this, QStringLiteral("txt_batch_clusters"), 10);
    // The clusters as a table, shown with the IP rows' table; a click on a cluster shows the
    // table of its addresses.
    _tbl_batch_clusters =
        make_field_table(this, QStringLiteral("tbl_batch_clusters"), QString(), QString(), 10);
    _tbl_batch_clusters->setSortingEnabled(true);
    _tbl_batch_clusters->sortByColumn(-1, Qt::AscendingOrder);
    _tbl_batch_clusters->hide();
    connect(_tbl_batch_clusters, &QTreeWidget::itemClicked, this, [this](QTreeWidgetItem* item) {
        if (item->text(0).isEmpty()) return;
        filter_table(addresses_where(QStringLiteral("asn"), item->text(0)),
                     QStringLiteral("cluster AS") + item->text(0));
    });
    auto* cluster_cell = padded(_txt_batch_clusters, 10, 4, 10, 10);
    cluster_cell->addWidget(_tbl_batch_clusters);
    grid->addLayout(cluster_cell, 7, 0);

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
    // A click on a bar of the Summary (an AS, a country, an exit flag, a rating) or on a
    // flagged cluster shows the table of its addresses.
    const std::pair<QTreeWidget*, const char*> summary_tables[] = {
        {_summary_view->tbl_summary_asns(), "asn"},
        {_summary_view->tbl_summary_countries(), "geo_country"},
        {_summary_view->tbl_summary_flags(), "tor_flags"},
        {_summary_view->tbl_summary_ratings(), "confidence_rating"},
        {_summary_view->tbl_summary_clusters(), "asn"},
    };
    for (const auto& [table, column] : summary_tables) {
        connect(table, &QTreeWidget::itemClicked, this,
                [this, column = QString::fromLatin1(column)](QTreeWidgetItem* item) {
                    const QString key = item->text(0);
                    if (key.isEmpty()) return;
                    filter_table(addresses_where(column, key), column + QStringLiteral(" ") + key);
                });
    }
    // A click on a dot or a country shows the table of its addresses.
    _map_batch->set_click_handler([this](const WorldMapView::MapClick& click) {
        const QString name = click.text.section(QLatin1Char('\n'), 0, 0);
        if (click.where) {
            filter_table(addresses_near(*click.where, click.within_degrees),
                         QStringLiteral("map place ") + name);
        } else {
            filter_table(addresses_where(QStringLiteral("geo_country"), click.country),
                         QStringLiteral("country ") + name);
        }
    });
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
    context.views().batch = UiTarget<BatchView>(this, this);
}

// Shows the result in the Summary and on the map and keeps it for save_map. The note on missing
// registry data reads, for example, "Without registry data: 12 of 300" and is left out when the
// count is 0. A null summary counts as 0 addresses in it.
void BatchTab::show_summary_result(std::shared_ptr<const BatchSummary> summary,
                                   std::size_t without_registry) {
    _batch_last_summary = std::move(summary);
    // The time is taken when the result arrives, not when the map is saved, so that a later
    // picture still carries the time of its run.
    _run_finished_at =
        QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyy-MM-dd HH:mm 'UTC'"));
    _summary_view->show_summary(
        _batch_last_summary,
        without_registry == 0
            ? QString()
            : QStringLiteral("Without registry data: %1 of %2")
                  .arg(without_registry)
                  .arg(_batch_last_summary != nullptr ? _batch_last_summary->addresses : 0));
    _map_batch->show_summary(_batch_last_summary);
    // Without a City or Country database nothing can be placed: the map says where to choose one.
    const ValueTree open = _context.geo->metadata();
    // Either of the two databases is enough to leave the map as it is; the message replaces it
    // only when both are missing.
    if (!open.contains("City") && !open.contains("Country"))
        _map_batch->show_text(QString::fromLatin1(NO_DATABASE_MAP_TEXT));
}

// Asks isHidden, not isVisible: a widget inside a window tab that is not in front is not visible,
// though it was never hidden. The answer here must depend on the toggles alone.
bool BatchTab::showing_views() const {
    return !_nb_batch_views->isHidden();
}

// Swaps the captions, previews and tables for the Summary and Map pages and back. On the way back
// _table_chosen tells whether the tables or the CSV texts return, since their own hidden state is
// lost while the views show.
void BatchTab::toggle_views() {
    const bool views = !showing_views();
    for (const char* name : {"lbl_batch_out", "lbl_batch_clusters"}) {
        if (auto* label = findChild<QWidget*>(QString::fromLatin1(name))) label->setVisible(!views);
    }
    _txt_batch_out->setVisible(!views && !_table_chosen);
    _tbl_batch_ips->setVisible(!views && _table_chosen);
    _frm_filter->setVisible(!views && _table_chosen);
    _txt_batch_clusters->setVisible(!views && !_table_chosen);
    _tbl_batch_clusters->setVisible(!views && _table_chosen);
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
    // Saving runs as a task and just one task may exist at a time, so the file dialog is not even
    // opened while another runs.
    if (_context.busy()) return;
    const std::optional<QString> path = _context.save_file(
        QStringLiteral("map"), QStringLiteral("Save Map"), QStringLiteral(".png"),
        {{QStringLiteral("PNG image"), QStringLiteral("*.png")},
         {QStringLiteral("SVG image"), QStringLiteral("*.svg")},
         {QStringLiteral("All Files"), QStringLiteral("*.*")}});
    if (!path) return;
    // The refusal is checked with the file system's form of the name and worded with the UTF-8
    // form.
    if (const auto refused = output_refusal_for(local_path(*path), path->toStdString())) {
        _context.set_status("Save failed: " + *refused);
        _context.dialogs().error(_context.dialog_parent(), QStringLiteral("Save failed"),
                                 QString::fromStdString(*refused));
        return;
    }
    // A map of a large batch takes longer to draw and encode than the window may stand still,
    // so the picture is made on a worker from a copy of what the map shows.
    // The map as shown, with a title line, at the window's size or larger.
    const BatchSummary& summary = *_batch_last_summary;
    const QString title = QStringLiteral("TARVELIN batch map, %1: %2, %3 addresses, %4 located")
                              .arg(_run_finished_at, _run_list_name)
                              .arg(summary.addresses)
                              .arg(summary.located);
    // Width and height are each raised to the minimum on their own: a window of 1000 by 900 gives
    // a picture of at least 1200 by 900. Without a window the size is invalid and 1200 by 700
    // results.
    const QSize at_least = window() != nullptr ? window()->size() : QSize();
    start_map_save(_context, _map_batch->saver(title, at_least.expandedTo(QSize(1200, 700))),
                   *path);
}

// The load is ended first, so that neither a pending read nor a filling area can bring the list
// back after the clearing.
void BatchTab::clear_input() {
    stop_loading();
    TextFeed::of(_txt_batch_in)->clear();
    // Dropped explicitly, because the contentsChanged handler ignores changes that the feed makes
    // itself. Otherwise run() could still use the cleared list.
    _loaded_list.reset();
}

// Saves the full CSV of the last run, not the preview, which may be shorter, nor the filtered
// table.
void BatchTab::export_ip_csv() {
    save_text(_batch_last_csv, QStringLiteral(".csv"));
}

void BatchTab::export_cluster_csv() {
    save_text(_batch_last_clusters_csv, QStringLiteral("_clusters.csv"));
}

// Keeps the whole CSV for export, table and click filters, and shows only the preview text in the
// area.
void BatchTab::show_ip_result(std::string csv, std::string preview) {
    _batch_last_csv = std::move(csv);
    // A selection made by a click belongs to the previous run's addresses and is dropped. Text
    // typed in the filter box stays and is applied to the new rows.
    _filter_addresses.reset();
    _filter_label.clear();
    show_preview(_txt_batch_out, std::move(preview));
    // The rows in the table come from the previous CSV now; fill_ip_table sets the flag again once
    // it has built them anew.
    _table_filled = false;
    if (_tbl_batch_ips->isVisible()) fill_ip_table();
}

// True only while the table itself is on show: when the Summary and Map take its place this is
// false, even if the table is the chosen form. _table_chosen holds the choice.
bool BatchTab::showing_table() const {
    return !_tbl_batch_ips->isHidden();
}

void BatchTab::toggle_table() {
    // The views have to go first, because they hide the table and showing_table would then say no
    // in any case. With the table chosen and the Map showing, this brings the table back, and the
    // next line then correctly turns it off in favour of the CSV, as the button's text announces.
    if (showing_views()) toggle_views();
    const bool table = !showing_table();
    _table_chosen = table;
    // Filled before it is shown, and only if the CSV or the comparison marks have changed since
    // the last fill.
    if (table && !_table_filled) fill_ip_table();
    _tbl_batch_ips->setVisible(table);
    _frm_filter->setVisible(table);
    _txt_batch_out->setVisible(!table);
    _tbl_batch_clusters->setVisible(table);
    _txt_batch_clusters->setVisible(!table);
    if (auto* button = findChild<QPushButton*>(QStringLiteral("btn_batch_table"))) {
        button->setText(table ? QStringLiteral("Show as CSV") : QStringLiteral("Show as Table"));
    }
}

// Rebuilds all rows from the kept CSV: adapts the rating's text, attaches the sort key, marks
// changes from the last comparison, then sorts and filters. An empty CSV leaves an empty table
// that still counts as filled.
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
        // A rating without registry data says so (the CSV keeps its own text).
        const std::vector<std::string>& heading = lines.front();
        // Gives the index of a named column, or the heading's length when there is none. That
        // length is out of range for a row as wide as the heading, so the check before the rating
        // is rewritten fails and the text stays.
        const auto column = [&heading](std::string_view name) {
            const auto it = std::find(heading.begin(), heading.end(), name);
            return it == heading.end() ? heading.size()
                                       : static_cast<std::size_t>(it - heading.begin());
        };
        const std::size_t rating = column("confidence_rating");
        const std::size_t cidr = column("best_cidr");
        const std::size_t rir = column("rir_country");
        QList<QTreeWidgetItem*> items;
        items.reserve(static_cast<qsizetype>(lines.size() - 1));
        for (std::size_t i = 1; i < lines.size(); ++i) {
            // A copy, because the rating is rewritten for display while the parsed line keeps the
            // CSV's text.
            std::vector<std::string> fields = lines[i];
            if (rating < fields.size() && cidr < fields.size() && rir < fields.size()) {
                // A row with just these two fields filled is enough to ask lacks_registry_data;
                // both are read back from the CSV, as the original rows are not kept here.
                BatchRow row;
                row.best_cidr = fields[cidr];
                row.rir_country = fields[rir];
                fields[rating] = shown_rating(fields[rating], !lacks_registry_data(row));
            }
            auto* item = new SortableRow(cells(fields));
            // The key makes column 0 sort by address. It is set even for a text that is no
            // address, whose key is empty, so that all rows compare by the same rule.
            if (!fields.empty()) item->setData(0, Qt::UserRole, address_key(fields[0]));
            // A row that appeared or changed since the compared run is marked, its change
            // the tooltip.
            if (const auto change = _changes.find(lines[i].front()); change != _changes.end()) {
                // The change's text is also stored under its own role, apart from colour and
                // tooltip, which are set for each cell so that the whole row is marked.
                item->setData(0, CHANGE_ROLE, QString::fromStdString(change->second));
                for (int column = 0; column < item->columnCount(); ++column) {
                    item->setForeground(column, QColor(QString::fromLatin1(FG_WARN)));
                    item->setToolTip(column, QString::fromStdString(change->second));
                }
            }
            items.append(item);
        }
        // Added in one go while sorting is off, which is much cheaper for thousands of rows than
        // adding them singly.
        _tbl_batch_ips->addTopLevelItems(items);
        for (int column = 0; column < _tbl_batch_ips->columnCount(); ++column)
            _tbl_batch_ips->resizeColumnToContents(column);
    }
    _tbl_batch_ips->setSortingEnabled(true);
    _table_filled = true;
    // New items start out visible, so the filter in force has to be applied to them again.
    apply_filter();
}

// Combines both filters, the typed text and the addresses picked by a click; a row has to pass
// both. The label then reads, for example, "12 of 300 rows: cluster AS64500". The total is the
// number of rows in the table, so it stops at TABLE_ROWS, and without a filter the label is empty.
void BatchTab::apply_filter() {
    filter_rows(_tbl_batch_ips, _ent_filter->text().trimmed(), _filter_addresses);
    int shown = 0;
    for (int i = 0; i < _tbl_batch_ips->topLevelItemCount(); ++i)
        shown += _tbl_batch_ips->topLevelItem(i)->isHidden() ? 0 : 1;
    const bool filtered = _filter_addresses.has_value() || !_ent_filter->text().trimmed().isEmpty();
    _lbl_filter->setText(
        filtered
            ? QStringLiteral("%1 of %2 rows%3")
                  .arg(shown)
                  .arg(_tbl_batch_ips->topLevelItemCount())
                  .arg(_filter_label.isEmpty() ? QString() : QStringLiteral(": ") + _filter_label)
            : QString());
}

// Shows the table limited to `addresses`. The filter is stored first because toggle_table may fill
// the table, which already applies it.
void BatchTab::filter_table(QSet<QString> addresses, const QString& label) {
    _filter_addresses = std::move(addresses);
    _filter_label = label;
    if (showing_views()) toggle_views();
    if (!showing_table()) toggle_table();
    // Needed when the table was already filled and no fill has applied the new filter. It also
    // writes the label that the status line repeats next.
    apply_filter();
    _context.set_status("Batch table: " + _lbl_filter->text().toStdString());
}

// Lifts both filters. The explicit apply_filter is needed because clearing a box that is already
// empty sends no textChanged.
void BatchTab::clear_filter() {
    _filter_addresses.reset();
    _filter_label.clear();
    _ent_filter->clear();
    apply_filter();
}

// Collects the first field, the address, of each row whose `column` matches `value`. An empty CSV
// or an unknown column gives an empty set, which as a filter hides all rows.
QSet<QString> BatchTab::addresses_where(const QString& column, const QString& value) const {
    // Read from the IP CSV, so that rows beyond the table's limit count too.
    QSet<QString> out;
    const std::vector<std::vector<std::string>> lines = split_csv_lines(_batch_last_csv, SIZE_MAX);
    if (lines.empty()) return out;
    const auto it = std::find(lines.front().begin(), lines.front().end(), column.toStdString());
    if (it == lines.front().end()) return out;
    const auto index = static_cast<std::size_t>(it - lines.front().begin());
    const std::string wanted = value.toStdString();
    for (std::size_t i = 1; i < lines.size(); ++i) {
        // A line shorter than the heading has no value in this column.
        if (index >= lines[i].size()) continue;
        const std::string& field = lines[i][index];
        // The exit flags are a list in one field: a flag matches its part.
        const bool match = column == QLatin1String("tor_flags")
                               ? field.find(wanted) != std::string::npos
                               : field == wanted;
        if (match) out.insert(QString::fromStdString(lines[i][0]));
    }
    return out;
}

// Selects by a square in degrees, not a circle: latitude and longitude are compared separately.
// Around 50.0, 14.0 with a limit of 0.5, the point 50.4, 14.4 is in and 50.6, 14.0 is out. A CSV
// without both the lat and lon columns gives an empty set.
QSet<QString> BatchTab::addresses_near(GeoPoint where, double within_degrees) const {
    QSet<QString> out;
    const std::vector<std::vector<std::string>> lines = split_csv_lines(_batch_last_csv, SIZE_MAX);
    if (lines.empty()) return out;
    const auto& heading = lines.front();
    const auto lat_it = std::find(heading.begin(), heading.end(), "lat");
    const auto lon_it = std::find(heading.begin(), heading.end(), "lon");
    if (lat_it == heading.end() || lon_it == heading.end()) return out;
    const auto lat_i = static_cast<std::size_t>(lat_it - heading.begin());
    const auto lon_i = static_cast<std::size_t>(lon_it - heading.begin());
    for (std::size_t i = 1; i < lines.size(); ++i) {
        const auto& row = lines[i];
        if (row.size() <= std::max(lat_i, lon_i)) continue;
        bool lat_ok = false;
        bool lon_ok = false;
        const double lat = QString::fromStdString(row[lat_i]).toDouble(&lat_ok);
        const double lon = QString::fromStdString(row[lon_i]).toDouble(&lon_ok);
        // A row without a position has empty fields, which convert to 0. Without this test such
        // rows would all count as lying at latitude 0, longitude 0.
        if (!lat_ok || !lon_ok) continue;
        if (std::abs(lat - where.lat) <= within_degrees &&
            std::abs(lon - where.lon) <= within_degrees)
            out.insert(QString::fromStdString(row[0]));
    }
    return out;
}

void BatchTab::run_all_for_row(QTreeWidgetItem* item) {
    // Checked before the address entry is touched: while a task runs no lookup could start, and
    // the entry would change for nothing.
    if (item == nullptr || _context.busy()) return;
    _context.address().set(item->text(0));
    start_lookup(_context, Lookups::All);
}

// The marks of the last comparison were worked out from the previous evidence and do not apply to
// the new rows. A new comparison has to be asked for.
void BatchTab::show_evidence_result(std::shared_ptr<const BatchEvidence> evidence) {
    _batch_last_evidence = std::move(evidence);
    _changes.clear();
}

void BatchTab::export_evidence() {
    // The run as it is now: one that ends while the dialog is open does not change this export.
    const std::shared_ptr<const BatchEvidence> evidence = _batch_last_evidence;
    if (evidence == nullptr) {
        _context.dialogs().info(_context.dialog_parent(), QStringLiteral("Nothing to export"),
                                QStringLiteral("Run batch first."));
        return;
    }
    if (_context.busy()) return;
    const std::optional<QString> path = _context.save_file(
        QStringLiteral("evidence"), QStringLiteral("Export evidence into a new folder"), QString(),
        {{QStringLiteral("Folder"), QStringLiteral("*")}});
    if (!path || path->isEmpty()) return;
    start_evidence_export(_context, evidence, local_path(*path), path->toStdString());
}

void BatchTab::compare_with() {
    const std::shared_ptr<const BatchEvidence> evidence = _batch_last_evidence;
    if (evidence == nullptr) {
        _context.dialogs().info(_context.dialog_parent(), QStringLiteral("Nothing to compare"),
                                QStringLiteral("Run batch first."));
        return;
    }
    if (_context.busy()) return;
    const std::optional<QString> path =
        _context.open_file(QStringLiteral("rows"), QStringLiteral("Compare with a previous run"),
                           {{QStringLiteral("Batch rows"), QStringLiteral("*.jsonl")},
                            {QStringLiteral("IP CSV"), QStringLiteral("*.csv")},
                            {QStringLiteral("All Files"), QStringLiteral("*.*")}});
    if (!path) return;
    start_run_comparison(_context, evidence, local_path(*path), path->toStdString());
}

void BatchTab::show_comparison(RunComparison comparison) {
    if (!comparison.error.empty()) {
        _context.set_status("Compare failed: " + comparison.error);
        _context.dialogs().error(_context.dialog_parent(), QStringLiteral("Compare failed"),
                                 QString::fromStdString(comparison.error));
        return;
    }
    for (const std::string& line : comparison.lines) _context.log("Compare: " + line);
    const std::string summary = "Compared with " + comparison.shown + ": " +
                                std::to_string(comparison.appeared) + " appeared, " +
                                std::to_string(comparison.vanished) + " vanished, " +
                                std::to_string(comparison.changed) + " changed, " +
                                std::to_string(comparison.cluster_changes) + " cluster changes.";
    _context.log(summary);
    _context.set_status(
        comparison.differ ? summary : "Compared with " + comparison.shown + ": the runs agree.",
        false);
    _changes = std::move(comparison.changes);
    // The table shows the marks.
    _table_filled = false;
    if (showing_table()) {
        fill_ip_table();
    } else {
        toggle_table();
    }
}

// Unlike the IP rows, the clusters' table is filled at once, whether it shows or not, so toggling
// to it needs no further work.
void BatchTab::show_cluster_result(std::string csv, std::string preview) {
    _batch_last_clusters_csv = std::move(csv);
    show_preview(_txt_batch_clusters, std::move(preview));
    fill_table_from_csv(_tbl_batch_clusters, _batch_last_clusters_csv);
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
    settings.view_build_addresses = _view_build_addresses;
    settings.registry.reuse_networks = _chk_reuse_networks->isChecked();
    settings.registry.rates = registry_rates();
    // Settings "registry_breaker/rest_seconds": how long a registry in trouble (no connection,
    // time limit, 5xx) rests before it is probed and its failed addresses are asked again.
    const QString rest_key = QStringLiteral("registry_breaker/rest_seconds");
    if (_context.settings().contains(rest_key)) {
        bool number = false;
        const double rest = _context.settings().value(rest_key).toDouble(&number);
        if (number && rest >= 0 && rest <= 3600) {
            settings.registry.breaker_backoff =
                std::chrono::milliseconds(static_cast<long long>(rest * 1000));
        } else {
            _context.log("Setting " + rest_key.toStdString() +
                             " ignored: not a number of seconds from 0 to 3600",
                         "WARN");
        }
    }
    settings.registry_lookups = _chk_registry->isChecked();
    settings.stop = std::make_shared<std::atomic<bool>>(false);
    settings.finish_without_registries = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<std::atomic<bool>> stop = settings.stop;
    std::shared_ptr<std::atomic<bool>> finish = settings.finish_without_registries;
    const bool asks_registries = settings.registry_lookups;
    // The list's name for the saved map: its file while the area shows it as loaded.
    const QString list_name = _loaded_list != nullptr && !_loading_path.empty()
                                  ? QFileInfo(QString::fromStdString(_loading_path)).fileName()
                                  : QStringLiteral("list typed in");
    if (!start_batch_run(_context, std::move(source), std::move(settings))) return;
    _run_list_name = list_name;
    _stop_flag = std::move(stop);
    _finish_flag = std::move(finish);
    _run_asks_registries = asks_registries;
    _btn_batch_stop->setEnabled(true);
}

// Asks the run to end early; it does not wait for it. The run sees the flags and winds up by
// itself, and run_ended() tidies up afterwards.
void BatchTab::stop() {
    // No flag means no run, and a set flag means Stop has already been pressed.
    if (_stop_flag == nullptr || _stop_flag->load()) return;
    bool finish = false;
    // Finishing without the registries is a choice only if the run asks them; otherwise Stop
    // simply stops.
    if (_run_asks_registries) {
        finish = _context.dialogs().ask(
            _context.dialog_parent(), QStringLiteral("Stop the batch run"),
            QStringLiteral("Finish without the registries?\n\nYes: the registries are asked no "
                           "more, and every address still gets its GeoIP and analysis row, "
                           "marked as lacking registry data.\nNo: the run stops; the CSVs keep "
                           "the rows finished so far."));
        // The run may have ended while the question was open.
        if (_stop_flag == nullptr || _stop_flag->load()) return;
    }
    // The order matters: this flag is set before the stop flag, so that a worker that sees the
    // stop also sees that the remaining rows are still wanted.
    if (finish) _finish_flag->store(true);
    _stop_flag->store(true);
    _btn_batch_stop->setEnabled(false);
    _context.log(finish ? "Batch run: Stop pressed; finishing every row without the registries."
                        : "Batch run: Stop pressed; finishing the rows under way.");
}

// Without the flags stop() does nothing, which also covers a Stop question still open when the run
// ends. The run's own shared copies are not affected.
void BatchTab::run_ended() {
    _stop_flag.reset();
    _finish_flag.reset();
    _btn_batch_stop->setEnabled(false);
}

std::map<std::string, double> BatchTab::registry_rates() {
    // Settings "registry_rates/NAME" = "N/s" or "N/min", as tarvelin-cli's --registry-rate.
    std::map<std::string, double> rates;
    QSettings& settings = _context.settings();
    for (const char* name : {"arin", "ripencc", "apnic", "lacnic", "afrinic"}) {
        const QString key = QStringLiteral("registry_rates/") + QString::fromLatin1(name);
        if (!settings.contains(key)) continue;
        // Builds the NAME=RATE form that parse_registry_rate_setting expects, for example
        // "arin=5/s".
        const std::string text =
            std::string(name) + "=" + settings.value(key).toString().toStdString();
        const RegistryRateSetting rate = parse_registry_rate_setting(text);
        // One bad entry costs only itself: it is logged and left out of the map, and the other
        // registries' rates still count.
        if (!rate.error.empty()) {
            _context.log("Setting " + key.toStdString() + " ignored: " + rate.error, "WARN");
            continue;
        }
        rates[rate.registry] = rate.per_second;
    }
    return rates;
}

// Lets the user choose a list file and reads it, a small one at once and a larger one on a worker
// so that the window stays responsive. Both ways end in show_list.
void BatchTab::load() {
    const std::optional<QString> path =
        _context.open_file(QStringLiteral("list"), QStringLiteral("Load IP list (one per line)"),
                           {{QStringLiteral("Text"), QStringLiteral("*.txt")},
                            {QStringLiteral("All"), QStringLiteral("*.*")}});
    if (!path) return;
    const std::string file = local_path(*path);
    // Remembered as soon as the file is chosen, whatever the read brings, so that
    // output_refusal_for can refuse to save over it.
    _list_file = file;
    // Drawing a new number makes any read still under way outdated.
    const std::uint64_t read = ++_list_reads;
    std::error_code ec;
    const std::uintmax_t size = std::filesystem::file_size(file, ec);
    // When the size cannot be found the direct read is taken as well; it then meets the problem
    // itself and reports it through show_list.
    if (ec || size <= READ_AT_ONCE_BYTES) {
        show_list(read, path->toStdString(), read_list_file(file));
        return;
    }
    // The area and a load under way stay as they are until the list has been read.
    _reading = true;
    try {
        // Starting a thread can throw std::system_error. The failure is passed to show_list like a
        // failed read, which also takes down _reading and a waiting run.
        start_list_read(_context, read, file, path->toStdString());
    } catch (const std::system_error& e) {
        show_list(read, path->toStdString(),
                  ListFile{false, std::string("cannot start reading: ") + e.what(), nullptr});
    }
}

// Gives the reason why `file` may not be written, or nothing if there is none. `file` is the name
// used for the checks and `shown` the one for the message.
std::optional<std::string> BatchTab::output_refusal_for(const std::string& file,
                                                        const std::string& shown) const {
    // The list file this tab loaded is never written over.
    if (!_list_file.empty() && (file == _list_file || same_file(file, _list_file)))
        return output_is_input_text(shown);
    if (const auto why = output_refusal(file)) return "cannot write " + *why;
    return std::nullopt;
}

// Common path of both CSV exports: choose a file, check it, write it, report.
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
    const std::string file = local_path(*path);
    // A refused target and a failed write end up in the same variable and are reported in one
    // place below. The write is attempted only when the check found no objection.
    std::optional<std::string> refused = output_refusal_for(file, path->toStdString());
    if (!refused) {
        if (const auto failure = write_file_atomic(file, text))
            refused = "cannot write " + *failure;
    }
    if (refused) {
        _context.set_status("Save failed: " + *refused);
        _context.dialogs().error(_context.dialog_parent(), QStringLiteral("Save failed"),
                                 QString::fromStdString(*refused));
        return;
    }
    _context.log("Saved: " + path->toStdString());
    _context.set_status("Saved: " + path->toStdString());
    _context.dialogs().info(_context.dialog_parent(), QStringLiteral("Saved"),
                            QStringLiteral("Saved: %1").arg(*path));
}

}  // namespace tarvelin
