// TextFeed: the one way a text goes into a text area of the window without holding the UI
// thread. Laying out a megabyte in a QPlainTextEdit at once takes longer than the 50 ms an
// event may take on a slow machine, and one line of 10 MiB takes seconds; so a text goes in a
// piece of whole lines at a time (piece_end), one piece per turn of the event loop, each line
// cut for showing (shown_lines). What the area shows is for reading only: the texts the window
// keeps and exports are kept elsewhere, whole.
//
// A text that fits one piece, handed over while nothing waits, goes in at once, as
// setPlainText would put it; a longer one goes in its first piece at once and the rest from
// the event loop, after everything handed over before it. `filled` is emitted when nothing
// waits any more. The area's undo history is cleared by each piece, as setPlainText clears
// it. Texts are bytes, shown as UTF-8 (bytes that are not come out as U+FFFD; a byte-order
// mark at the start of a text stays a character). A line is a run of bytes up to LF within
// one text handed over.
//
// Every text area made by make_text_area has one, a child of the area named
// "<area name>_feed", found with TextFeed::of; it goes with its area. UI thread only.
#pragma once

#include <QObject>
#include <QTimer>
#include <cstddef>
#include <deque>
#include <memory>
#include <string>

class QPlainTextEdit;

namespace tarvelin {

// Bytes of a text that go into an area in one turn of the event loop (a long line goes whole,
// cut to SHOWN_LINE_LIMIT).
inline constexpr std::size_t FEED_PIECE_BYTES = 64 * 1024;

class TextFeed final : public QObject {
    Q_OBJECT

  public:
    explicit TextFeed(QPlainTextEdit* area);

    // The feed of `area`; null for an area that make_text_area did not make.
    static TextFeed* of(const QPlainTextEdit* area);

    // Replaces the area's text by `text` (drops what waits). A shared text is read, never
    // copied: a list of many megabytes kept by its tab goes in as it is.
    void set(std::string text);
    void set(std::shared_ptr<const std::string> text);
    // Appends `text` after the area's text and after what waits.
    void append(std::string text);
    // Empties the area and drops what waits.
    void clear();
    // True when nothing waits: the area holds every text handed over.
    bool filled() const { return _waiting.empty(); }
    // True while the feed itself changes the area (a slot of the document's change signals
    // tells the feed's changes from an edit).
    bool inserting() const { return _inserting; }

    // Keeps the area scrolled to its last line after every piece (the log).
    void set_follow_end(bool follow) { _follow_end = follow; }

  Q_SIGNALS:
    // Everything handed over is in the area (not emitted by clear).
    void text_filled();

  private:
    struct Waiting {
        std::shared_ptr<const std::string> text;
        std::size_t next = 0;
    };

    void push(std::shared_ptr<const std::string> text);

    // Inserts the next piece of the first waiting text; true when the area holds it all.
    bool insert_piece();
    void insert_on_turn();

    QPlainTextEdit* _area;
    std::deque<Waiting> _waiting;
    QTimer _turn;
    bool _follow_end = false;
    bool _inserting = false;
};

}  // namespace tarvelin
