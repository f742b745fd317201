#pragma once

#include <QString>
#include <memory>

class QWidget;

// Message boxes and the folder chooser, reached through an interface the window is given, so a
// test can record each dialog and script its answer.
namespace korvane::launcher::gui {

enum class DialogKind { Information, Warning, Error, Question };

class Dialogs {
 public:
  virtual ~Dialogs() = default;
  // Shows a modal message box over `parent`. For a question, true when the user said yes; for
  // the other kinds the answer means nothing.
  virtual bool message(DialogKind kind, QWidget* parent, const QString& title,
                       const QString& text) = 0;
  // The folder the user chose, or an empty text when the chooser was cancelled.
  virtual QString choose_folder(QWidget* parent, const QString& title,
                                const QString& start_folder) = 0;

  void info(QWidget* parent, const QString& title, const QString& text) {
    message(DialogKind::Information, parent, title, text);
  }
  void warning(QWidget* parent, const QString& title, const QString& text) {
    message(DialogKind::Warning, parent, title, text);
  }
  void error(QWidget* parent, const QString& title, const QString& text) {
    message(DialogKind::Error, parent, title, text);
  }
  bool ask_yes_no(QWidget* parent, const QString& title, const QString& text) {
    return message(DialogKind::Question, parent, title, text);
  }
};

// Qt's own message boxes and folder chooser.
std::unique_ptr<Dialogs> make_qt_dialogs();

}  // namespace korvane::launcher::gui
