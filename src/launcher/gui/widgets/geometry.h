#pragma once

#include <QPoint>
#include <QSize>
#include <optional>

class QWidget;

// Fitting a main window to its content, and centring a dialog over it.
namespace korvane::launcher::gui {

inline constexpr int FIT_MIN_WIDTH = 620;
inline constexpr int FIT_MAX_HEIGHT = 700;
inline constexpr int FIT_EXTRA_HEIGHT = 12;

// The size a window of `current` size takes when its content asks for `requested_height`:
// nothing when it already fits (it never shrinks), else at least 620 wide and
// min(requested + 12, 700) high.
std::optional<QSize> fitted_size(QSize current, int requested_height);

// Grows `window` to fit its content once pending layout work is done; its position stays.
void ensure_window_fits(QWidget* window);
// The same for content that asks for `requested_height`.
void ensure_window_fits(QWidget* window, int requested_height);

// The top-left corner that centres a `dialog` sized window over `main_pos`/`main_size`, halves
// taken toward the lower whole number and never negative.
QPoint centered_position(QPoint main_pos, QSize main_size, QSize dialog);

// Moves `dialog` so that it is centred over `main_window`; its size stays.
void center_toplevel(QWidget* dialog, const QWidget* main_window);

// Shows `dialog` at the size of its content, centred over `main_window`, and activates it.
void show_centered(QWidget* dialog, const QWidget* main_window);

}  // namespace korvane::launcher::gui
