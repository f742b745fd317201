// The task runner: work off the window thread, the result back on it, and a result that can no
// longer reach its window dropped.
#include <QThread>
#include <QtTest>
#include <future>
#include <memory>
#include <stdexcept>
#include <thread>

#include "launcher/gui/widgets/task_runner.h"
#include "support/thread_waits.h"

using korvane::launcher::gui::TaskRunner;

using Token = std::shared_ptr<int>;

// Runs small tasks through a `TaskRunner` and watches from the window thread what comes back: a
// value, a thrown error's text, posted calls in order, or nothing once the runner is gone.
// Callbacks arrive through the event loop, so each case waits with a QTRY macro, which keeps that
// loop turning, before it reads the outcome.
class TaskRunnerTest : public QObject {
  Q_OBJECT

 private slots:
  void work_off_thread_result_on_it() {
    TaskRunner runner;
    QThread* work_thread = nullptr;
    QThread* done_thread = nullptr;
    std::optional<korvane::Result<std::string>> got;
    runner.run<std::string>(
        [&work_thread] {
          work_thread = QThread::currentThread();
          return std::string("done");
        },
        [&](korvane::Result<std::string> result) {
          done_thread = QThread::currentThread();
          got = result;
        });
    QTRY_VERIFY(got.has_value());
    QVERIFY(got->ok());
    QCOMPARE(got->value(), std::string("done"));
    QVERIFY(work_thread != QThread::currentThread());
    QCOMPARE(done_thread, QThread::currentThread());
  }

  void an_error_becomes_a_failure() {
    TaskRunner runner;
    std::optional<korvane::Result<int>> got;
    runner.run<int>([]() -> int { throw std::runtime_error("disk full"); },
                    [&](korvane::Result<int> result) { got = result; });
    QTRY_VERIFY(got.has_value());
    QVERIFY(!got->ok());
    QCOMPARE(got->error(), std::string("disk full"));
  }

  void posted_calls_keep_their_order() {
    TaskRunner runner;
    QList<int> seen;
    std::thread poster([&runner, &seen] {
      for (int i = 0; i < 50; ++i)
        runner.post([i, &seen] { seen.append(i); });
    });
    // The posting is over before the event loop next turns, so the fifty calls queue up first and
    // run afterwards.
    poster.join();
    QTRY_COMPARE(seen.size(), 50);
    for (int i = 0; i < 50; ++i)
      QCOMPARE(seen[i], i);
  }

  void a_result_without_its_runner_is_dropped() {
    auto runner = std::make_unique<TaskRunner>();
    auto gate = std::make_shared<std::promise<void>>();
    std::shared_future<void> open = gate->get_future().share();
    std::weak_ptr<int> token;
    bool called = false;
    {
      auto result = std::make_shared<int>(7);
      token = result;
      runner->run<Token>(
          [open, result = std::move(result)]() mutable {
            // Holds the worker until the runner is destroyed; without it the result could be
            // delivered first.
            open.wait();
            return std::move(result);
          },
          [&called](korvane::Result<Token>) { called = true; });
    }
    // The task still waits at the gate here, so a runner whose destructor waited for it would
    // hang.
    runner.reset();
    gate->set_value();
    // The worker lets go of the result once it has found no runner to hand it to.
    QTRY_VERIFY(token.expired());
    // Gives a callback that was queued after all its chance to run and set `called`.
    QCoreApplication::processEvents();
    QVERIFY(!called);
  }
};

QTEST_MAIN(TaskRunnerTest)
#include "task_runner_test.moc"
