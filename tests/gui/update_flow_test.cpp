// The update card of the window: its texts, the download with its progress, the installer
// launch and the reinstall offer after an update, with scripted downloads and dialogs.
#include <QBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QtTest>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "launcher/core/paths/constants.h"
#include "launcher/core/update/installer_launch.h"
#include "launcher/core/update/pending_reinstall.h"
#include "launcher/gui/bridge_launcher_app.h"
#include "launcher/gui/palette.h"
#include "launcher/gui/update_flow.h"
#include "support/launcher_env.h"
#include "support/recording_dialogs.h"
#include "support/scripted_core.h"
#include "support/terminal_fixtures.h"

namespace fs = std::filesystem;
using korvane::Json;
using korvane::launcher::ActionResult;
using korvane::launcher::UpdateInfo;
using korvane::launcher::gui::BridgeLauncherApp;
using korvane::launcher::gui::DialogKind;
using korvane::testing::RecordingDialogs;
using korvane::testing::ScriptedCore;
using korvane::testing::WindowSeamsFor;
namespace gui = korvane::launcher::gui;

// QTest keeps the UpdateInfo column of card_text_data in a QVariant, which needs the type declared
// as a metatype. The macro specialises a Qt template, so it stands at global scope, ahead of the
// first use of the column.
Q_DECLARE_METATYPE(UpdateInfo)

namespace {

// Sets the update flag and both versions and nothing else, so a test adds just the field it is
// about: with no message, changelog or address, the card and the page address fall back to their
// defaults.
UpdateInfo offer(std::string latest = "2.0.0") {
  UpdateInfo info;
  info.needs_update = true;
  info.current_version = "1.0.0";
  info.latest_version = std::move(latest);
  return info;
}

// A download the test finishes: it reports a fraction, then no fraction, and waits.
struct HeldDownload {
  // Guards `finish` and `started`, which the download callback and the test both touch.
  // `installer` needs no lock: init() sets it before a window exists, and the callback just reads
  // it.
  std::mutex mutex;
  std::condition_variable changed;
  // Goes from false to true once and is never reset. The wait tests it before sleeping, so a
  // release() that comes before the download has begun still lets it through.
  bool finish = false;
  int started = 0;
  fs::path installer;

  // May be called more than once: cleanup() calls it again after tests that have already released
  // the download.
  void release() {
    // The flag changes under the lock so that the waiting side cannot test it, find it false and
    // then fall asleep after the notification has gone by.
    std::lock_guard lock(mutex);
    finish = true;
    changed.notify_all();
  }
};

}  // namespace

// Each test starts from the fresh objects of init(), calls open() for a window whose update calls
// are replaced, and may then replace single calls again before triggering them. Results are read
// from the recorded dialogs, `opened` and `exits`, or from the window's own members.
class UpdateFlowTest : public QObject {
  Q_OBJECT

  std::unique_ptr<korvane::testing::LauncherEnv> env;
  std::unique_ptr<ScriptedCore> core;
  std::shared_ptr<RecordingDialogs> dialogs;
  std::shared_ptr<HeldDownload> download;
  // Turns null if the window is destroyed before cleanup(), whose delete then does nothing instead
  // of freeing it twice.
  QPointer<BridgeLauncherApp> app;
  QStringList opened;
  // Exit statuses asked for by the window. They are recorded because a real exit would end the
  // test process.
  QList<int> exits;

  void open(const char* role) {
    app = new BridgeLauncherApp(role, WindowSeamsFor::make(*core, dialogs));
    // A check that runs without being scripted finds no update, so the card changes only through
    // what a test does. The calls are replaced before show(), so a shown window has none of the
    // real ones.
    app->update_calls.check = [](const std::string&) { return UpdateInfo{}; };
    app->update_calls.open_url = [this](const QString& url) { opened << url; };
    app->update_calls.exit_process = [this](int status) { exits << status; };
    // The callback owns a share of the download, not a pointer to the fixture: its mutex and
    // condition stay alive for a waiting callback even after init() has put a new HeldDownload in
    // the member.
    auto held = download;
    app->update_calls.download = [held](const std::string&, const std::optional<std::string>&,
                                        const korvane::launcher::ProgressCallback& progress) {
      // 1.0 of 4.0 MB is the fraction 0.25. The second report has no total and so no fraction,
      // which turns the bar into one without a length.
      progress("已下载 1.0 MB / 4.0 MB", 0.25);
      progress("已下载 2.0 MB", std::nullopt);
      std::unique_lock lock(held->mutex);
      // Counted before the wait, so a second download begun while the first is held would raise it
      // to 2.
      ++held->started;
      held->changed.wait(lock, [&] { return held->finish; });
      return korvane::Result<fs::path>::success(held->installer);
    };
    app->show();
  }

  // Writes to the very path that init() gave the held download, so the download hands over a file
  // that exists. The temporary stream closes at the end of its statement, so the content is
  // written out before the path is returned.
  fs::path write_installer(const std::string& content) {
    const fs::path file = env->root() / "KorvaneSetup.exe";
    std::ofstream(file, std::ios::binary) << content;
    return file;
  }

 private slots:
  void init() {
    env = std::make_unique<korvane::testing::LauncherEnv>();
    core = std::make_unique<ScriptedCore>();
    dialogs = std::make_shared<RecordingDialogs>();
    download = std::make_shared<HeldDownload>();
    // Only the path is set here, no file is made. A test whose launch step reads the installer has
    // to call write_installer() first.
    download->installer = env->root() / "KorvaneSetup.exe";
    opened.clear();
    exits.clear();
  }

  void cleanup() {
    // A failed check leaves a test early, perhaps with the download still waiting. It is released
    // before the window goes, so that its thread can end.
    download->release();
    // The window was built on `core` and goes before it; the environment, whose folder the others
    // use, goes last.
    delete app.data();
    core.reset();
    env.reset();
  }

  void card_text_data() {
    QTest::addColumn<UpdateInfo>("info");
    QTest::addColumn<QString>("text");
    // Neither version is known: the latest shows as "?", the current one falls back to
    // LOCAL_BRIDGE_VERSION, and a stock sentence stands in for the missing message.
    UpdateInfo bare;
    bare.needs_update = true;
    QTest::newRow("nothing told")
        << bare
        << QStringLiteral("发现新版本 ?（当前 %1）\n发现新版本，可一键下载并安装。")
               .arg(QString::fromStdString(std::string(korvane::launcher::LOCAL_BRIDGE_VERSION)));
    // The first three changes are listed, and the closing line gives the total, 5, not the 2 left
    // out.
    UpdateInfo five = offer();
    five.message = "修复若干问题";
    five.changelog = Json{{"changes", Json::array({"a", "b", "c", "d", "e"})}};
    QTest::newRow("five changes")
        << five
        << QStringLiteral(
               "发现新版本 2.0.0（当前 1.0.0）\n修复若干问题\n更新内容：\n"
               "· a\n· b\n· c\n· 等共 5 项改进");
    // The list of kinds is enough for the warning: requires_ea_reinstall is not set here.
    UpdateInfo ea = offer();
    ea.ea_reinstall_kinds = {"master"};
    QTest::newRow("EA change")
        << ea
        << QStringLiteral(
               "发现新版本 2.0.0（当前 1.0.0）\n发现新版本，可一键下载并安装。\n"
               "⚠ 本次更新包含 EA 改动，安装启动器后请重新「一键安装 EA」。");
  }
  void card_text() {
    QFETCH(UpdateInfo, info);
    QFETCH(QString, text);
    QCOMPARE(gui::update_card_text(info), text);
  }

  void a_result_shows_and_the_next_one_hides_the_card() {
    open("manager");
    app->_apply_update_info(offer());
    QVERIFY(app->update_outer->isVisible());
    // Right below the status card, above the service buttons.
    const auto top = [&](QWidget* w) { return w->mapTo(app.data(), QPoint(0, 0)).y(); };
    // Positions are final only once the layout has run, hence the retry. Both are mapped to the
    // window, because the widgets may have different parents.
    QTRY_VERIFY(top(app->update_outer) > top(app->status_outer) &&
                top(app->update_outer) < top(app->btn_start));
    UpdateInfo offline;
    offline.error = "offline";
    app->_apply_update_info(offline);
    QVERIFY(!app->update_outer->isVisible());
    // A failed check is silent: the card goes, and no dialog tells of the error.
    QVERIFY(dialogs->shown.isEmpty());
  }

  void the_check_runs_off_the_window_thread_and_is_dropped_after_closing() {
    open("manager");
    app->update_calls.check = [](const std::string&) { return offer("3.1.0"); };
    app->_check_update();
    // The answer comes back through the event loop, so the card is waited for and not expected
    // right after the call.
    QTRY_VERIFY(app->update_outer->isVisible());
    QVERIFY(app->update_var.get().startsWith(QStringLiteral("发现新版本 3.1.0")));
    // Once the window is closing no check starts and none is scheduled.
    int checks = 0;
    app->update_calls.check = [&checks](const std::string&) {
      ++checks;
      return offer("9.9.9");
    };
    app->_closing = true;
    app->_check_update();
    QCOMPARE(checks, 0);
    QVERIFY(app->update_var.get().startsWith(QStringLiteral("发现新版本 3.1.0")));
    // Put back so that cleanup() deletes the window in its ordinary state.
    app->_closing = false;
  }

  // The update names the "master" kind, but the marker must hold "follower": the launcher's role
  // decides which EA is to be installed again.
  void a_follower_download_marks_the_follower_ea_and_launches() {
    open("follower");
    UpdateInfo info = offer();
    info.requires_ea_reinstall = true;
    info.ea_reinstall_kinds = {"master"};
    app->_apply_update_info(info);
    QVERIFY(app->update_var.get().contains(QStringLiteral("⚠ 本次更新包含 EA 改动")));
    // Reports success without starting anything, which is what leads on to the marker, the closing
    // message and the exit.
    app->update_calls.launch = [](const fs::path&) {
      return ActionResult::success("已启动安装程序。");
    };
    dialogs->answers = {true};
    app->btn_update->click();
    QVERIFY(app->_updating);
    QVERIFY(!app->btn_update->isEnabled() && !app->btn_update_web->isEnabled());
    QVERIFY(!app->_busy);  // the download is not a marked task
    // The reports arrive in order: the last one leaves the bar without a length.
    QTRY_COMPARE(app->update_var.get(), QStringLiteral("已下载 2.0 MB"));
    QCOMPARE(app->update_progress->maximum(), 0);
    QVERIFY(app->update_progress->isVisible());
    app->btn_update->click();  // a second press is ignored
    // click() does nothing on a disabled button, so this direct call is the one that reaches the
    // flow's own guard. `started` staying at 1 shows that it held.
    app->_do_download_update();
    // A result without an update hides the card; the download goes on.
    app->_apply_update_info(UpdateInfo{});
    QVERIFY(!app->update_outer->isVisible());
    download->release();
    // Exit is the last step of the flow, so once it is recorded the dialogs and the marker can be
    // checked without waiting.
    QTRY_COMPARE(exits, QList<int>{0});
    QCOMPARE(download->started, 1);
    QCOMPARE(dialogs->shown.size(), 2);
    QCOMPARE(dialogs->shown[0].title, QStringLiteral("安装更新"));
    QVERIFY(dialogs->shown[0].text.endsWith(
        QStringLiteral("\n\n⚠ 本次更新包含 EA 改动。安装完成后请重新「一键安装 跟单 EA」。")));
    QCOMPARE(dialogs->shown[1].kind, DialogKind::Information);
    QVERIFY(dialogs->shown[1].text.endsWith(QStringLiteral("\n打开后将提示重新一键安装 EA。")));
    const auto marker = korvane::launcher::read_pending_ea_reinstall();
    QVERIFY(marker);
    QCOMPARE((*marker)["kinds"], Json::array({"follower"}));
    QVERIFY(app->_closing);
  }

  void an_unverified_installer_is_refused_and_the_launcher_stays() {
    open("manager");
    app->_apply_update_info(offer());
    write_installer("MZ not really signed");
    int stops = 0;
    int starts = 0;
    app->update_calls.launch = [&](const fs::path& installer) {
      // Only the service stop and the process start are replaced. The other steps are the default
      // ones, so the refusal comes from the real launch code.
      auto steps = korvane::launcher::default_installer_launch_steps();
      steps.stop_service = [&] { ++stops; };
      steps.start_detached = [&](const std::vector<std::string>&, const fs::path&) {
        ++starts;
        return korvane::Result<int>::success(1);
      };
      return korvane::launcher::launch_installer(installer, steps);
    };
    dialogs->answers = {true};
    app->btn_update->click();
    download->release();
    QTRY_COMPARE(dialogs->shown.size(), 2);
    QCOMPARE(dialogs->shown[1].kind, DialogKind::Error);
    QCOMPARE(dialogs->shown[1].title, QStringLiteral("安装更新"));
    QCOMPARE(opened, QStringList{QString::fromStdString(std::string(gui::ADMIN_URL))});
    // The refusal comes before the service is stopped, so a bad installer does not leave the user
    // without it.
    QCOMPARE(stops, 0);
    QCOMPARE(starts, 0);
    QVERIFY(exits.isEmpty());
    QVERIFY(!app->_closing);
    QVERIFY(app->isVisible());
    QVERIFY(app->btn_update->isEnabled());
  }

  void a_failed_download_offers_the_web_page() {
    open("manager");
    app->update_calls.download = [](const std::string&, const std::optional<std::string>&,
                                    const korvane::launcher::ProgressCallback&) {
      return korvane::Result<fs::path>::failure("连接失败");
    };
    dialogs->answers = {true};
    // Called directly, past the button and its install question, so the one scripted answer goes
    // to the web page offer and a single dialog is shown.
    app->_do_download_update();
    QTRY_COMPARE(dialogs->shown.size(), 1);
    QCOMPARE(dialogs->shown[0].title, QStringLiteral("下载失败"));
    QCOMPARE(dialogs->shown[0].text, QStringLiteral("连接失败\n\n是否打开网页手动下载？"));
    QCOMPARE(app->update_var.get(), QStringLiteral("下载失败：连接失败"));
    QVERIFY(!app->_updating && app->btn_update->isEnabled());
    QCOMPARE(opened.size(), 1);
  }

  void update_page_data() {
    QTest::addColumn<QString>("url");
    QTest::addColumn<bool>("admin");
    QTest::newRow("none") << "" << true;
    // This address yields an installer and not a page to read, so the admin page is used as it is
    // for an empty address.
    QTest::newRow("installer endpoint") << "https://example.com/api/installer/follower" << true;
    QTest::newRow("release page") << "https://example.com/releases/2.0" << false;
  }
  void update_page() {
    QFETCH(QString, url);
    QFETCH(bool, admin);
    UpdateInfo info = offer();
    info.update_url = url.toStdString();
    const QString address = gui::update_page_address(info);
    QCOMPARE(address, admin ? QString::fromStdString(std::string(gui::ADMIN_URL)) : url);
  }

  void pending_reinstall_offer_data() {
    QTest::addColumn<QString>("role");
    QTest::addColumn<QStringList>("kinds");
    QTest::addColumn<QList<bool>>("answers");
    QTest::addColumn<int>("dialogs");
    QTest::addColumn<QString>("summary");
    // Nothing is asked, since this launcher does not offer the master EA, yet the marker must
    // still be gone afterwards.
    QTest::newRow("master alone, follower launcher")
        << "follower" << QStringList{"master"} << QList<bool>{} << 0 << "";
    QTest::newRow("declined") << "manager" << QStringList{"master"} << QList<bool>{false} << 1
                              << "";
    // Four dialogs: the offer, accepted; one terminal pick for each of the two kinds, both
    // declined; and the summary.
    QTest::newRow("no terminals, pick declined")
        << "manager" << QStringList{"master", "follower"} << QList<bool>{true, false, false} << 4
        << "喊单 EA：已跳过（未选择终端）\n\n跟单 EA：已跳过（未选择终端）";
  }
  void pending_reinstall_offer() {
    QFETCH(QString, role);
    QFETCH(QStringList, kinds);
    QFETCH(QList<bool>, answers);
    QFETCH(int, dialogs);
    QFETCH(QString, summary);
    korvane::testing::DiscoveryEnv nothing_installed;
    std::vector<std::string> marked;
    for (const auto& kind : kinds)
      marked.push_back(kind.toStdString());
    korvane::launcher::mark_pending_ea_reinstall(marked, "2.0.0");
    // Shows that the marker was there, so its absence at the end is the work of the offer.
    QVERIFY(korvane::launcher::read_pending_ea_reinstall());
    open(role.toStdString().c_str());
    // `dialogs` alone is the expected count fetched above, which hides the member of that name.
    this->dialogs->answers.assign(answers.begin(), answers.end());
    app->_prompt_pending_ea_reinstall();
    QTRY_COMPARE(this->dialogs->shown.size(), dialogs);
    QTRY_VERIFY(!app->_busy);
    // Holds for each row, declined or not: the offer is made once and does not return at the next
    // start.
    QVERIFY(!korvane::launcher::read_pending_ea_reinstall());
    if (!summary.isEmpty()) {
      const auto last = this->dialogs->shown.last();
      QCOMPARE(last.title, QStringLiteral("EA 安装"));
      QCOMPARE(last.text,
               summary + QStringLiteral("\n\n请重启 MetaTrader，并重新把 EA 拖到图表启用。"));
    }
  }
};

// The class has Q_OBJECT in a source file, so its moc output is included right below; without it
// the meta-object code would not link.
QTEST_MAIN(UpdateFlowTest)
#include "update_flow_test.moc"
