#pragma once

#include <QLabel>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <vector>

#include "launcher/core/desktop/setup_guide.h"

class QPlainTextEdit;
class QPushButton;

// The setup wizard opened by "使用说明": one step of the role's guide at a time.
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
  void set_on_close_request(std::function<void()> call) { on_close_request_ = std::move(call); }

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  std::function<void()> on_close_request_;
};

// A step dot: a label that reports a press of the primary button.
class WizardDot : public QLabel {
 public:
  explicit WizardDot(QWidget* parent);
  void set_on_pressed(std::function<void()> call) { on_pressed_ = std::move(call); }
  // "●" or "○" in a colour.
  void set_look(bool filled, const char* color);

 protected:
  void mousePressEvent(QMouseEvent* event) override;

 private:
  std::function<void()> on_pressed_;
};

// The wizard: at most one window, modal to the application, raised when asked again; each
// opening starts at the first step.
class SetupWizard : public QObject {
 public:
  SetupWizard(QWidget* owner, std::vector<SetupStep> steps);

  void open();
  void close();
  void go_to(int index);
  void previous();
  void next();

  // The open wizard window, or null.
  QWidget* window() const { return window_; }
  int step() const { return step_; }

 private:
  void build();
  void render();
  void set_body(const QString& text);

  QWidget* owner_;
  std::vector<SetupStep> steps_;
  int step_ = 0;
  QPointer<WizardWindow> window_;
  QList<WizardDot*> dots_;
  QLabel* progress_ = nullptr;
  QLabel* title_ = nullptr;
  QPlainTextEdit* body_ = nullptr;
  QPushButton* previous_ = nullptr;
  QPushButton* next_ = nullptr;
};

}  // namespace korvane::launcher::gui
