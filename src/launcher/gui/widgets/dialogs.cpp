#include "launcher/gui/widgets/dialogs.h"

#include <QFileDialog>
#include <QMessageBox>

namespace korvane::launcher::gui {

namespace {

class QtDialogs final : public Dialogs {
 public:
  bool message(DialogKind kind, QWidget* parent, const QString& title,
               const QString& text) override {
    switch (kind) {
      case DialogKind::Information:
        QMessageBox::information(parent, title, text);
        return true;
      case DialogKind::Warning:
        QMessageBox::warning(parent, title, text);
        return true;
      case DialogKind::Error:
        QMessageBox::critical(parent, title, text);
        return true;
      case DialogKind::Question:
        return QMessageBox::question(parent, title, text, QMessageBox::Yes | QMessageBox::No) ==
               QMessageBox::Yes;
    }
    return false;
  }

  QString choose_folder(QWidget* parent, const QString& title,
                        const QString& start_folder) override {
    return QFileDialog::getExistingDirectory(parent, title, start_folder);
  }
};

}  // namespace

std::unique_ptr<Dialogs> make_qt_dialogs() {
  return std::make_unique<QtDialogs>();
}

}  // namespace korvane::launcher::gui
