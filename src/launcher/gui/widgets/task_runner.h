#pragma once

#include <QObject>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "base/mutex.h"
#include "base/result.h"

// Slow work on threads of its own, each result handed back to the window thread.
namespace korvane::launcher::gui {

// Runs each job on a new thread that does not hold the process open, and the job's completion
// on the thread that owns the runner, as a queued call. A completion that arrives after the
// runner is gone is dropped: the worker never touches a widget or the window.
class TaskRunner : public QObject {
 public:
  explicit TaskRunner(QObject* parent = nullptr);
  ~TaskRunner() override;

  // Asks the owner's thread to run `call`; callable from any thread. Calls posted by one thread
  // run in the order posted. Dropped when the runner is gone.
  void post(std::function<void()> call);

  // `work` runs on the new thread; an error it throws becomes the result's error (its text).
  // `done` then runs on the owner's thread with the result.
  template <class T>
  void run(std::function<T()> work, std::function<void(Result<T>)> done) {
    start([work = std::move(work), done = std::move(done)]() mutable -> std::function<void()> {
      auto result = std::make_shared<Result<T>>(guarded(work));
      return [done = std::move(done), result] {
        if (done)
          done(std::move(*result));
      };
    });
  }

 private:
  struct Mailbox {
    Mutex mutex;
    QObject* receiver GUARDED_BY(mutex) = nullptr;
  };

  template <class T>
  static Result<T> guarded(const std::function<T()>& work) {
    try {
      return Result<T>::success(work());
    } catch (const std::exception& e) {
      return Result<T>::failure(e.what());
    } catch (...) {
      return Result<T>::failure("unknown error");
    }
  }

  // `job` runs on the new thread and gives the call to post back.
  void start(std::function<std::function<void()>()> job);

  std::shared_ptr<Mailbox> mailbox_;
};

}  // namespace korvane::launcher::gui
