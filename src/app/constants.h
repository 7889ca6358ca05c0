// The window's constants: the colours of the dark theme, the fonts and the window sizes.
// The program's name and version live in common/app_info.h, the initial database paths in
// geo/geoip_engine.h.
#pragma once

namespace tarvelin {

inline constexpr const char* BG_VOID = "#07090d";
inline constexpr const char* BG_PANEL = "#0e1117";
inline constexpr const char* BG_WIDGET = "#121826";
inline constexpr const char* BG_ENTRY = "#0b0f16";
inline constexpr const char* FG_MAIN = "#e6e6e6";
inline constexpr const char* FG_DIM = "#9aa0aa";
inline constexpr const char* FG_ACCENT = "#00ffc6";
inline constexpr const char* FG_WARN = "#ffcc00";
inline constexpr const char* ACCENT_RED = "#990000";

// State colours of the theme.
inline constexpr const char* BG_HOVER = "#1b2436";
inline constexpr const char* BG_PRESSED = "#182033";
inline constexpr const char* BG_SELECTED = "#1a2436";
inline constexpr const char* BORDER_TEXT = "#222a3a";

// MONO_FONT: every multi-line text area.
inline constexpr const char* MONO_FONT_FAMILY = "DejaVu Sans Mono";
inline constexpr int MONO_FONT_POINTS = 10;
// The title row and the tab headings.
inline constexpr const char* SANS_FONT_FAMILY = "DejaVu Sans";
inline constexpr int TITLE_FONT_POINTS = 16;
inline constexpr int HEADING_FONT_POINTS = 12;

// The maps' text when no GeoIP database is open.
inline constexpr const char* NO_DATABASE_MAP_TEXT =
    "No GeoIP database is open: choose the City, Country and ASN files in the Databases tab.";

inline constexpr int WINDOW_WIDTH = 1180;
inline constexpr int WINDOW_HEIGHT = 820;
inline constexpr int WINDOW_MIN_WIDTH = 980;
inline constexpr int WINDOW_MIN_HEIGHT = 700;

}  // namespace tarvelin
