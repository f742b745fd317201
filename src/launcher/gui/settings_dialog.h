#pragma once

#include <QDialog>
#include <QString>

class QLabel;
class QLineEdit;
class QPushButton;

// The dialog "设置 User Key": the key of a registered account, or blank for a guest key.
namespace korvane::launcher::gui {

class SettingsDialog : public QDialog {
 public:
  SettingsDialog(QWidget* owner, const QString& current_key);

  QLineEdit* entry = nullptr;
  QPushButton* btn_save = nullptr;
  QPushButton* btn_cancel = nullptr;
  // Shown while a guest key is being provisioned.
  QLabel* work_line = nullptr;

  // While a save waits for the cloud the dialog stays modal but takes no input: the entry and
  // both buttons are disabled, the pointer shows a wait cursor, the work line says why, and
  // the dialog cannot be closed.
  void set_working(bool working);
  bool working() const { return working_; }

  void reject() override;

 private:
  bool working_ = false;
};

}  // namespace korvane::launcher::gui
