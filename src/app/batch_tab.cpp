// The Batch tab, list loading, CSV saving and the batch run.
#include <QBoxLayout>
#include <QFile>
#include <QGridLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QStringDecoder>
#include <QTextCursor>
#include <QTimer>
#include <algorithm>
#include <exception>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/app.h"
#include "app/tab_kit.h"
#include "app/theme.h"
#include "common/text_file.h"
#include "common/utf8.h"
#include "export/batch_list.h"
#include "export/batch_run.h"

namespace tarvelin {
namespace {

// Each preview area shows at most this many characters of its CSV text.
constexpr std::size_t PREVIEW_CHARS = 250000;

// A grid in which the rows that stretch get the height they ask for plus an equal share of the
// height left over, or less an equal share of the height missing. QGridLayout alone shares the
// whole height by stretch factor (it takes a stretching row's minimum for what it asks), which
// would even out the 12-line input area and the 10-line previews.
class ExtraShareGrid final : public QGridLayout {
  public:
    ExtraShareGrid(QWidget* parent, std::vector<int> stretching_rows)
        : QGridLayout(parent), rows_(std::move(stretching_rows)) {}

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
        const int share = extra / static_cast<int>(rows_.size());
        for (const int row : rows_) {
            const int stretch = std::max(1, asked_height(row) + share);
            if (rowStretch(row) != stretch) setRowStretch(row, stretch);
        }
    }

    std::vector<int> rows_;
};

QLabel* dim_note(QWidget* parent, const QString& name, const QString& text) {
    auto* note = new QLabel(text, parent);
    note->setObjectName(name);
    set_tone(note, Tone::Dim);
    return note;
}

QPushButton* make_button(QWidget* parent, const QString& name, const QString& text) {
    auto* button = new QPushButton(text, parent);
    button->setObjectName(name);
    // Return in the address entry is the only key binding; buttons never take it.
    button->setAutoDefault(false);
    return button;
}

// The file system's form of a path chosen in a dialog.
std::string local_path(const QString& path) {
    return QFile::encodeName(path).toStdString();
}

// Valid UTF-8 text as the input area's text. A byte-order mark at the start stays a character
// of the text, as it is in the file (QString::fromUtf8 would drop it).
QString text_keeping_bom(const std::string& text) {
    QStringDecoder decode(QStringDecoder::Utf8, QStringDecoder::Flag::ConvertInitialBom);
    return decode(QByteArrayView(text.data(), static_cast<qsizetype>(text.size())));
}

// Characters of a loaded list that go into the input area in one event: inserting 1 M lines
// at once holds the UI thread for seconds.
constexpr qsizetype LOAD_CHUNK_CHARS = 256 * 1024;

// The end of the chunk of `text` that starts at `from`: after its last line break, or after
// the first one when a line is longer than a chunk. A line is never split: text appended to a
// block piece by piece is laid out again for each piece, which takes minutes for 10 MiB.
qsizetype chunk_end(const QString& text, qsizetype from) {
    const qsizetype limit = from + LOAD_CHUNK_CHARS;
    if (limit >= text.size()) return text.size();
    const qsizetype line_end = text.lastIndexOf(QLatin1Char('\n'), limit - 1);
    if (line_end >= from) return line_end + 1;
    const qsizetype long_line_end = text.indexOf(QLatin1Char('\n'), limit);
    return long_line_end < 0 ? text.size() : long_line_end + 1;
}

// The preview of a CSV text, cut on the worker so that the UI thread only shows it.
QString preview_of(const std::string& csv) {
    return QString::fromStdString(truncate_code_points(csv, PREVIEW_CHARS));
}

void show_preview(QPlainTextEdit* area, const QString& text) {
    area->setPlainText(text);
    area->moveCursor(QTextCursor::Start);
    area->verticalScrollBar()->setValue(0);
    area->horizontalScrollBar()->setValue(0);
}

// The batch task's worker: every lookup and both CSV texts on this thread; the kept texts,
// the previews, the log and the status line through the UI thread, each preview once.
void batch_worker(const TaskContext& task, const std::vector<std::string>& ips) {
    const std::string n = std::to_string(ips.size());
    try {
        task.set_status("Batch run (" + n + " IPs)...", true);
        task.log("Batch run start: " + n + " IPs");

        BatchAccumulator acc(*task.analysis, BatchAccumulator::Rows::Drop);
        run_batch_lookups(ips, BatchSources{*task.geo, task.who.get(), *task.analysis}, acc);

        std::string ip_csv = acc.take_ip_csv();
        QString ip_preview = preview_of(ip_csv);
        task._post_to_ui(
            [csv = std::move(ip_csv), preview = std::move(ip_preview)](App& app) mutable {
                app._batch_last_csv = std::move(csv);
                show_preview(app.txt_batch_out, preview);
            });

        std::string clusters_csv = acc.cluster_csv();
        QString clusters_preview = preview_of(clusters_csv);
        task._post_to_ui([csv = std::move(clusters_csv),
                          preview = std::move(clusters_preview)](App& app) mutable {
            app._batch_last_clusters_csv = std::move(csv);
            show_preview(app.txt_batch_clusters, preview);
        });

        task.log("Batch run complete.");
        task.set_status("Batch run complete.", false);
    } catch (const std::exception& e) {
        task.log(std::string("Batch run failed: ") + e.what(), "ERROR");
        task.set_status("Batch run failed.", false);
    } catch (...) {
        task.log("Batch run failed: unknown failure", "ERROR");
        task.set_status("Batch run failed.", false);
    }
}

}  // namespace

// Appends the rest of a list to the input area, one chunk per turn of the event loop. Its
// destructor touches no widget: it may run while the window is being destroyed.
class BatchListLoader final : public QObject {
  public:
    BatchListLoader(App& app, QString text, qsizetype shown, std::string path)
        : QObject(app.txt_batch_in),
          app_(app),
          text_(std::move(text)),
          next_(shown),
          path_(std::move(path)) {
        setObjectName(QStringLiteral("batch_list_loader"));
        timer_.setInterval(0);
        connect(&timer_, &QTimer::timeout, this, &BatchListLoader::insert_next_chunk);
        timer_.start();
    }

    const QString& text() const { return text_; }
    void stop() { timer_.stop(); }

  private:
    void insert_next_chunk() {
        const qsizetype end = chunk_end(text_, next_);
        QTextCursor cursor(app_.txt_batch_in->document());
        cursor.movePosition(QTextCursor::End);
        cursor.insertText(text_.mid(next_, end - next_));
        next_ = end;
        if (next_ < text_.size()) return;
        app_._batch_stop_loading();  // this goes once the event loop runs again
        app_.log("Loaded IP list: " + path_);
    }

    App& app_;
    QString text_;
    qsizetype next_;
    std::string path_;
    QTimer timer_;
};

void App::_batch_stop_loading() {
    if (_batch_loader == nullptr) return;
    // Later, not now: this may be called from the loader's own timer.
    _batch_loader->stop();
    _batch_loader->deleteLater();
    _batch_loader = nullptr;
    txt_batch_in->setReadOnly(false);
    txt_batch_in->document()->setUndoRedoEnabled(true);
}

void App::_build_tab_batch() {
    auto* grid = new ExtraShareGrid(tab_batch, {2, 5, 7});
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(0);
    grid->setColumnStretch(0, 1);

    auto* header = new QHBoxLayout;
    header->setContentsMargins(10, 10, 10, 6);
    header->setSpacing(0);
    auto* title = new QLabel(QStringLiteral("Batch IP Lookup + ASN Clustering"), tab_batch);
    title->setObjectName(QStringLiteral("lbl_batch_title"));
    title->setFont(heading_font());
    QPushButton* load =
        make_button(tab_batch, QStringLiteral("btn_batch_load"), QStringLiteral("Load IP List"));
    header->addWidget(title);
    header->addStretch(1);
    header->addWidget(load);
    grid->addLayout(header, 0, 0);

    grid->addLayout(padded(dim_note(tab_batch, QStringLiteral("lbl_batch_hint"),
                                    QStringLiteral("Paste IPs (one per line) or load from file.")),
                           10, 0, 10, 0),
                    1, 0);

    txt_batch_in = make_text_area(tab_batch, QStringLiteral("txt_batch_in"), 12);
    grid->addLayout(padded(txt_batch_in, 10, 4, 10, 10), 2, 0);

    auto* actions = new QHBoxLayout;
    actions->setContentsMargins(10, 0, 10, 10);
    actions->setSpacing(0);
    QPushButton* run = make_button(tab_batch, QStringLiteral("btn_batch_run"),
                                   QStringLiteral("Run Batch (GeoIP + RDAP-lite)"));
    QPushButton* export_ips = make_button(tab_batch, QStringLiteral("btn_batch_export_ips"),
                                          QStringLiteral("Export IP CSV"));
    QPushButton* export_clusters =
        make_button(tab_batch, QStringLiteral("btn_batch_export_clusters"),
                    QStringLiteral("Export ASN Cluster CSV"));
    QPushButton* clear =
        make_button(tab_batch, QStringLiteral("btn_batch_clear"), QStringLiteral("Clear"));
    actions->addWidget(run);
    actions->addSpacing(8);
    actions->addWidget(export_ips);
    actions->addSpacing(8);
    actions->addWidget(export_clusters);
    actions->addStretch(1);
    actions->addWidget(clear);
    grid->addLayout(actions, 3, 0);

    grid->addLayout(padded(dim_note(tab_batch, QStringLiteral("lbl_batch_out"),
                                    QStringLiteral("IP Results (CSV preview)")),
                           10, 0, 10, 0),
                    4, 0);
    txt_batch_out = make_text_area(tab_batch, QStringLiteral("txt_batch_out"), 10);
    grid->addLayout(padded(txt_batch_out, 10, 4, 10, 10), 5, 0);

    grid->addLayout(padded(dim_note(tab_batch, QStringLiteral("lbl_batch_clusters"),
                                    QStringLiteral("ASN Clusters (CSV preview)")),
                           10, 0, 10, 0),
                    6, 0);
    txt_batch_clusters = make_text_area(tab_batch, QStringLiteral("txt_batch_clusters"), 10);
    grid->addLayout(padded(txt_batch_clusters, 10, 4, 10, 10), 7, 0);

    connect(load, &QPushButton::clicked, this, &App::_batch_load);
    connect(run, &QPushButton::clicked, this, &App::_batch_run);
    connect(export_ips, &QPushButton::clicked, this,
            [this] { _save_text(_batch_last_csv, QStringLiteral(".csv")); });
    connect(export_clusters, &QPushButton::clicked, this,
            [this] { _save_text(_batch_last_clusters_csv, QStringLiteral("_clusters.csv")); });
    connect(clear, &QPushButton::clicked, this, [this] {
        _batch_stop_loading();
        txt_batch_in->clear();
    });
}

void App::_batch_run() {
    if (_busy) return;
    // A list still loading runs whole: the area is read-only until it holds all of it.
    const QString input = _batch_loading() ? _batch_loader->text() : txt_batch_in->toPlainText();
    const std::string text = trim_unicode(input.toStdString());
    if (text.empty()) return;
    std::vector<std::string> ips = parse_batch_list(text);
    if (ips.empty()) {
        dialogs().info(this, QStringLiteral("No valid IPs"),
                       QStringLiteral("No valid IPs found in input."));
        return;
    }
    _set_busy(true);
    _start_task([ips = std::move(ips)](const TaskContext& task) { batch_worker(task, ips); });
}

void App::_batch_load() {
    const std::optional<QString> path =
        dialogs().open_file(this, QStringLiteral("Load IP list (one per line)"),
                            {{QStringLiteral("Text"), QStringLiteral("*.txt")},
                             {QStringLiteral("All"), QStringLiteral("*.*")}});
    if (!path) return;
    const ReadResult read = read_text_file(local_path(*path));
    if (!read.ok) {
        dialogs().error(this, QStringLiteral("Load failed"), QString::fromStdString(read.error));
        return;
    }
    QString text = text_keeping_bom(normalize_newlines(read.text));
    _batch_stop_loading();
    const qsizetype first = chunk_end(text, 0);
    if (first == text.size()) {
        txt_batch_in->setPlainText(text);
        log("Loaded IP list: " + path->toStdString());
        return;
    }
    txt_batch_in->setPlainText(text.left(first));
    // The chunks leave no undo step, as a text set at once leaves none.
    txt_batch_in->setReadOnly(true);
    txt_batch_in->document()->setUndoRedoEnabled(false);
    _batch_loader = new BatchListLoader(*this, std::move(text), first, path->toStdString());
}

void App::_save_text(const std::string& kept_text, const QString& default_suffix) {
    // The text as it is now: a run that ends while the save dialog is open replaces the kept
    // text, and must not change what this export saves.
    const std::string text = kept_text;
    if (text.empty()) {
        dialogs().info(this, QStringLiteral("Nothing to export"),
                       QStringLiteral("Run batch first."));
        return;
    }
    const std::optional<QString> path =
        dialogs().save_file(this, QStringLiteral("Save file"), default_suffix,
                            {{QStringLiteral("CSV"), QStringLiteral("*.csv")},
                             {QStringLiteral("All Files"), QStringLiteral("*.*")}});
    if (!path) return;
    if (const auto failure = write_file_atomic(local_path(*path), text)) {
        dialogs().error(this, QStringLiteral("Save failed"), QString::fromStdString(*failure));
        return;
    }
    log("Saved: " + path->toStdString());
    dialogs().info(this, QStringLiteral("Saved"), QStringLiteral("Saved: %1").arg(*path));
}

}  // namespace tarvelin
