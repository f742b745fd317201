#pragma once

#include <QMargins>
#include <QString>

class QBoxLayout;
class QDialog;
class QFrame;
class QHBoxLayout;
class QLabel;
class QPushButton;
class QVBoxLayout;
class QWidget;

// Small makers for the widgets a window is built from: buttons and labels that screen readers
// can name, plain frames, rows, and a bordered card.
namespace korvane::launcher::gui {

// A button named `name` whose accessible name is its text; `style` is a theme style or null.
QPushButton* make_button(QWidget* parent, const QString& name, const QString& text,
                         const char* style = nullptr);

// A label that shows `text` as it is (never as markup).
QLabel* make_label(QWidget* parent, const QString& text, const char* style = nullptr);

QFrame* plain_frame(QWidget* parent);

// A frame named `name` whose own background is `color`, without passing it on to its children.
QFrame* colored_frame(QWidget* parent, const QString& name, const QString& color);

// A horizontal layout of `row` without margins.
QHBoxLayout* row_layout(QWidget* row, int spacing);

// The common gaps of a row of the main window: 16 px left and right, 4 px above and below.
inline const QMargins ROW_PADDING{16, 4, 16, 4};

// Adds `widget` to `rows` with `margins` around it, at `index` (-1: at the end).
void add_padded(QBoxLayout* rows, QWidget* widget, const QMargins& margins, int index = -1);

// The rows of a part of a window: a vertical layout of `part` without margins or spacing, each
// row added with add_padded.
QVBoxLayout* part_rows(QWidget* part);

// The rows of a dialog named `name` on a `fill` background that keeps the size of its content.
QVBoxLayout* dialog_rows(QDialog* dialog, const QString& name, const QString& fill,
                         const QMargins& margins);

// A dialog's bold heading on a card background.
QLabel* dialog_heading(QWidget* parent, const QString& text);

// A card: a one-pixel `border` round a `fill` body with 14/12 px of room inside. outer() goes
// into a layout; body() takes the content.
class Card {
 public:
  Card(QWidget* parent, const QString& name, const QString& border, const QString& fill);
  QFrame* outer() const { return outer_; }
  QFrame* body() const { return body_; }

 private:
  QFrame* outer_;
  QFrame* body_;
};

}  // namespace korvane::launcher::gui
