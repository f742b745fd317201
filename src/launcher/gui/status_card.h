#pragma once

#include <QMargins>
#include <QObject>
#include <QString>
#include <chrono>
#include <optional>
#include <string>

#include "launcher/core/service/health.h"
#include "launcher/gui/window_context.h"

class QBoxLayout;
class QCheckBox;
class QLabel;
class QPushButton;
class QWidget;

namespace korvane::launcher::gui {

// The status card (status and detail lines in their colour), the service actions (start, stop,
// install/repair, refresh, the autostart box), the user key line, the start-up bootstrap and the
// status poll.
class StatusCard : public QObject {
 public:
  StatusCard(const WindowContext& context, QWidget* parent);

  // The card and the two rows of service buttons, added to `rows`.
  void add_to(QBoxLayout* rows, const QMargins& margins);
  QWidget* card() const { return card_; }
  QCheckBox* autostart_box() const { return autostart_; }
  // "当前 User Key：" and the key.
  QWidget* key_row() const { return key_row_; }
  QList<QWidget*> action_buttons() const;
  // Showing a marked task's texts and putting the live ones back.
  BusyDisplay busy_display();

  // Reads the service state off the window thread, one read at a time.
  void refresh();
  // Refreshes every `period` (skipped while a marked task runs) from `first` on.
  void start_polling(std::chrono::milliseconds first, std::chrono::milliseconds period);
  // Install/repair, guest key and start, as a marked task; `then` runs after its result is shown.
  void bootstrap(std::function<void()> then);
  // Reads the key line again.
  void refresh_user_key();
  // Texts that say work is under way, outside any task (the close sequence's).
  void show_work(const QString& status, const QString& detail);

 private:
  struct Reading;
  void build_card(QWidget* parent);
  void build_actions(QWidget* parent);
  void build_key_row(QWidget* parent);
  void run_action(int index);
  void toggle_autostart();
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
  QWidget* primary_row_ = nullptr;
  QWidget* service_row_ = nullptr;
  QList<QPushButton*> buttons_;
  QCheckBox* autostart_ = nullptr;
  QWidget* key_row_ = nullptr;
  QLabel* key_ = nullptr;
  QString live_status_;
  QString live_detail_;
  std::optional<bool> live_running_ = false;
  std::optional<bool> shown_running_ = false;
  bool reading_ = false;
  bool read_again_ = false;
};

}  // namespace korvane::launcher::gui
