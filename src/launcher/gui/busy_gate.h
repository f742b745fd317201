#pragma once

#include <QList>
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

// What the gate needs of the status card: showing a task's texts, putting the live texts back
// when the task ends, and reading the state again after each task.
struct BusyDisplay {
  std::function<void(const QString& status, const std::optional<QString>& detail)> show;
  std::function<void()> restore;
  std::function<void()> refresh;
};

// At most one marked task at a time: the gate runs tasks through the runner, refuses a second
// marked one with "请稍候", disables the action buttons while one runs and shows its texts.
class BusyGate {
 public:
  BusyGate(TaskRunner& runner, Dialogs& dialogs, QWidget* window);

  void set_display(BusyDisplay display) { display_ = std::move(display); }
  // Buttons a marked task disables while it runs.
  void add_action_buttons(const QList<QWidget*>& buttons);

  bool busy() const { return busy_; }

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
      if (!busy_ && display_.refresh)
        display_.refresh();
    });
  }

 private:
  void begin(const BusyTexts& texts);
  void end();
  void enable_buttons(bool enabled);

  TaskRunner& runner_;
  Dialogs& dialogs_;
  QPointer<QWidget> window_;
  BusyDisplay display_;
  QList<QPointer<QWidget>> buttons_;
  bool busy_ = false;
  bool texts_shown_ = false;
};

}  // namespace korvane::launcher::gui
