#pragma once

#include <QList>
#include <QString>
#include <deque>
#include <functional>

#include "launcher/gui/widgets/dialogs.h"

namespace korvane::testing {

// Records every dialog the window shows and gives scripted answers, without showing anything.
class RecordingDialogs : public launcher::gui::Dialogs {
 public:
  struct Shown {
    launcher::gui::DialogKind kind;
    QString title;
    QString text;
  };

  bool message(launcher::gui::DialogKind kind, QWidget* parent, const QString& title,
               const QString& text) override;
  QString choose_folder(QWidget* parent, const QString& title,
                        const QString& start_folder) override;

  // Answers to the next questions, oldest first; yes when none is left.
  std::deque<bool> answers;
  // Folders the next choosers give, oldest first; cancelled when none is left.
  std::deque<QString> folders;
  // Called while a dialog is "open", with what it shows.
  std::function<void(const Shown&)> on_shown;

  QList<Shown> shown;
  QList<QString> folder_titles;
};

}  // namespace korvane::testing
