/*
 * Runs jobs on detached threads and queues their completions on the runner's thread. Each worker
 * shares ownership of the mailbox, which therefore outlives the runner. Posting happens under the
 * same mutex the destructor takes, so the receiver cannot vanish between the check and the call.
 */
#include "launcher/gui/widgets/task_runner.h"

#include <QMetaObject>
#include <thread>

namespace korvane::launcher::gui {

TaskRunner::TaskRunner(QObject* parent) : QObject(parent), mailbox_(std::make_shared<Mailbox>()) {
  MutexLock lock(mailbox_->mutex);
  mailbox_->receiver = this;
}

TaskRunner::~TaskRunner() {
  // Workers still running find no receiver; calls already posted go with this object.
  MutexLock lock(mailbox_->mutex);
  mailbox_->receiver = nullptr;
}

void TaskRunner::post(std::function<void()> call) {
  MutexLock lock(mailbox_->mutex);
  if (mailbox_->receiver != nullptr)
    QMetaObject::invokeMethod(mailbox_->receiver, std::move(call), Qt::QueuedConnection);
}

void TaskRunner::start(std::function<std::function<void()>()> job) {
  std::thread([mailbox = mailbox_, job = std::move(job)] {
    // Runs outside the lock, so slow work holds up neither `post` nor the destructor.
    std::function<void()> completion = job();
    MutexLock lock(mailbox->mutex);
    if (mailbox->receiver != nullptr)
      QMetaObject::invokeMethod(mailbox->receiver, std::move(completion), Qt::QueuedConnection);
  }).detach();
}

}  // namespace korvane::launcher::gui
