#include "app/text_feed.h"

#include <QPlainTextEdit>
#include <QScrollBar>
#include <QStringDecoder>
#include <QTextCursor>
#include <QTextDocument>
#include <string_view>
#include <utility>

#include "app/text_cut.h"

namespace tarvelin {
namespace {

// A byte-order mark at the start stays a character of the text (QString::fromUtf8 would drop
// it); a piece never splits a character, since it ends after a line break or at the end.
QString decoded(std::string_view bytes) {
    QStringDecoder decode(QStringDecoder::Utf8, QStringDecoder::Flag::ConvertInitialBom);
    return decode(QByteArrayView(bytes.data(), static_cast<qsizetype>(bytes.size())));
}

}  // namespace

TextFeed::TextFeed(QPlainTextEdit* area) : QObject(area), _area(area) {
    setObjectName(area->objectName() + QStringLiteral("_feed"));
    _turn.setSingleShot(true);
    _turn.setInterval(0);
    connect(&_turn, &QTimer::timeout, this, &TextFeed::insert_on_turn);
}

TextFeed* TextFeed::of(const QPlainTextEdit* area) {
    return area->findChild<TextFeed*>(QString(), Qt::FindDirectChildrenOnly);
}

void TextFeed::set(std::string text) {
    set(std::make_shared<const std::string>(std::move(text)));
}

void TextFeed::set(std::shared_ptr<const std::string> text) {
    clear();
    push(std::move(text));
}

void TextFeed::append(std::string text) {
    push(std::make_shared<const std::string>(std::move(text)));
}

void TextFeed::push(std::shared_ptr<const std::string> text) {
    if (text == nullptr || text->empty()) {
        if (filled()) Q_EMIT text_filled();
        return;
    }
    _waiting.push_back({std::move(text), 0});
    if (_waiting.size() > 1) return;  // its turn comes after the texts before it
    if (insert_piece()) {
        Q_EMIT text_filled();
    } else {
        _turn.start();
    }
}

void TextFeed::clear() {
    _turn.stop();
    _waiting.clear();
    _inserting = true;
    _area->clear();
    _inserting = false;
}

bool TextFeed::insert_piece() {
    Waiting& first = _waiting.front();
    const std::string_view text = *first.text;
    const std::size_t end = piece_end(text, first.next, FEED_PIECE_BYTES);
    const std::string_view piece = text.substr(first.next, end - first.next);
    QTextDocument* document = _area->document();
    // A piece leaves no undo step, as a text set at once leaves none.
    const bool undo = document->isUndoRedoEnabled();
    document->setUndoRedoEnabled(false);
    _inserting = true;
    QTextCursor at_end(document);
    at_end.movePosition(QTextCursor::End);
    at_end.insertText(decoded(shown_lines(piece)));
    _inserting = false;
    document->setUndoRedoEnabled(undo);
    if (_follow_end) {
        QScrollBar* bar = _area->verticalScrollBar();
        bar->setValue(bar->maximum());
    }
    first.next = end;
    if (first.next == text.size()) _waiting.pop_front();
    return _waiting.empty();
}

void TextFeed::insert_on_turn() {
    if (_waiting.empty()) return;
    if (insert_piece()) {
        Q_EMIT text_filled();
    } else {
        _turn.start();
    }
}

}  // namespace tarvelin
