#pragma once

#include <QLabel>
#include <QWidget>
#include <functional>

// The setup wizard's own window and its step dots.
namespace korvane::launcher::gui {

inline constexpr int WIZARD_WIDTH = 520;
inline constexpr int WIZARD_HEIGHT = 480;

// The colours of a dot: the current step, the steps before it, the steps after it.
inline constexpr const char* WIZARD_DOT_CURRENT = "#0A4F5C";
inline constexpr const char* WIZARD_DOT_DONE = "#9CA3AF";
inline constexpr const char* WIZARD_DOT_AHEAD = "#D1D5DB";

// A window whose close request goes to `on_close_request` instead of closing it.
class WizardWindow : public QWidget {
 public:
  explicit WizardWindow(QWidget* owner);
  std::function<void()> on_close_request;

 protected:
  void closeEvent(QCloseEvent* event) override;
};

// A step dot: a label that reports a press of the primary button.
class WizardDot : public QLabel {
 public:
  explicit WizardDot(QWidget* parent);
  std::function<void()> on_pressed;
  // "●" or "○" in a colour.
  void set_look(bool filled, const char* color);

 protected:
  void mousePressEvent(QMouseEvent* event) override;
};

}  // namespace korvane::launcher::gui
