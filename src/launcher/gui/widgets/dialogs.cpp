#include "launcher/gui/widgets/dialogs.h"

#include <QAbstractButton>
#include <QFileDialog>
#include <QMessageBox>

namespace korvane::launcher::gui {

namespace {

QMessageBox::Icon icon_of(DialogKind kind) {
  switch (kind) {
    case DialogKind::Information:
      return QMessageBox::Information;
    case DialogKind::Warning:
      return QMessageBox::Warning;
    case DialogKind::Error:
      return QMessageBox::Critical;
    case DialogKind::Question:
      return QMessageBox::Question;
  }
  return QMessageBox::NoIcon;
}

class QtDialogs final : public Dialogs {
 public:
  bool message(DialogKind kind, QWidget* parent, const QString& title,
               const QString& text) override {
    const bool question = kind == DialogKind::Question;
    QMessageBox box(icon_of(kind), title, QString(),
                    question ? QMessageBox::Yes | QMessageBox::No : QMessageBox::Ok, parent);
    // The text may quote what a server or the user wrote: it is shown as it is, never as markup.
    box.setTextFormat(Qt::PlainText);
    box.setText(text);
    box.setDefaultButton(question ? QMessageBox::Yes : QMessageBox::Ok);
    for (QAbstractButton* button : box.buttons())
      button->setAccessibleName(button->text());
    return box.exec() == QMessageBox::Yes || !question;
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
