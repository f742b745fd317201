#pragma once

#include <QString>

class QWidget;

// The window's look: one style sheet built from the palette, on the Fusion style, and the fonts.
namespace korvane::launcher::gui {

// The named styles a widget can carry (its "themeStyle" property selects the sheet's rules).
inline constexpr const char* STYLE_PROPERTY = "themeStyle";

QString style_sheet();

// Fusion style and the style sheet for the whole application, so that dialogs share them.
// Without the Fusion style the platform's default style stays.
void apply_theme();

// The application font: "Microsoft YaHei UI" first, then CJK families that Linux ships, so the
// Chinese texts never show as boxes; size 10.
void set_default_fonts();

// The font of the user key.
void use_key_font(QWidget* widget);

// Gives `widget` one of the named styles: Card, Muted, CardMuted, Title, Subtitle, Section,
// Primary, Accent, Admin, Cta.
void set_theme_style(QWidget* widget, const char* name);

}  // namespace korvane::launcher::gui
