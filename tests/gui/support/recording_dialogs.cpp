/*
 * Stands in for the window's dialogs: both calls log the request, then return at once with the
 * next scripted reply, or a default once the queue is empty.
 */
#include "support/recording_dialogs.h"

namespace korvane::testing {

bool RecordingDialogs::message(launcher::gui::DialogKind kind, QWidget*, const QString& title,
                               const QString& text) {
  Shown dialog{kind, title, text};
  shown.append(dialog);
  // Runs before the answers are read, so the hook can still queue the reply to this very question.
  if (on_shown)
    on_shown(dialog);
  if (kind != launcher::gui::DialogKind::Question || answers.empty())
    return true;
  const bool answer = answers.front();
  answers.pop_front();
  return answer;
}

QString RecordingDialogs::choose_folder(QWidget*, const QString& title, const QString&) {
  folder_titles.append(title);
  if (folders.empty())
    return {};
  QString folder = folders.front();
  folders.pop_front();
  return folder;
}

}  // namespace korvane::testing
