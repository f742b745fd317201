#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>
#include <optional>
#include <utility>

#include "launcher/core/action_result.h"
#include "launcher/gui/widgets/dialogs.h"
#include "launcher/gui/widgets/task_runner.h"

class QWidget;

namespace korvane::launcher::gui {

// How a task shows itself: a marked (busy) task disables the action buttons and may replace the
// status texts while it runs.
struct BusyTexts {
  bool mark_busy = true;
  QString status;                 // empty: unchanged
  std::optional<QString> detail;  // nothing: unchanged; an empty text counts
};

// A library action's outcome, or the error its task failed with as a failed outcome.
inline ActionResult outcome_of(const Result<ActionResult>& result) {
  return result ? result.value() : ActionResult::failure(result.error());
}

// At most one marked task at a time: the gate runs tasks through the runner, refuses a second
// marked one with "请稍候", disables the action buttons while one runs and has its texts shown.
class BusyGate : public QObject {
  Q_OBJECT

 public:
  BusyGate(TaskRunner& runner, Dialogs& dialogs, QWidget* window);
  // Buttons a marked task disables while it runs.
  void add_action_buttons(const QList<QWidget*>& buttons);

  bool busy() const { return busy_; }
  // How many marked tasks have begun so far.
  int marked_tasks_begun() const { return begun_; }

  // The refusal, when a marked task runs; true when the caller may go on.
  bool admit();

  // Runs `work` off the window thread and `done` on it. A marked task is refused while another
  // runs; its texts show until it ends, and the live texts are back before `done` runs (a box
  // that `done` opens never sits under a stale "◌ …"). After each task the status is read again
  // unless a marked task runs by then.
  template <class T>
  void run(std::function<T()> work, std::function<void(Result<T>)> done, BusyTexts texts = {}) {
    const bool marked = texts.mark_busy;
    if (marked && !admit())
      return;
    if (marked)
      begin(texts);
    runner_.run<T>(std::move(work), [this, marked, done = std::move(done)](Result<T> result) {
      if (marked)
        end();
      if (done)
        done(std::move(result));
      if (!busy_)
        emit settled();
    });
  }

 signals:
  // A marked task's texts: an empty status leaves the status line; no detail leaves the detail
  // line (an empty one counts).
  void texts_shown(const QString& status, const std::optional<QString>& detail);
  // The task that showed texts has ended: the live texts go back.
  void texts_restored();
  // A task has ended and no marked one runs: time to read the state again.
  void settled();

 private:
  void begin(const BusyTexts& texts);
  void end();
  void enable_buttons(bool enabled);

  TaskRunner& runner_;
  Dialogs& dialogs_;
  QPointer<QWidget> window_;
  QList<QPointer<QWidget>> buttons_;
  bool busy_ = false;
  bool texts_shown_ = false;
  int begun_ = 0;
};

}  // namespace korvane::launcher::gui
