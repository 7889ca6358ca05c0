#include "app/theme.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProxyStyle>
#include <QStyle>
#include <QStyleFactory>

#include "app/accent_caret.h"
#include "app/constants.h"

namespace tarvelin {
namespace {

constexpr const char* TONE_PROPERTY = "tone";

// Fusion, with the native text cursor of entries that draw an accent cursor made zero wide.
class ThemeStyle final : public QProxyStyle {
  public:
    explicit ThemeStyle(QStyle* base) : QProxyStyle(base) {}

    int pixelMetric(PixelMetric metric, const QStyleOption* option,
                    const QWidget* widget) const override {
        if (metric == PM_TextCursorWidth && AccentCaret::has_overlay(widget)) return 0;
        return QProxyStyle::pixelMetric(metric, option, widget);
    }
};

// The style installed by the first apply_theme; the application owns it. With a style sheet
// in place the application reports a wrapper as its style, so the style is remembered here.
QPointer<ThemeStyle> installed_style;

QPalette theme_palette() {
    QPalette p;
    const QColor panel(BG_PANEL), widget(BG_WIDGET), entry(BG_ENTRY), main(FG_MAIN);
    for (const auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        p.setColor(group, QPalette::Window, panel);
        p.setColor(group, QPalette::WindowText, main);
        p.setColor(group, QPalette::Base, entry);
        p.setColor(group, QPalette::AlternateBase, entry);
        p.setColor(group, QPalette::Text, main);
        p.setColor(group, QPalette::Button, widget);
        p.setColor(group, QPalette::ButtonText, main);
        p.setColor(group, QPalette::BrightText, QColor(FG_WARN));
        p.setColor(group, QPalette::Highlight, QColor(BG_SELECTED));
        p.setColor(group, QPalette::HighlightedText, QColor(FG_ACCENT));
        p.setColor(group, QPalette::ToolTipBase, widget);
        p.setColor(group, QPalette::ToolTipText, main);
        p.setColor(group, QPalette::PlaceholderText, QColor(FG_DIM));
        p.setColor(group, QPalette::Link, QColor(FG_ACCENT));
    }
    p.setColor(QPalette::Disabled, QPalette::WindowText, QColor(FG_DIM));
    p.setColor(QPalette::Disabled, QPalette::Text, QColor(FG_DIM));
    p.setColor(QPalette::Disabled, QPalette::ButtonText, QColor(FG_DIM));
    return p;
}

}  // namespace

QFont mono_font() {
    QFont f(QString::fromLatin1(MONO_FONT_FAMILY), MONO_FONT_POINTS);
    f.setStyleHint(QFont::Monospace);
    return f;
}

QFont title_font() {
    QFont f(QString::fromLatin1(SANS_FONT_FAMILY), TITLE_FONT_POINTS);
    f.setBold(true);
    return f;
}

QFont heading_font() {
    QFont f(QString::fromLatin1(SANS_FONT_FAMILY), HEADING_FONT_POINTS);
    f.setBold(true);
    return f;
}

void set_tone(QLabel* label, Tone tone) {
    const char* name = tone == Tone::Dim ? "dim" : tone == Tone::Warn ? "warn" : "main";
    if (label->property(TONE_PROPERTY).toString() == QLatin1String(name)) return;
    label->setProperty(TONE_PROPERTY, QString::fromLatin1(name));
    // A changed property takes effect in the style sheet only after a new polish.
    label->style()->unpolish(label);
    label->style()->polish(label);
    label->update();
}

QString theme_style_sheet() {
    const auto L = [](const char* colour) { return QLatin1String(colour); };
    // Equal selectors: the later rule wins, so a button under the pointer shows the hover
    // colour even while it is pressed. The control with the keyboard focus has an accent
    // border (entries and text areas get the base style's focus frame).
    return QStringLiteral(R"(
QLabel { background-color: %1; color: %5; }
QLabel[tone="dim"] { color: %6; }
QLabel[tone="warn"] { color: %8; }
QPushButton { background-color: %2; color: %5; border: 1px solid %9; padding: 4px 12px; }
QPushButton:pressed { background-color: %11; }
QPushButton:hover { background-color: %10; }
QPushButton:focus { border: 1px solid %7; }
QLineEdit { background-color: %3; color: %5; }
QTabWidget::tab-bar { left: 2px; }
QTabBar::tab { background-color: %2; color: %5; padding: 8px 12px; margin-top: 6px; }
QTabBar::tab:selected { background-color: %12; color: %7; }
QTabBar::tab:focus { border: 1px solid %7; }
QTreeView { background-color: %3; color: %5; }
QTreeView:focus { border: 1px solid %7; }
QTreeView::item { height: 24px; }
QTreeView::item:selected { background-color: %12; color: %7; }
QHeaderView::section { background-color: %2; color: %5; border: none; padding: 4px; }
QHeaderView::section:hover { background-color: %10; color: %7; }
QPlainTextEdit { background-color: %3; color: %5; selection-background-color: %12; selection-color: %7; }
QPlainTextEdit:!focus { border: 1px solid %4; }
)")
        .arg(L(BG_PANEL), L(BG_WIDGET), L(BG_ENTRY), L(BORDER_TEXT), L(FG_MAIN), L(FG_DIM),
             L(FG_ACCENT), L(FG_WARN), L(ACCENT_RED))
        .arg(L(BG_HOVER), L(BG_PRESSED), L(BG_SELECTED));
}

const QProxyStyle* theme_style() {
    return installed_style;
}

void apply_theme(QWidget* root, QWidget* frame) {
    if (!installed_style) {
        // Without Fusion the toolkit's default style carries the same colours.
        installed_style = new ThemeStyle(QStyleFactory::create(QStringLiteral("Fusion")));
        QApplication::setStyle(installed_style);
    }
    QApplication::setPalette(theme_palette());

    QPalette root_palette = root->palette();
    root_palette.setColor(QPalette::Window, QColor(BG_VOID));
    root->setPalette(root_palette);
    root->setAutoFillBackground(true);
    QPalette frame_palette = frame->palette();
    frame_palette.setColor(QPalette::Window, QColor(BG_PANEL));
    frame->setPalette(frame_palette);
    frame->setAutoFillBackground(true);

    qApp->setStyleSheet(theme_style_sheet());

    for (QLineEdit* entry : root->findChildren<QLineEdit*>()) AccentCaret::attach(entry);
    for (QPlainTextEdit* area : root->findChildren<QPlainTextEdit*>()) AccentCaret::attach(area);
}

}  // namespace tarvelin
