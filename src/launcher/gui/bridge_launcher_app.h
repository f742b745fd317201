#pragma once

#include <QImage>
#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "launcher/core/desktop/setup_guide.h"
#include "launcher/core/terminals/terminal_discovery.h"
#include "launcher/core/update/update_check.h"
#include "launcher/gui/core_calls.h"
#include "launcher/gui/dialogs.h"
#include "launcher/gui/icons.h"
#include "launcher/gui/step_clock.h"
#include "launcher/gui/task_runner.h"
#include "launcher/gui/update_flow.h"

class QBoxLayout;
class QCheckBox;
class QFrame;
class QGroupBox;
class QLabel;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QVBoxLayout;

namespace korvane::launcher::gui {

class NoticeCanvas;

// A text the window shows in one label, read back as it was set.
class TextVar {
 public:
  void bind(QLabel* label);
  void set(const QString& text);
  const QString& get() const { return value_; }

 private:
  QString value_;
  QPointer<QLabel> label_;
};

// The waits of the window; tests shorten them.
struct WindowTimings {
  std::chrono::milliseconds fit_window{100};
  std::chrono::milliseconds bootstrap{300};
  std::chrono::milliseconds first_notice_poll{800};
  std::chrono::milliseconds first_update_check{1500};
  std::chrono::milliseconds first_status_poll{2000};
  std::chrono::milliseconds status_poll{2000};
  std::chrono::milliseconds reinstall_prompt{400};
  // The window goes at the latest this long after a close request.
  std::chrono::milliseconds close_deadline{8000};
};

// How a task shows itself: a marked (busy) task disables the action buttons and may replace the
// status texts while it runs.
struct BusyTexts {
  bool mark_busy = true;
  QString status;                 // empty: unchanged
  std::optional<QString> detail;  // nothing: unchanged; an empty text counts
};

// What the window is given: the library calls, the dialogs, the folders the icon is looked for
// in, and its waits. The defaults are the real ones.
struct WindowSeams {
  CoreCalls calls = default_core_calls();
  std::shared_ptr<Dialogs> dialogs;         // Qt's own when empty
  std::optional<IconFolders> icon_folders;  // the launcher's own when empty
  WindowTimings timings;
  std::shared_ptr<StepClock> clock;  // of the notice marquee and poll; Qt's timers when empty
};

// The launcher's main window. Everything here runs on the window thread; slow work goes through
// _run_async. Create it with new: its close sequence deletes it. Widgets that other flows drive are
// public members, named as in the layout.
class BridgeLauncherApp : public QWidget {
 public:
  // An empty role resolves the launcher's role from its command line and environment.
  explicit BridgeLauncherApp(std::string role = {}, WindowSeams seams = {});
  ~BridgeLauncherApp() override;

  // -- state, in the order it is created
  std::string role;
  bool is_manager = false;
  TextVar status_var;
  TextVar detail_var;
  TextVar update_var;
  bool _busy = false;
  bool _closing = false;
  std::optional<UpdateInfo> _update_info;
  QList<QPushButton*> _ea_buttons;
  QImage _header_photo;
  TextVar user_key_var;
  std::vector<SetupStep> _setup_steps;
  int _wizard_step = 0;
  TextVar _wizard_progress_var;
  TextVar _wizard_title_var;
  QPointer<QWidget> _help_win;
  QList<QLabel*> _wizard_dot_labels;
  QPointer<QPlainTextEdit> _wizard_body;  // the open wizard's widgets
  QPointer<QPushButton> btn_wizard_prev;
  QPointer<QPushButton> btn_wizard_next;
  QString _notice_text;
  QString _notice_updated_at;
  QPointer<PendingStep> _notice_marquee_job;
  int _notice_scroll_x = 0;
  bool _notice_is_admin = false;
  bool _updating = false;

  // -- widgets, row by row
  QVBoxLayout* main_layout = nullptr;
  QLabel* header_image = nullptr;  // only when there is a header image
  QLabel* title_label = nullptr;
  QLabel* subtitle_label = nullptr;
  QFrame* status_outer = nullptr;
  QFrame* status_pack_anchor = nullptr;  // the update card goes right after it
  QFrame* status_frame = nullptr;
  QLabel* status_label = nullptr;
  QLabel* detail_label = nullptr;
  QPushButton* btn_start = nullptr;
  QPushButton* btn_stop = nullptr;
  QPushButton* btn_install = nullptr;
  QPushButton* btn_refresh = nullptr;
  QGroupBox* ea_section = nullptr;
  QLabel* ea_hint = nullptr;
  // The update card sits right after the status card, hidden; show() and hide() place it.
  QFrame* update_outer = nullptr;
  QFrame* update_frame = nullptr;
  QLabel* update_label = nullptr;
  QProgressBar* update_progress = nullptr;
  QFrame* update_btns = nullptr;
  QPushButton* btn_update = nullptr;
  QPushButton* btn_update_web = nullptr;
  QCheckBox* chk_autostart = nullptr;
  QPushButton* btn_settings = nullptr;  // "设置 User Key"
  QPushButton* btn_help = nullptr;      // "使用说明"
  QPushButton* btn_support = nullptr;   // "客服微信"
  QLabel* user_key_label = nullptr;
  QPushButton* btn_ea_gen = nullptr;
  QPushButton* btn_admin = nullptr;  // manager role only
  QFrame* notice_frame = nullptr;
  NoticeCanvas* notice_canvas = nullptr;

  // -- shared window routines
  // A card in `parent`: (outer frame, body frame). When `place` is set the outer frame is added
  // to `into` across the full width with `margins` around it.
  std::pair<QFrame*, QFrame*> _make_card(QWidget* parent, std::string_view border = {},
                                         std::string_view fill = {}, bool place = true,
                                         QBoxLayout* into = nullptr, QMargins margins = QMargins());
  void _ensure_window_fits();
  void _center_toplevel(QWidget* dialog);
  std::optional<std::filesystem::path> _resolve_desktop_icon() const;

  // -- background tasks (the result type T names its failure with task_failure<T>)
  template <class T>
  void _run_async(std::function<T()> work, std::function<void(T)> on_done = {},
                  BusyTexts busy = {});
  void _run_async(std::function<ActionResult()> work,
                  std::function<void(ActionResult)> on_done = {}, BusyTexts busy = {}) {
    _run_async<ActionResult>(std::move(work), std::move(on_done), std::move(busy));
  }
  void _set_busy(bool busy);
  void _show_busy_status(const QString& status = {}, const std::optional<QString>& detail = {});
  // true: running, false: stopped, nothing: work under way.
  void _set_status_color(std::optional<bool> running);

  // -- status and service actions
  void refresh_status();
  void _poll_status();
  void _refresh_user_key_label();
  void _bootstrap_on_open();
  void _do_install();
  void _do_start();
  void _do_stop();
  void _toggle_autostart();
  void _on_close();
  void _destroy_safely();

  // -- notice bar
  void _set_notice_display(const QString& text, bool is_admin);
  void _layout_notice_text();
  void _stop_notice_marquee();
  void _tick_notice_marquee();
  void _poll_launcher_notice();
  void _evaluate_launcher_notice(const LauncherNotice& notice);

  // -- setup wizard
  void _show_help_wizard();
  void _render_wizard_step();
  void _set_wizard_body(const QString& text);
  void _wizard_goto(int index);
  void _wizard_prev();
  void _wizard_next();
  void _close_help_wizard();

  // -- update flow
  void _check_update();
  void _do_download_update();
  void _open_update_page();
  void _prompt_pending_ea_reinstall();
  void _apply_update_info(UpdateInfo info);
  // Shows the bar with the fraction done (none: the busy indicator), or hides it.
  void _show_update_progress(bool show, std::optional<double> fraction = std::nullopt);
  std::vector<std::string> _ea_reinstall_kinds_from_update() const;
  void _offer_installer(const std::filesystem::path& installer,
                        const std::optional<UpdateInfo>& offered);
  void _report_download_failure(const QString& message);
  void _run_reinstall_chain(std::vector<std::string> kinds, QStringList lines);
  // What the update card reaches outside the window with; tests replace it.
  UpdateCalls update_calls = default_update_calls();
  std::shared_ptr<WindowMailbox> update_mailbox_;

  // -- EA installation
  void _do_install_ea(std::string_view kind);
  // The terminals of a folder the user picks when none was found; empty when declined,
  // cancelled or unusable (the last one is told).
  std::vector<TerminalEntry> _pick_terminals_manually(std::string_view kind,
                                                      const QString& kind_name);

  // -- settings, support and links
  void _show_settings();
  void _show_wechat_qr();
  std::optional<std::filesystem::path> _resolve_wechat_qr() const;
  void _open_admin();
  void _open_ea_gen();

  // The seams, for the flows.
  const CoreCalls& calls() const { return calls_; }
  Dialogs& dialogs() { return *dialogs_; }
  const WindowTimings& timings() const { return timings_; }
  // The runner of the window's tasks; its post() reaches the window thread from any thread.
  TaskRunner& runner() { return *runner_; }
  StepClock& clock() { return *clock_; }

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  void _build_ui();
  void _build_header(QWidget* parent, QBoxLayout* rows);
  void _build_status_card(QWidget* parent, QBoxLayout* rows);
  void _build_action_rows(QWidget* parent, QBoxLayout* rows);
  void _build_ea_section(QWidget* parent, QBoxLayout* rows);
  void _build_update_card(QWidget* parent);
  void _build_options_row(QWidget* parent, QBoxLayout* rows);
  void _build_user_key_row(QWidget* parent, QBoxLayout* rows);
  void _build_footer(QWidget* parent, QBoxLayout* rows);
  void _build_notice_bar(QWidget* parent, QBoxLayout* rows);
  void _set_window_icon();
  void _load_header_image();
  void _schedule_start_timers();
  void _apply_status(const HealthReport& health, const std::string& mode, bool autostart);
  void _flush_display();

  CoreCalls calls_;
  std::shared_ptr<Dialogs> dialogs_;
  IconFolders icon_folders_;
  WindowTimings timings_;
  std::shared_ptr<StepClock> clock_;
  TaskRunner* runner_ = nullptr;
  // A status read runs off the window thread, one at a time; a request meanwhile runs after it.
  bool status_in_flight_ = false;
  bool status_again_ = false;
  bool destroying_ = false;
};

template <class T>
void BridgeLauncherApp::_run_async(std::function<T()> work, std::function<void(T)> on_done,
                                   BusyTexts busy) {
  const bool mark_busy = busy.mark_busy;
  if (mark_busy && _busy) {
    dialogs_->info(this, QStringLiteral("请稍候"),
                   QStringLiteral("当前有任务进行中，请等待完成后再试。"));
    return;
  }
  if (mark_busy) {
    _set_busy(true);
    _show_busy_status(busy.status, busy.detail);
  }
  runner_->run<T>(std::move(work), [this, mark_busy, on_done = std::move(on_done)](T result) {
    if (mark_busy)
      _set_busy(false);
    if (on_done)
      on_done(std::move(result));
    if (!_busy)
      refresh_status();
  });
}

}  // namespace korvane::launcher::gui
