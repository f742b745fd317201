// Renders the launcher window of one role to a PNG file, over a scripted running service:
//   korvane_window_shot ROLE OUT.png [update-offer|update-notice|update|ea-confirm]
// "update-offer" shows the update card with a note and five changes, "update" the card with a
// download under way, "update-notice" the offered card with a cloud notice in the bar at the foot,
// "ea-confirm" the box that asks before installing the follower EA.
#include <QApplication>
#include <QMessageBox>
#include <QTimer>
#include <condition_variable>
#include <cstdio>
#include <mutex>

#include "launcher/gui/bridge_launcher_app.h"
#include "launcher/gui/ea_installer.h"
#include "launcher/gui/launcher_app.h"
#include "launcher/gui/notice_bar.h"
#include "launcher/gui/update_card.h"
#include "launcher/gui/widgets/theme.h"
#include "support/recording_dialogs.h"
#include "support/scripted_core.h"

int main(int argc, char** argv) {
  if (argc != 3 && argc != 4) {
    std::fprintf(stderr, "usage: %s ROLE OUT.png [update-offer|update-notice|update|ea-confirm]\n",
                 argv[0]);
    return 2;
  }
  QApplication app(argc, argv);
  korvane::launcher::gui::install_qt_translations(app);
  korvane::launcher::gui::set_default_fonts();
  const std::string view = argc == 4 ? argv[3] : "";
  const QString out = QString::fromLocal8Bit(argv[2]);
  if (view == "ea-confirm") {
    std::vector<korvane::launcher::TerminalEntry> terminals(2);
    terminals[0].label = "MT4 · IC Markets MT4";
    terminals[0].path =
        "/home/demo/.wine/drive_c/users/demo/AppData/Roaming/MetaQuotes/Terminal/"
        "3B534B10135CFEDF8CD1AAB8BD994B13";
    terminals[1].label = "MT5 · Exness MT5";
    terminals[1].path = "/home/demo/.wine/drive_c/Program Files/Exness MT5";
    QMessageBox box(
        QMessageBox::Question, QStringLiteral("确认安装跟单 EA"),
        korvane::launcher::gui::ea_install_confirmation_text(
            QStringLiteral("跟单"), terminals, QStringLiteral("将安装：MT4、MT5 跟单 EA")),
        QMessageBox::Yes | QMessageBox::No);
    box.show();
    QTimer::singleShot(300, &box,
                       [&box, out] { QApplication::exit(box.grab().save(out) ? 0 : 1); });
    return QApplication::exec();
  }
  korvane::testing::ScriptedCore core;
  korvane::launcher::HealthReport health;
  health.healthy = true;
  health.details = {{"version", "1.2.20"},  {"port", 18765},          {"sessions", 3},
                    {"master_sessions", 1}, {"follower_sessions", 2}, {"mt4_bridge_ok", true}};
  core.set_health(health);
  core.set_user_key("DEMO-7F3A", true);
  auto seams = korvane::testing::WindowSeamsFor::make(
      core, std::make_shared<korvane::testing::RecordingDialogs>());
  seams.icon_folders.reset();  // the shipped icon, when there is one
  // A download that stays at 42 % until the picture is taken.
  struct Hold {
    std::mutex mutex;
    std::condition_variable done;
    bool over = false;
  };
  auto hold = std::make_shared<Hold>();
  korvane::launcher::UpdateInfo info;
  const bool offer = view == "update" || view == "update-offer" || view == "update-notice";
  if (offer) {
    info.needs_update = true;
    info.current_version = "1.2.20";
    info.latest_version = "1.3.0";
    info.message = "跟单延迟更低，断线重连更快。";
    info.changelog = korvane::Json{
        {"changes", korvane::Json::array({"跟单延迟降低", "断线自动重连", "喊单端显示订单数",
                                          "修复时区显示", "安装更快"})}};
    info.requires_ea_reinstall = true;
    seams.calls.update.check = [info](const std::string&) { return info; };
    seams.calls.update.download = [hold](const std::string&, const std::optional<std::string>&,
                                         const korvane::launcher::ProgressCallback& progress) {
      progress("正在下载：12.6 MB / 30.0 MB", 0.42);
      std::unique_lock lock(hold->mutex);
      hold->done.wait(lock, [&] { return hold->over; });
      return korvane::Result<std::filesystem::path>::failure("stopped");
    };
  }
  auto* window = new korvane::launcher::gui::BridgeLauncherApp(argv[1], std::move(seams));
  window->show();
  if (offer)
    window->update_card().apply(info);
  if (view == "update-notice") {
    korvane::launcher::LauncherNotice notice;
    notice.ok = true;
    notice.text = "【维护通知】本周六 02:00–04:00 云端升级，本机跟单不受影响。";
    window->notice_bar().show_notice(notice);
  }
  if (view == "update")
    QTimer::singleShot(100, window, [window] { window->update_card().download(); });
  // Once the status has arrived and the window has been fitted.
  QTimer::singleShot(600, window,
                     [window, out] { QApplication::exit(window->grab().save(out) ? 0 : 1); });
  const int code = QApplication::exec();
  {
    std::lock_guard lock(hold->mutex);
    hold->over = true;
    hold->done.notify_all();
  }
  delete window;
  return code;
}
