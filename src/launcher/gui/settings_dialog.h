#pragma once

#include <QDialog>
#include <QString>
#include <functional>

#include "launcher/gui/window_context.h"

class QLabel;
class QLineEdit;
class QPushButton;

// The dialog "设置 User Key": the key of a registered account, or blank for a guest key.
namespace korvane::launcher::gui {

class SettingsDialog : public QDialog {
 public:
  // Reads the configured key off the window thread, then shows the dialog over the window,
  // modal to the application; `on_saved` runs after a successful save.
  static void open(const WindowContext& context, std::function<void()> on_saved);

  SettingsDialog(const WindowContext& context, const QString& current_key,
                 std::function<void()> on_saved);

  // While a save runs the dialog stays modal but takes no input: the entry and both buttons are
  // disabled, the pointer shows a wait cursor, and the dialog cannot be closed.
  bool working() const { return working_; }
  void reject() override;

 private:
  void save();
  void set_working(bool working, bool asking_cloud);
  void saved(const QString& message);

  WindowContext context_;
  std::function<void()> on_saved_;
  QLineEdit* entry_ = nullptr;
  QPushButton* save_ = nullptr;
  QPushButton* cancel_ = nullptr;
  QLabel* work_line_ = nullptr;
  bool working_ = false;
};

}  // namespace korvane::launcher::gui
