#pragma once

#include <QString>
#include <QWidget>
#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "launcher/core/service/health.h"
#include "launcher/gui/window_context.h"

class QLabel;

namespace korvane::launcher::gui {

// The status card: the status and detail lines in their colour, read off the window thread on
// request and by a poll, a marked task's texts while it runs, and the start-up bootstrap.
class StatusCard : public QWidget {
  Q_OBJECT

 public:
  StatusCard(const WindowContext& context, QWidget* parent);

  // Reads the service state off the window thread, one read at a time. A read that lands while
  // a marked task runs, or once the card has stopped, is dropped.
  void refresh();
  // Refreshes every `period` (skipped while a marked task runs) from `first` on.
  void start_polling(std::chrono::milliseconds first, std::chrono::milliseconds period);
  // Install/repair, guest key and start, as a marked task; bootstrapped() follows its result.
  void bootstrap();
  // A marked task's texts (see BusyGate::texts_shown) and the live ones back after it.
  void show_task_texts(const QString& status, const std::optional<QString>& detail);
  void restore_live_texts();
  // Texts that say work is under way, outside any task (the close sequence's).
  void show_work(const QString& status, const QString& detail);
  // No read, poll or bootstrap result is applied any more.
  void stop();

 signals:
  // A status read found the autostart entry in this state.
  void autostart_read(bool enabled);
  // The bootstrap has returned: the first start may just have been given a guest key.
  void bootstrap_returned();
  // The bootstrap's result has been shown.
  void bootstrapped();

 private:
  struct Reading;
  void poll(std::chrono::milliseconds period);
  void apply(const Reading& reading);
  // Sets both lines and the colour (true: running, false: stopped, nothing: work under way);
  // `live` keeps them as the state a finished task comes back to.
  void set_lines(const QString& status, const QString& detail, std::optional<bool> running,
                 bool live);
  void flush();

  WindowContext context_;
  QWidget* card_ = nullptr;
  QLabel* status_ = nullptr;
  QLabel* detail_ = nullptr;
  QString live_status_;
  QString live_detail_;
  std::optional<bool> live_running_ = false;
  std::optional<bool> shown_running_ = false;
  bool reading_ = false;
  bool read_again_ = false;
  bool stopped_ = false;
};

}  // namespace korvane::launcher::gui
