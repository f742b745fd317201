#include "launcher/gui/widgets/theme.h"

#include <QApplication>
#include <QFont>
#include <QStringList>
#include <QStyle>
#include <QStyleFactory>
#include <QWidget>

#include "launcher/gui/widgets/palette.h"

namespace korvane::launcher::gui {

namespace {

// The length is passed along because a string_view need not end in a null character.
QString q(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// The looks of one kind of button. Highlight edges equal the fill everywhere, so the visible
// bevel is the shadow edge on the right and at the bottom.
struct ButtonLook {
  // Rows in `style_sheet` fill these fields by position, so a field added or moved here shifts the
  // values in each row.
  const char* selector;
  // `border` shows at the top and left, `shadow` at the right and bottom; equal values give a flat
  // button. An empty `focus` writes no focus rule.
  QString background, text, border, shadow, focus;
  QString font;  // size and weight
  QString padding;
  QString hover, pressed;                             // empty: unchanged
  QString disabled_bg, disabled_fg, disabled_border;  // empty border: unchanged
};

// Order matters: of equally specific rules the later wins. A pressed button is usually hovered
// too, so pressed follows hover, and disabled comes last.
QString button_rules(const ButtonLook& b) {
  QString out;
  out += QStringLiteral(
             "%1 { background: %2; color: %3; border: 1px solid %4; "
             "border-right-color: %5; border-bottom-color: %5; %6 padding: %7; }\n")
             .arg(b.selector, b.background, b.text, b.border, b.shadow, b.font, b.padding);
  // `border-color` sets all four edges, so the bevel gives way to an even outline while the button
  // has focus.
  if (!b.focus.isEmpty())
    out += QStringLiteral("%1:focus { border-color: %2; }\n").arg(b.selector, b.focus);
  if (!b.hover.isEmpty())
    out += QStringLiteral("%1:hover { background: %2; }\n").arg(b.selector, b.hover);
  if (!b.pressed.isEmpty())
    out += QStringLiteral("%1:pressed { background: %2; }\n").arg(b.selector, b.pressed);
  // `%4` becomes either nothing or a whole ` border-color: ...;` declaration, which keeps the rule
  // valid in both cases.
  out += QStringLiteral("%1:disabled { background: %2; color: %3;%4 }\n")
             .arg(b.selector, b.disabled_bg, b.disabled_fg,
                  b.disabled_border.isEmpty()
                      ? QString()
                      : QStringLiteral(" border-color: %1;").arg(b.disabled_border));
  return out;
}

// The property selector makes this more specific than the plain `QLabel` rule, so it wins wherever
// it stands in the sheet.
QString label_rule(const char* style, std::string_view background, std::string_view color,
                   const char* font) {
  return QStringLiteral("QLabel[themeStyle=\"%1\"] { background: %2; color: %3; %4 }\n")
      .arg(QLatin1String(style), q(background), q(color), QLatin1String(font));
}

}  // namespace

QString style_sheet() {
  const QString bg = q(BG), card = q(CARD), text = q(TEXT), border = q(BORDER);
  QString s;
  // A type selector matches subclasses too, so this is the fallback for widgets that no later rule
  // covers.
  s += QStringLiteral("QWidget { background: %1; color: %2; font-size: 10pt; }\n").arg(bg, text);
  s += QStringLiteral("QFrame { background: %1; }\n").arg(bg);
  s += QStringLiteral("QLabel { background: %1; color: %2; font-size: 10pt; }\n").arg(bg, text);
  // Labels on a card need the card's fill, or they would show as patches in the window's colour.
  s += label_rule("Card", CARD, TEXT, "font-size: 10pt;");
  s += label_rule("Muted", BG, MUTED, "font-size: 10pt;");
  s += label_rule("CardMuted", CARD, MUTED, "font-size: 10pt;");
  s += label_rule("Title", BG, TEXT, "font-size: 16pt; font-weight: bold;");
  s += label_rule("Subtitle", BG, MUTED, "font-size: 10pt;");
  // The title is placed in the group box's margin; the 10px top margin makes the room for it.
  s += QStringLiteral(
           "QGroupBox[themeStyle=\"Section\"] { background: %1; color: %2; border: 1px solid %3; "
           "font-size: 10pt; font-weight: bold; margin-top: 10px; padding-top: 6px; }\n"
           "QGroupBox[themeStyle=\"Section\"]::title { subcontrol-origin: margin; "
           "subcontrol-position: top left; left: 8px; padding: 0 3px; background: %1; color: %2; "
           "}\n")
           .arg(bg, text, border);

  // Plain buttons come first. Their `:focus` rule is as specific as a named style's base rule, so
  // placed later it would recolour the border of Accent, which has no focus rule.
  s += button_rules({"QPushButton", "#FFFFFF", text, border, border, q(PRIMARY), "font-size: 10pt;",
                     "8px 12px", "#F3F4F6", "", "#F9FAFB", "#9CA3AF", ""});
  // The edge colour equals the fill and the shadow is darker, which gives the raised look.
  s += button_rules({"QPushButton[themeStyle=\"Primary\"]", q(PRIMARY), "#FFFFFF", q(PRIMARY),
                     q(PRIMARY_ACTIVE), q(PRIMARY_HOVER), "font-size: 11pt; font-weight: bold;",
                     "10px 14px", q(PRIMARY_HOVER), q(PRIMARY_ACTIVE), "#9BB6BC", "#E5E7EB",
                     "#9BB6BC"});
  s += button_rules({"QPushButton[themeStyle=\"Accent\"]", "#E8F3F5", q(PRIMARY), "#B7D4DA",
                     "#B7D4DA", "", "font-size: 10pt; font-weight: bold;", "9px 12px", "#D5EBEF",
                     "", "#F3F4F6", "#9CA3AF", ""});
  s += button_rules({"QPushButton[themeStyle=\"Admin\"]", "#0E6B7C", "#FFFFFF", "#0E6B7C",
                     "#0A4F5C", "#12889C", "font-size: 9pt;", "4px 10px", "#12889C",
                     q(PRIMARY_ACTIVE), "#9BB6BC", "#E5E7EB", ""});
  s += button_rules({"QPushButton[themeStyle=\"Cta\"]", "#E85D04", "#FFFFFF", "#DC5400", "#C44E00",
                     "#F48C06", "font-size: 9pt; font-weight: bold;", "4px 10px", "#F48C06",
                     "#C44E00", "#FDBA74", "#FFF7ED", "#FDBA74"});

  // Hover repeats the normal fill, so the box does not change under the pointer.
  s += QStringLiteral(
           "QCheckBox { background: %1; color: %2; font-size: 10pt; }\n"
           "QCheckBox:hover { background: %1; }\n")
           .arg(bg, text);
  // The status card's own lines, and the update card's text.
  s += QStringLiteral(
           "QLabel#status_label { background: %1; font-size: 13pt; font-weight: bold; }\n"
           "QLabel#detail_label { background: %1; color: %2; font-size: 9pt; }\n")
           .arg(card, q(MUTED));
  // Object name selectors outrank type and property selectors, so these hold even for a label that
  // carries a named style.
  s += QStringLiteral(
           "QLabel#update_label { background: %1; color: %2; font-size: 10pt; }\n"
           "QFrame#update_btns { background: %1; }\n")
           .arg(q(UPDATE_FILL), q(UPDATE_FG));
  return s;
}

void apply_theme() {
  // The application takes ownership of the style object, so it is not deleted here.
  if (QStyle* fusion = QStyleFactory::create(QStringLiteral("Fusion")))
    QApplication::setStyle(fusion);
  qApp->setStyleSheet(style_sheet());
}

void set_default_fonts() {
  QFont font = QApplication::font();
  font.setFamilies({QStringLiteral("Microsoft YaHei UI"), QStringLiteral("Microsoft YaHei"),
                    QStringLiteral("Noto Sans CJK SC"), QStringLiteral("WenQuanYi Micro Hei"),
                    QStringLiteral("SimSun")});
  font.setPointSize(10);
  QApplication::setFont(font);
}

void use_key_font(QWidget* widget) {
  QFont font = widget->font();
  font.setFamilies({QStringLiteral("Consolas"), QStringLiteral("DejaVu Sans Mono"),
                    QStringLiteral("Noto Sans Mono CJK SC"), QStringLiteral("Courier New")});
  font.setStyleHint(QFont::Monospace);
  font.setPointSize(10);
  widget->setFont(font);
}

// Qt matches property selectors when it polishes a widget, so name the style before the widget is
// first shown; a later change does not restyle it by itself. `widget` must not be null.
void set_theme_style(QWidget* widget, const char* name) {
  widget->setProperty(STYLE_PROPERTY, QString::fromLatin1(name));
}

}  // namespace korvane::launcher::gui
