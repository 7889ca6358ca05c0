/*
 * Draws a one-pixel caret on a transparent widget laid over an entry or a text area. attach()
 * marks the editor and connects its signals: changes of cursor or text lead to restart_blink(),
 * scrolling only to a repaint. The event filter adds focus, enabled and read-only changes and
 * keeps the overlay as large as its surface. Each timer tick flips _on, and paintEvent() draws
 * only while caret_shown() agrees.
 */
#include "app/accent_caret.h"

#include <QEvent>
#include <QGuiApplication>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QStyleHints>

#include "app/constants.h"

namespace tarvelin {
namespace {

constexpr const char* OVERLAY_PROPERTY = "tarvelin_accent_caret";
constexpr int CARET_WIDTH = 1;

}  // namespace

AccentCaret::AccentCaret(QWidget* editor, QWidget* surface)
    : QWidget(surface), _editor(editor), _surface(surface) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    setFocusPolicy(Qt::NoFocus);
    setGeometry(surface->rect());
    editor->setProperty(OVERLAY_PROPERTY, true);
    editor->installEventFilter(this);
    // For an entry, editor and surface are the same widget, so the filter installed above already
    // sees both kinds of event.
    if (surface != editor) surface->installEventFilter(this);
    connect(&_blink, &QTimer::timeout, this, [this] {
        _on = !_on;
        update();
    });
    raise();
    show();
    // An editor that already has the focus sends no FocusIn to start the timer.
    if (editor->hasFocus()) restart_blink();
}

void AccentCaret::attach(QLineEdit* entry) {
    if (has_overlay(entry)) return;
    auto* caret = new AccentCaret(entry, entry);
    const auto moved = [caret] { caret->restart_blink(); };
    connect(entry, &QLineEdit::cursorPositionChanged, caret, moved);
    connect(entry, &QLineEdit::textChanged, caret, moved);
    connect(entry, &QLineEdit::selectionChanged, caret, moved);
    entry->update();  // the style now draws the native cursor zero wide
}

void AccentCaret::attach(QPlainTextEdit* area) {
    if (has_overlay(area)) return;
    area->setCursorWidth(0);
    auto* caret = new AccentCaret(area, area->viewport());
    const auto moved = [caret] { caret->restart_blink(); };
    const auto scrolled = [caret] { caret->update(); };
    connect(area, &QPlainTextEdit::cursorPositionChanged, caret, moved);
    connect(area, &QPlainTextEdit::textChanged, caret, moved);
    // Scrolling moves the caret on screen but not in the text, so it is repainted without
    // restarting the blink.
    connect(area, &QPlainTextEdit::updateRequest, caret, scrolled);
    connect(area->horizontalScrollBar(), &QScrollBar::valueChanged, caret, scrolled);
    connect(area->verticalScrollBar(), &QScrollBar::valueChanged, caret, scrolled);
}

bool AccentCaret::has_overlay(const QWidget* editor) {
    return editor && editor->property(OVERLAY_PROPERTY).toBool();
}

void AccentCaret::restart_blink() {
    _on = true;
    // The flash time covers one whole cycle, on and off: 1000 ms gives a tick every 500 ms. At
    // zero or less the caret stays on without blinking.
    const int flash = QGuiApplication::styleHints()->cursorFlashTime();
    if (_editor->hasFocus() && flash > 0) {
        // Starting a running timer begins its interval anew, so the caret stays visible during
        // steady typing.
        _blink.start(flash / 2);
    } else {
        _blink.stop();
    }
    update();
}

bool AccentCaret::caret_shown() const {
    if (!_on || !_editor->hasFocus() || !_editor->isEnabled()) return false;
    if (const auto* entry = qobject_cast<const QLineEdit*>(_editor)) return !entry->isReadOnly();
    if (const auto* area = qobject_cast<const QPlainTextEdit*>(_editor)) {
        return !area->isReadOnly();
    }
    return false;
}

QRect AccentCaret::caret_rect() const {
    if (auto* area = qobject_cast<QPlainTextEdit*>(_editor)) {
        const QRect r = area->cursorRect();  // viewport coordinates
        return QRect(r.left(), r.top(), CARET_WIDTH, r.height());
    }
    // The entry reports a rectangle centred on its cursor, in its own coordinates.
    const QRect r = _editor->inputMethodQuery(Qt::ImCursorRectangle).toRect();
    // A rectangle with left 20 and width 9 puts the caret at 20 + 4 = 24.
    return QRect(r.left() + r.width() / 2, r.top(), CARET_WIDTH, r.height());
}

void AccentCaret::paintEvent(QPaintEvent*) {
    if (!caret_shown()) return;
    QPainter painter(this);
    painter.fillRect(caret_rect(), QColor(FG_ACCENT));
}

bool AccentCaret::eventFilter(QObject* watched, QEvent* event) {
    if (watched == _surface && event->type() == QEvent::Resize) {
        setGeometry(_surface->rect());
    } else if (watched == _editor &&
               (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut ||
                event->type() == QEvent::ReadOnlyChange ||
                event->type() == QEvent::EnabledChange)) {
        restart_blink();
    }
    // Events are only observed, never consumed, so the editor still handles them itself.
    return QWidget::eventFilter(watched, event);
}

}  // namespace tarvelin
