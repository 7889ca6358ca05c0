// The dark theme: the fonts of the window and the text tones of labels. apply_theme switches the
// toolkit to its flat Fusion style and sets the colours of every widget kind through the
// application palette and one style sheet, so widgets built by the tab builders need nothing but
// these helpers. Entries and text areas that exist when the theme is applied get the accent text
// cursor (accent_caret.h); one made later needs AccentCaret::attach. UI thread only.
#pragma once

#include <QFont>

class QLabel;
class QProxyStyle;
class QWidget;

namespace tarvelin {

QFont mono_font();     // MONO_FONT: every multi-line text area
QFont title_font();    // the title row
QFont heading_font();  // the headings of the tabs

// The colour of a label's text: FG_MAIN, FG_DIM (hints, the version, IDLE) or FG_WARN (BUSY).
enum class Tone { Main, Dim, Warn };
void set_tone(QLabel* label, Tone tone);

// Applies the theme to the application, to the root window `root` (BG_VOID) and to the main
// window's frame `frame` (BG_PANEL) inside it; the entries and text areas under `root` get the
// accent text cursor.
void apply_theme(QWidget* root, QWidget* frame);

// The style sheet that apply_theme installs on the application.
QString theme_style_sheet();

// The application style that apply_theme installed (Fusion underneath), or null before.
const QProxyStyle* theme_style();

}  // namespace tarvelin
