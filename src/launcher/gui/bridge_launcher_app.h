#pragma once

// The launcher's main window. It places its parts whole, top to bottom, connects their signals in
// one place (connect_parts) and closes them; each part keeps its own state behind its own class
// and holds no other part:
//
//   part of the window                                  class
//   --------------------------------------------------  ---------------------------------------
//   entry, main window, its layout, theme and closing   BridgeLauncherApp (run_launcher starts it)
//   background tasks and the busy state                 TaskRunner (widgets/), BusyGate
//   status card, its poll and the start-up bootstrap    StatusCard
//   update card                                         UpdateCard
//   start, stop, install/repair and refresh buttons     ServiceActions
//   EA installation (and the reinstall after updates)   EaInstaller
//   autostart box, settings, help and support buttons   OptionsRow
//   the user key line                                   KeyLine
//   notice bar and marquee, at the window's foot        NoticeBar
//   setup wizard                                        SetupWizard
//   settings dialog                                     SettingsDialog
//   support dialog and web links                        SupportDialog, open_web_page
//
// The library calls a test takes over go through LibraryCalls, the rest straight to the library;
// Qt helpers that know nothing of Korvane sit in widgets/.

#include <QWidget>
#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "launcher/core/paths/resources.h"
#include "launcher/gui/busy_gate.h"
#include "launcher/gui/icons.h"
#include "launcher/gui/library_calls.h"
#include "launcher/gui/widgets/dialogs.h"
#include "launcher/gui/widgets/step_clock.h"
#include "launcher/gui/widgets/task_runner.h"
#include "launcher/gui/window_context.h"

class QBoxLayout;
class QFrame;
class QScrollArea;

namespace korvane::launcher::gui {

class EaInstaller;
class KeyLine;
class NoticeBar;
class OptionsRow;
class ServiceActions;
class SetupWizard;
class StatusCard;
class UpdateCard;

// The waits of the window; tests shorten them.
struct WindowTimings {
  std::chrono::milliseconds fit_window{100};
  std::chrono::milliseconds bootstrap{300};
  std::chrono::milliseconds first_notice_poll{800};
  std::chrono::milliseconds first_update_check{1500};
  std::chrono::milliseconds first_status_poll{2000};
  std::chrono::milliseconds status_poll{2000};
  std::chrono::milliseconds reinstall_prompt{400};
  // The update check that asks a newly saved key's channel.
  std::chrono::milliseconds check_after_save{200};
  // The window goes at the latest this long after a close request.
  std::chrono::milliseconds close_deadline{8000};
};

// What the window is given: the library calls, the dialogs, the folders the icon is looked for
// in, its waits and its clock. The defaults are the real ones.
struct WindowSeams {
  LibraryCalls calls = default_library_calls();
  std::shared_ptr<Dialogs> dialogs;             // Qt's own when empty
  std::optional<ResourceFolders> icon_folders;  // the launcher's own when empty
  WindowTimings timings;
  std::shared_ptr<StepClock> clock;  // Qt's timers when empty
};

// Create it with new: its close sequence deletes it.
class BridgeLauncherApp : public QWidget {
 public:
  // An empty role resolves the launcher's role from its command line and environment.
  explicit BridgeLauncherApp(std::string role = {}, WindowSeams seams = {});
  ~BridgeLauncherApp() override;

  const std::string& role() const { return role_; }
  bool closing() const { return closing_; }
  // Whether a marked task runs.
  bool busy() const { return busy_->busy(); }

  StatusCard& status_card() { return *status_; }
  KeyLine& key_line() { return *key_line_; }
  NoticeBar& notice_bar() { return *notice_; }
  SetupWizard& setup_wizard() { return *wizard_; }
  UpdateCard& update_card() { return *update_; }
  EaInstaller& ea_installer() { return *installer_; }

  // Grows the window to show all of its content and the notice bar, up to its largest fitted
  // height; past that the content scrolls above the notice bar.
  void fit_to_content();

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  void build();
  void build_header(QWidget* parent, QBoxLayout* rows);
  void build_ea_section(QWidget* parent, QBoxLayout* rows);
  void build_footer(QWidget* parent, QBoxLayout* rows);
  void connect_parts();
  void set_window_icon();
  // Periodic work and late results end: the window closes or ends itself for an installer.
  void stop_parts();
  void schedule_start();
  void close_sequence();
  void destroy_once();

  std::string role_;
  bool manager_ = false;
  LibraryCalls calls_;
  std::shared_ptr<Dialogs> dialogs_;
  ResourceFolders icon_folders_;
  WindowTimings timings_;
  std::shared_ptr<StepClock> clock_;
  TaskRunner* runner_ = nullptr;
  std::unique_ptr<BusyGate> busy_;
  WindowContext context_;
  bool closing_ = false;
  bool destroying_ = false;

  QScrollArea* scroll_ = nullptr;
  QFrame* content_ = nullptr;
  QFrame* foot_ = nullptr;
  StatusCard* status_ = nullptr;
  UpdateCard* update_ = nullptr;
  ServiceActions* actions_ = nullptr;
  OptionsRow* options_ = nullptr;
  KeyLine* key_line_ = nullptr;
  NoticeBar* notice_ = nullptr;
  EaInstaller* installer_ = nullptr;
  SetupWizard* wizard_ = nullptr;
};

}  // namespace korvane::launcher::gui
