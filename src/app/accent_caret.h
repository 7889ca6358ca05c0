// The text cursor of entries and text areas in FG_ACCENT. The toolkit draws its own cursor by
// inverting the pixels under it, whatever the palette says, so an editor given an
// AccentCaret has its own cursor made zero wide and this transparent overlay draws one in the
// accent colour instead, blinking at the desktop's rate while the editor has the focus.
// UI thread only; the overlay is a child of the editor and dies with it.
#pragma once

#include <QTimer>
#include <QWidget>

class QLineEdit;
class QPlainTextEdit;

namespace tarvelin {

class AccentCaret : public QWidget {
  public:
    // Each does nothing for an editor that already has one.
    static void attach(QLineEdit* entry);
    static void attach(QPlainTextEdit* area);

    // True for an entry whose cursor the overlay draws (the style then makes the native one
    // zero wide).
    static bool has_overlay(const QWidget* editor);

  protected:
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    AccentCaret(QWidget* editor, QWidget* surface);
    void restart_blink();
    QRect caret_rect() const;
    bool caret_shown() const;

    QWidget* _editor;
    QWidget* _surface;
    QTimer _blink;
    bool _on = true;
};

}  // namespace tarvelin
