/*
 * Turns window sizes into new sizes and positions with plain integer arithmetic, then applies them
 * to widgets. The widget functions read the current geometry, pass it to `fitted_size` or
 * `centered_position`, and resize or move with the answer. `show_centered` has to settle the
 * dialog's size before it centres, since the position is worked out from that size.
 */
#include "launcher/gui/widgets/geometry.h"

#include <QCoreApplication>
#include <QLayout>
#include <QWidget>
#include <algorithm>

namespace korvane::launcher::gui {

namespace {

// Plain division drops the fraction toward zero, so negatives go apart: -5 gives -((5 + 1) / 2) =
// -3, not -2.
int floor_half(int value) {
  return value >= 0 ? value / 2 : -((-value + 1) / 2);
}

}  // namespace

std::optional<QSize> fitted_size(QSize current, int requested_height) {
  if (requested_height <= current.height())
    return std::nullopt;
  return QSize(std::max(current.width(), FIT_MIN_WIDTH),
               std::min(requested_height + FIT_EXTRA_HEIGHT, FIT_MAX_HEIGHT));
}

void ensure_window_fits(QWidget* window) {
  if (window == nullptr)
    return;
  if (QLayout* layout = window->layout())
    layout->activate();
  ensure_window_fits(window, window->sizeHint().height());
}

void ensure_window_fits(QWidget* window, int requested_height) {
  if (window == nullptr)
    return;
  if (auto size = fitted_size(window->size(), requested_height))
    window->resize(*size);
}

QPoint centered_position(QPoint main_pos, QSize main_size, QSize dialog) {
  const int x = main_pos.x() + floor_half(main_size.width() - dialog.width());
  const int y = main_pos.y() + floor_half(main_size.height() - dialog.height());
  // A 400 wide dialog over a 300 wide window at x = 10 gives 10 - 50 = -40, raised to 0.
  return QPoint(std::max(0, x), std::max(0, y));
}

void center_toplevel(QWidget* dialog, const QWidget* main_window) {
  if (dialog == nullptr || main_window == nullptr)
    return;
  const QRect main = main_window->geometry();
  dialog->move(centered_position(main.topLeft(), main.size(), dialog->size()));
}

void show_centered(QWidget* dialog, const QWidget* main_window) {
  dialog->show();
  if (QLayout* layout = dialog->layout())
    layout->activate();
  dialog->adjustSize();
  center_toplevel(dialog, main_window);
  dialog->activateWindow();
}

}  // namespace korvane::launcher::gui
