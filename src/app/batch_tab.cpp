#include "app/batch_tab.h"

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
        task.post_to_ui(
            [csv = std::move(ip_csv), preview = std::move(ip_preview)](App& app) mutable {
                app.tab_batch()->show_ip_result(std::move(csv), preview);
            });

        std::string clusters_csv = acc.cluster_csv();
        QString clusters_preview = preview_of(clusters_csv);
        task.post_to_ui([csv = std::move(clusters_csv),
                         preview = std::move(clusters_preview)](App& app) mutable {
            app.tab_batch()->show_cluster_result(std::move(csv), preview);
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
    BatchListLoader(BatchTab& tab, QString text, qsizetype shown, std::string path)
        : QObject(tab.txt_batch_in()),
          tab_(tab),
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
        QTextCursor cursor(tab_.txt_batch_in()->document());
        cursor.movePosition(QTextCursor::End);
        cursor.insertText(text_.mid(next_, end - next_));
        next_ = end;
        if (next_ < text_.size()) return;
        tab_.stop_loading();  // this goes once the event loop runs again
        tab_.context_.log("Loaded IP list: " + path_);
    }

    BatchTab& tab_;
    QString text_;
    qsizetype next_;
    std::string path_;
    QTimer timer_;
};

void BatchTab::stop_loading() {
    if (loader_ == nullptr) return;
    // Later, not now: this may be called from the loader's own timer.
    loader_->stop();
    loader_->deleteLater();
    loader_ = nullptr;
    txt_batch_in_->setReadOnly(false);
    txt_batch_in_->document()->setUndoRedoEnabled(true);
}

BatchTab::BatchTab(WindowContext& context, QWidget* parent) : QWidget(parent), context_(context) {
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

    txt_batch_in_ = make_text_area(this, QStringLiteral("txt_batch_in"), 12);
    grid->addLayout(padded(txt_batch_in_, 10, 4, 10, 10), 2, 0);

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
        {"btn_batch_export_ips", "Export IP CSV", &BatchTab::export_ip_csv, 8},
        {"btn_batch_export_clusters", "Export ASN Cluster CSV", &BatchTab::export_cluster_csv,
         -1},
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
    grid->addLayout(actions, 3, 0);

    grid->addLayout(padded(dim_note(this, QStringLiteral("lbl_batch_out"),
                                    QStringLiteral("IP Results (CSV preview)")),
                           10, 0, 10, 0),
                    4, 0);
    txt_batch_out_ = make_text_area(this, QStringLiteral("txt_batch_out"), 10);
    grid->addLayout(padded(txt_batch_out_, 10, 4, 10, 10), 5, 0);

    grid->addLayout(padded(dim_note(this, QStringLiteral("lbl_batch_clusters"),
                                    QStringLiteral("ASN Clusters (CSV preview)")),
                           10, 0, 10, 0),
                    6, 0);
    txt_batch_clusters_ = make_text_area(this, QStringLiteral("txt_batch_clusters"), 10);
    grid->addLayout(padded(txt_batch_clusters_, 10, 4, 10, 10), 7, 0);

    connect(findChild<QPushButton*>(QStringLiteral("btn_batch_load")), &QPushButton::clicked,
            this, &BatchTab::load);
}

void BatchTab::clear_input() {
    stop_loading();
    txt_batch_in_->clear();
}

void BatchTab::export_ip_csv() {
    save_text(batch_last_csv_, QStringLiteral(".csv"));
}

void BatchTab::export_cluster_csv() {
    save_text(batch_last_clusters_csv_, QStringLiteral("_clusters.csv"));
}

void BatchTab::show_ip_result(std::string csv, const QString& preview) {
    batch_last_csv_ = std::move(csv);
    show_preview(txt_batch_out_, preview);
}

void BatchTab::show_cluster_result(std::string csv, const QString& preview) {
    batch_last_clusters_csv_ = std::move(csv);
    show_preview(txt_batch_clusters_, preview);
}

void BatchTab::run() {
    if (context_.busy()) return;
    // A list still loading runs whole: the area is read-only until it holds all of it.
    const QString input = loading() ? loader_->text() : txt_batch_in_->toPlainText();
    const std::string text = trim_unicode(input.toStdString());
    if (text.empty()) return;
    std::vector<std::string> ips = parse_batch_list(text);
    if (ips.empty()) {
        context_.dialogs().info(context_.dialog_parent(), QStringLiteral("No valid IPs"),
                       QStringLiteral("No valid IPs found in input."));
        return;
    }
    context_.set_busy(true);
    context_.start_task(
        [ips = std::move(ips)](const TaskContext& task) { batch_worker(task, ips); });
}

void BatchTab::load() {
    const std::optional<QString> path =
        context_.dialogs().open_file(context_.dialog_parent(),
                                     QStringLiteral("Load IP list (one per line)"),
                                     {{QStringLiteral("Text"), QStringLiteral("*.txt")},
                                      {QStringLiteral("All"), QStringLiteral("*.*")}});
    if (!path) return;
    const ReadResult read = read_text_file(local_path(*path));
    if (!read.ok) {
        context_.dialogs().error(context_.dialog_parent(), QStringLiteral("Load failed"),
                                 QString::fromStdString(read.error));
        return;
    }
    QString text = text_keeping_bom(normalize_newlines(read.text));
    stop_loading();
    const qsizetype first = chunk_end(text, 0);
    if (first == text.size()) {
        txt_batch_in_->setPlainText(text);
        context_.log("Loaded IP list: " + path->toStdString());
        return;
    }
    txt_batch_in_->setPlainText(text.left(first));
    // The chunks leave no undo step, as a text set at once leaves none.
    txt_batch_in_->setReadOnly(true);
    txt_batch_in_->document()->setUndoRedoEnabled(false);
    loader_ = new BatchListLoader(*this, std::move(text), first, path->toStdString());
}

void BatchTab::save_text(const std::string& kept_text, const QString& default_suffix) {
    // The text as it is now: a run that ends while the save dialog is open replaces the kept
    // text, and must not change what this export saves.
    const std::string text = kept_text;
    if (text.empty()) {
        context_.dialogs().info(context_.dialog_parent(), QStringLiteral("Nothing to export"),
                                QStringLiteral("Run batch first."));
        return;
    }
    const std::optional<QString> path =
        context_.dialogs().save_file(context_.dialog_parent(), QStringLiteral("Save file"),
                                     default_suffix,
                                     {{QStringLiteral("CSV"), QStringLiteral("*.csv")},
                                      {QStringLiteral("All Files"), QStringLiteral("*.*")}});
    if (!path) return;
    if (const auto failure = write_file_atomic(local_path(*path), text)) {
        context_.dialogs().error(context_.dialog_parent(), QStringLiteral("Save failed"),
                                 QString::fromStdString(*failure));
        return;
    }
    context_.log("Saved: " + path->toStdString());
    context_.dialogs().info(context_.dialog_parent(), QStringLiteral("Saved"),
                            QStringLiteral("Saved: %1").arg(*path));
}

}  // namespace tarvelin
