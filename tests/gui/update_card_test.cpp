// The update card of the window: its texts, the download with its progress, the installer
// launch and the reinstall offer after an update, with scripted downloads and dialogs.
#include <QBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>
#include <QtTest>
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>

#include "launcher/core/paths/constants.h"
#include "launcher/core/paths/launcher_settings.h"
#include "launcher/core/update/installer_launch.h"
#include "launcher/core/update/pending_reinstall.h"
#include "launcher/gui/bridge_launcher_app.h"
#include "launcher/gui/ea_installer.h"
#include "launcher/gui/update_card.h"
#include "platform/folders.h"
#include "support/launcher_env.h"
#include "support/part_context.h"
#include "support/recording_dialogs.h"
#include "support/scripted_core.h"
#include "support/terminal_fixtures.h"
#include "support/widgets.h"
#include "support/window_fixture.h"

namespace fs = std::filesystem;
using korvane::Json;
using korvane::launcher::ActionResult;
using korvane::launcher::UpdateInfo;
using korvane::launcher::gui::BridgeLauncherApp;
using korvane::launcher::gui::DialogKind;
using korvane::testing::button;
using korvane::testing::child;
using korvane::testing::label;
using korvane::testing::PartContext;
using korvane::testing::RecordingDialogs;
using korvane::testing::ScriptedCore;
using korvane::testing::WindowSeamsFor;
namespace gui = korvane::launcher::gui;

// Drives the update card in two settings: alone in a small host window built by `open`, with
// scripted calls and dialogs, and inside the whole launcher window through `open_window`. A press
// on the update button goes through a confirming box, a download held on a worker until `release`,
// the launch and a recorded process end. The cases wait on the event loop for each step and then
// compare texts, boxes, opened pages and the reinstall marker. `init` and `cleanup` give every
// case fresh folders and a fresh download. The metatype declared here lets `UpdateInfo` be a
// column of test data.
Q_DECLARE_METATYPE(UpdateInfo)

namespace {

// Message, changes and EA fields keep their defaults, so a case sets just what it is about.
UpdateInfo offer(std::string latest = "2.0.0") {
  UpdateInfo info;
  info.needs_update = true;
  info.current_version = "1.0.0";
  info.latest_version = std::move(latest);
  return info;
}

// A download the test finishes: it reports a fraction, then no fraction, and waits.
struct HeldDownload {
  // Guards `finish` and `started`, which the worker and the window thread share; `installer` is
  // set before a download starts.
  std::mutex mutex;
  std::condition_variable changed;
  bool finish = false;
  int started = 0;
  fs::path installer;

  // `finish` stays set, so a release that comes before the download has begun is not lost: the
  // wait checks it first and returns at once.
  void release() {
    std::lock_guard lock(mutex);
    finish = true;
    changed.notify_all();
  }
};

}  // namespace

class UpdateCardTest : public korvane::testing::WindowFixture {
  Q_OBJECT

  std::unique_ptr<korvane::testing::LauncherEnv> env;
  // Holds the host window, the scripted calls and the task marker for cases that go through
  // `open`; it is null in cases that use the whole window.
  std::unique_ptr<PartContext> parts;
  // Hides the fixture's member of the same name, so a case in the whole window has to write
  // `WindowFixture::dialogs`.
  std::shared_ptr<RecordingDialogs> dialogs;
  std::shared_ptr<HeldDownload> download;
  // The host window owns the card once the layout has taken it in, so this pointer is good only
  // until `parts` is reset or replaced.
  gui::UpdateCard* card = nullptr;
  QList<int> exits;
  // Set by the card's signal, apart from `exits`, which records the call that would end the
  // process.
  bool exiting = false;

  // The card over a small context: its own host window, an EA installer beside it, a held
  // download, the process end recorded.
  void open(const char* role) {
    parts = std::make_unique<PartContext>(role);
    dialogs = parts->dialogs;
    // A reference into the context, not a copy. The card looks a call up when it needs it, so
    // cases can still replace one after `open`.
    auto& update = parts->calls.update;
    update.exit_process = [this](int status) { exits << status; };
    // The worker may still be waiting when a case ends, so the closure shares ownership of the
    // held state instead of capturing `this`.
    auto held = download;
    update.download = [held](const std::string&, const std::optional<std::string>&,
                             const korvane::launcher::ProgressCallback& progress) {
      // The first report gives the bar a length at a quarter, the second takes the length away
      // again; the follower case checks that the second one stands.
      progress("已下载 1.0 MB / 4.0 MB", 0.25);
      progress("已下载 2.0 MB", std::nullopt);
      std::unique_lock lock(held->mutex);
      ++held->started;
      // The wait gives the mutex up while it sleeps, which is what lets `release` take it.
      held->changed.wait(lock, [&] { return held->finish; });
      return korvane::Result<fs::path>::success(held->installer);
    };
    auto* installer = new gui::EaInstaller(parts->context(), parts->window.get());
    card = new gui::UpdateCard(parts->context(), parts->window.get());
    exiting = false;
    QObject::connect(card, &gui::UpdateCard::exiting, [this] { exiting = true; });
    // These two connections form a loop: the card asks for kinds to be installed, the installer
    // reports them back, and the card then clears the pending marker. `pending_reinstall_offer`
    // needs both.
    QObject::connect(card, &gui::UpdateCard::reinstall_requested, installer,
                     &gui::EaInstaller::install_kinds);
    QObject::connect(installer, &gui::EaInstaller::kinds_installed, card,
                     &gui::UpdateCard::clear_pending_reinstall);
    auto* rows = new QVBoxLayout(parts->window.get());
    rows->addWidget(card);
    parts->window->show();
  }

  QWidget* host() const { return parts->window.get(); }
  // Read from the label afresh each time, so a QTRY macro around it sees the text change.
  QString shown_text() const { return label(host(), "update_label")->text(); }
  QPushButton* update_button() const { return button(host(), "btn_update"); }
  QPushButton* page_button() const { return button(host(), "btn_update_web"); }
  QProgressBar* progress() const { return child<QProgressBar>(host(), "update_progress"); }
  QStringList opened() const {
    QStringList urls;
    for (const auto& url : *parts->opened)
      urls << QString::fromStdString(url);
    return urls;
  }

  // Writes to the same path that `init` gave the held download, so the launch receives this file.
  fs::path write_installer(const std::string& content) {
    const fs::path file = env->root() / "KorvaneSetup.exe";
    std::ofstream(file, std::ios::binary) << content;
    return file;
  }

 private slots:
  void init() {
    env = std::make_unique<korvane::testing::LauncherEnv>();
    download = std::make_shared<HeldDownload>();
    // Just a path so far: no file is there unless the case calls `write_installer`.
    download->installer = env->root() / "KorvaneSetup.exe";
    exits.clear();
    make_window_fixture();
  }

  void cleanup() {
    // Comes before the teardown, because a worker still inside the held download would otherwise
    // wait for ever.
    download->release();
    drop_window_fixture();
    // The card and its window go while the environment they were opened in still exists.
    parts.reset();
    env.reset();
  }

  void card_text_data() {
    QTest::addColumn<UpdateInfo>("info");
    QTest::addColumn<QString>("text");
    UpdateInfo bare;
    bare.needs_update = true;
    // With no versions and no message, the new version shows as "?", the current one falls back to
    // the built-in version, and a stock sentence takes the message's place.
    QTest::newRow("nothing told")
        << bare
        << QStringLiteral("发现新版本 ?（当前 %1）\n发现新版本，可一键下载并安装。")
               .arg(QString::fromStdString(std::string(korvane::launcher::LOCAL_BRIDGE_VERSION)));
    UpdateInfo five = offer();
    five.message = "修复若干问题";
    five.changelog = Json{{"changes", Json::array({"a", "b", "c", "d", "e"})}};
    // Three changes are listed and the fourth line gives the total: a, b and c, then "5" for the
    // whole list, not the two left over.
    QTest::newRow("five changes")
        << five
        << QStringLiteral(
               "发现新版本 2.0.0（当前 1.0.0）\n修复若干问题\n更新内容：\n"
               "· a\n· b\n· c\n· 等共 5 项改进");
    // Naming a kind is enough to bring the warning line; `requires_ea_reinstall` is left
    // untouched.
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
    open_window("manager");
    app->update_card().apply(offer());
    QWidget* shown = child(app.data(), "update_card");
    QVERIFY(shown->isVisible());
    // Right below the status card, above the service buttons.
    const auto top = [&](QWidget* w) { return w->mapTo(app.data(), QPoint(0, 0)).y(); };
    // Both positions are mapped to window coordinates, since the widgets may have different
    // parents, and retried until the layout has placed them.
    QTRY_VERIFY(top(shown) > top(child(app.data(), "status_card")) &&
                top(shown) < top(button(app.data(), "btn_start")));
    UpdateInfo offline;
    // A failed check is silent: the card goes away and no box appears.
    offline.error = "offline";
    app->update_card().apply(offline);
    QVERIFY(!shown->isVisible());
    QVERIFY(WindowFixture::dialogs->shown.isEmpty());
  }

  // A note and five changes on a window of the usual size: the window grows for the card, and
  // no label is cut (each is as tall as its text at its width), the card's last line included.
  void the_whole_card_is_on_screen() {
    open_window("manager");
    UpdateInfo info = offer("1.2.21");
    info.message = "本次更新修复了跟单延迟与断线重连问题，并改进了安装流程。";
    info.changelog = Json{{"changes", Json::array({"修复跟单延迟", "断线自动重连", "安装更快",
                                                   "界面文字更清楚", "日志更完整"})}};
    info.requires_ea_reinstall = true;
    app->update_card().apply(info);
    // Waits for the window to grow before measuring, as heights taken before the new layout mean
    // nothing.
    QTRY_VERIFY(app->height() > 640);
    QLabel* text = label(app.data(), "update_label");
    QVERIFY(text->text().contains(QStringLiteral("\n更新内容：\n")));
    // The height a wrapped text needs depends on its width, so both sides are read again on each
    // try; a failure prints the two numbers.
    QTRY_VERIFY2(text->height() >= text->heightForWidth(text->width()),
                 qPrintable(QStringLiteral("%1 < %2")
                                .arg(text->height())
                                .arg(text->heightForWidth(text->width()))));
    // The first status read lands too: every label, once the layout has settled.
    const auto first_cut = [&]() -> QString {
      for (const QLabel* each : app->findChildren<QLabel*>()) {
        // Labels without text are passed over, so an empty return value can only mean that no
        // label is cut.
        if (!each->isVisible() || each->text().isEmpty())
          continue;
        // A wrapped label needs more height the narrower it is; an unwrapped one has a fixed
        // minimum.
        const int needed = each->wordWrap() ? each->heightForWidth(each->width())
                                            : each->minimumSizeHint().height();
        if (each->height() < needed)
          return each->text();
      }
      return {};
    };
    // Comparing texts rather than a flag makes a failure name the label that is cut.
    QTRY_COMPARE(first_cut(), QString());
    // The card's foot can be reached: within the window, or by scrolling to it.
    auto* scroll = child<QScrollArea>(app.data(), "main_scroll");
    scroll->ensureWidgetVisible(button(app.data(), "btn_update_web"));
    // The button's lower edge in window coordinates: a button 30 high whose top sits at 600 has
    // its foot at 630.
    const QPoint foot =
        button(app.data(), "btn_update_web")
            ->mapTo(app.data(), QPoint(0, button(app.data(), "btn_update_web")->height()));
    QVERIFY(foot.y() <= app->height());
  }

  void the_check_runs_off_the_window_thread_and_is_dropped_after_closing() {
    open("manager");
    parts->calls.update.check = [](const std::string&) { return offer("3.1.0"); };
    card->check();
    QTRY_VERIFY(card->isVisible());
    // The version comes from the scripted check, so it shows that the result travelled back to the
    // card.
    QVERIFY(shown_text().startsWith(QStringLiteral("发现新版本 3.1.0")));
    // Once the window is closing no check starts.
    int checks = 0;
    parts->calls.update.check = [&checks](const std::string&) {
      ++checks;
      return offer("9.9.9");
    };
    card->stop();
    card->check();
    QCOMPARE(checks, 0);
    QVERIFY(shown_text().startsWith(QStringLiteral("发现新版本 3.1.0")));
  }

  // A cloud that never answers holds one check: the periodic turns and the check a saved key
  // asks for start none beside it; one more follows once it returns.
  void one_check_at_a_time() {
    open("follower");
    auto gate = std::make_shared<std::promise<void>>();
    std::shared_future<void> answered = gate->get_future().share();
    // Gate and counter are shared with the closure, because a check on the worker may outlast this
    // function's locals.
    auto checks = std::make_shared<std::atomic<int>>(0);
    parts->calls.update.check = [answered, checks](const std::string&) {
      // The increment yields the new count, so the first check alone waits at the gate and later
      // ones answer at once.
      if (++*checks == 1)
        answered.wait();
      return offer("3.2.0");
    };
    card->start_checking(std::chrono::milliseconds(0));
    QTRY_COMPARE(checks->load(), 1);
    card->check();
    card->check();
    // Time for a second check, if one had been started, to reach the counter.
    QTest::qWait(50);
    QCOMPARE(checks->load(), 1);
    gate->set_value();
    // Opening the gate takes the count from 1 to 2: the requests made during the wait were kept
    // for later, not lost.
    QTRY_COMPARE(checks->load(), 2);
    QTRY_VERIFY(card->isVisible());
  }

  // A cloud that answers markup gets it shown as text: no sizes, colours or links of its own.
  void cloud_text_is_shown_as_it_is() {
    open("follower");
    const std::string markup =
        "<span style='font-size:40px;color:red'>1.2.21</span><a href='x'>请点击这里输入密码</a>";
    // The markup goes in as the version, a field the cloud fills like the message.
    card->apply(offer(markup));
    QLabel* text = label(host(), "update_label");
    // A QLabel left at its default format guesses, and would render this string as rich text.
    QCOMPARE(text->textFormat(), Qt::PlainText);
    QVERIFY(text->text().contains(QString::fromStdString(markup)));
  }

  void a_follower_download_marks_the_follower_ea_and_launches() {
    open("follower");
    UpdateInfo info = offer();
    info.requires_ea_reinstall = true;
    // The cloud names the master EA while this launcher is a follower; the box and the marker
    // below must still speak of the follower EA.
    info.ea_reinstall_kinds = {"master"};
    card->apply(info);
    QVERIFY(shown_text().contains(QStringLiteral("⚠ 本次更新包含 EA 改动")));
    parts->calls.update.launch = [](const fs::path&) {
      return ActionResult::success("已启动安装程序。");
    };
    // One answer for two boxes: the confirmation takes it, the closing one only informs.
    dialogs->answers = {true};
    update_button()->click();
    // The scripted answer is given inside the click, so the download state is already set when the
    // click returns.
    QVERIFY(card->downloading());
    QVERIFY(!update_button()->isEnabled() && !page_button()->isEnabled());
    QVERIFY(!parts->busy.busy());  // the download is not a marked task
    // The reports arrive in order: the last one leaves the bar without a length.
    QTRY_COMPARE(shown_text(), QStringLiteral("已下载 2.0 MB"));
    // A maximum of zero is Qt's busy bar, shown when the size of the download is unknown.
    QCOMPARE(progress()->maximum(), 0);
    QVERIFY(progress()->isVisible());
    update_button()->click();  // a second press is ignored
    // The disabled button drops a click by itself, so this direct call is the one that reaches the
    // card's own guard.
    card->download();
    // A result without an update hides the card; the download goes on.
    card->apply(UpdateInfo{});
    QVERIFY(!card->isVisible());
    download->release();
    // By now the worker has left the download, so `started` can be read without the mutex.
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
    // The launcher's role decides what is marked, not the kinds in the offer.
    QCOMPARE((*marker)["kinds"].dump(), Json::array({"follower"}).dump());
    QVERIFY(exiting);
  }

  void an_unverified_installer_is_refused_and_the_launcher_stays() {
    open("manager");
    card->apply(offer());
    // The content begins like a Windows program but carries no signature.
    write_installer("MZ not really signed");
    int stops = 0;
    int starts = 0;
    parts->calls.update.launch = [&](const fs::path& installer) {
      // Keeps the library's own signature check and replaces just the two steps that would act on
      // the machine, so the refusal tested here is the real one.
      auto steps = korvane::launcher::default_installer_launch_steps();
      steps.stop_service = [&] { ++stops; };
      steps.start_detached = [&](const std::vector<std::string>&, const fs::path&) {
        ++starts;
        return korvane::Result<int>::success(1);
      };
      return korvane::launcher::launch_installer(installer, steps);
    };
    dialogs->answers = {true};
    update_button()->click();
    download->release();
    QTRY_COMPARE(dialogs->shown.size(), 2);
    QCOMPARE(dialogs->shown[1].kind, DialogKind::Error);
    QCOMPARE(dialogs->shown[1].title, QStringLiteral("安装更新"));
    // The configured admin page, read by the library.
    QTRY_COMPARE(opened(), QStringList{QString::fromStdString(korvane::launcher::admin_url())});
    // Zero for both shows the order inside the launch: the file is checked before the service is
    // stopped, so a refused installer leaves the service running.
    QCOMPARE(stops, 0);
    QCOMPARE(starts, 0);
    QVERIFY(exits.isEmpty());
    QVERIFY(!exiting);
    // The button works again, so the user can retry.
    QVERIFY(update_button()->isEnabled());
  }

  void a_failed_download_offers_the_web_page_data() {
    QTest::addColumn<QString>("error");
    QTest::addColumn<QString>("box");
    // `box` is the dialog's text up to its question, `line` the text on the card. The card puts
    // its own prefix, with a full-width colon, in front of the error and first removes a prefix
    // the library already put there.
    QTest::addColumn<QString>("line");
    QTest::newRow("plain") << "连接失败"
                           << "连接失败"
                           << "下载失败：连接失败";
    // The library's own prefix is not said twice.
    QTest::newRow("HTTP status") << "下载失败: HTTP 404"
                                 << "下载失败: HTTP 404"
                                 << "下载失败：HTTP 404";
    // A known network error is replaced by advice, with the original kept whole as the detail;
    // that is why the library's prefix still appears inside this line.
    QTest::newRow("network")
        << "下载失败: Timeout was reached"
        << "网络连接超时，请检查网络后重试。\n详情：下载失败: Timeout was reached"
        << "下载失败：网络连接超时，请检查网络后重试。\n详情：下载失败: Timeout was reached";
  }
  void a_failed_download_offers_the_web_page() {
    QFETCH(QString, error);
    QFETCH(QString, box);
    QFETCH(QString, line);
    open("manager");
    parts->calls.update.download = [error](const std::string&, const std::optional<std::string>&,
                                           const korvane::launcher::ProgressCallback&) {
      return korvane::Result<fs::path>::failure(error.toStdString());
    };
    // Yes to opening the page by hand, which the last check of the case relies on.
    dialogs->answers = {true};
    // Calling the card directly skips the confirmation, so the failure box is the first one shown.
    card->download();
    QTRY_COMPARE(dialogs->shown.size(), 1);
    QCOMPARE(dialogs->shown[0].title, QStringLiteral("下载失败"));
    QCOMPARE(dialogs->shown[0].text, box + QStringLiteral("\n\n是否打开网页手动下载？"));
    QCOMPARE(shown_text(), line);
    QVERIFY(!card->downloading() && update_button()->isEnabled());
    QTRY_COMPARE(opened().size(), 1);
  }

  void update_page_data() {
    QTest::addColumn<QString>("url");
    // `admin` tells whether the configured address takes the place of the offered one.
    QTest::addColumn<bool>("admin");
    QTest::newRow("none") << "" << true;
    // This address serves the installer itself rather than a page to read, so it is passed over
    // like an empty one.
    QTest::newRow("installer endpoint") << "https://example.com/api/installer/follower" << true;
    QTest::newRow("release page") << "https://example.com/releases/2.0" << false;
  }
  void update_page() {
    QFETCH(QString, url);
    QFETCH(bool, admin);
    UpdateInfo info = offer();
    info.update_url = url.toStdString();
    const QString configured = QStringLiteral("https://admin.example/");
    // The release page comes back unchanged; the other two rows give the configured address.
    QCOMPARE(gui::update_page_address(info, configured), admin ? configured : url);
  }

  // "打开网页下载" hands the page to the library's own opener, which refuses anything but a web
  // address: a stand-in opener records what it is given.
  void the_update_page_goes_through_the_checked_opener_data() {
    QTest::addColumn<QString>("url");
    QTest::addColumn<bool>("opened");
    QTest::newRow("release page") << "https://example.com/releases/2.0" << true;
    QTest::newRow("local file") << "file:///etc/passwd" << false;
    QTest::newRow("script") << "javascript:alert(1)" << false;
  }
  void the_update_page_goes_through_the_checked_opener() {
    QFETCH(QString, url);
    // Hides the `opened()` helper: the real opener runs here, so the marker file is the evidence
    // instead of the context's record.
    QFETCH(bool, opened);
#ifdef _WIN32
    // The refused addresses still run on Windows, since they never get as far as an opener.
    if (opened)
      QSKIP(
          "Linux only: the opener is a stand-in xdg-open on PATH; Windows opens through "
          "ShellExecuteW, for which nothing on PATH can stand in");
#endif
    const fs::path bin = env->root() / "bin";
    fs::create_directories(bin);
    const fs::path marker = env->root() / "opener-ran";
    // The script writes its first argument with no line end, so the file equals the address
    // exactly.
    korvane::testing::write_file(bin / "xdg-open",
                                 "#!/bin/sh\nprintf '%s' \"$1\" > '" + marker.string() + "'\n");
    fs::permissions(bin / "xdg-open", fs::perms::owner_all);
    const std::string outer = korvane::platform::env_value("PATH").value_or("/usr/bin:/bin");
    korvane::testing::ScopedEnv path("PATH", (bin.string() + ":" + outer).c_str());
    open("follower");
    // Replaces the context's recording call, which would accept the address without checking it.
    parts->calls.links.open_url = korvane::launcher::gui::default_library_calls().links.open_url;
    UpdateInfo info = offer();
    info.update_url = url.toStdString();
    card->apply(info);
    page_button()->click();
    if (opened) {
      // The shell creates the file before it fills it, so existence alone could let the next line
      // read nothing.
      QTRY_VERIFY(fs::exists(marker) && fs::file_size(marker) > 0);
      QCOMPARE(QString::fromStdString(korvane::testing::read_file(marker)), url);
      QVERIFY(dialogs->shown.isEmpty());
    } else {
      // The box is the sign that the attempt is over; only then does a missing marker mean
      // anything.
      QTRY_COMPARE(dialogs->shown.size(), 1);
      QCOMPARE(dialogs->shown[0].kind, DialogKind::Error);
      QVERIFY(dialogs->shown[0].text.startsWith(QStringLiteral("无法打开网页：")));
      QVERIFY(!fs::exists(marker));
    }
  }

  void pending_reinstall_offer_data() {
    QTest::addColumn<QString>("role");
    QTest::addColumn<QStringList>("kinds");
    // The answers are used up in order, one for each question; `dialogs` counts every box,
    // including those that ask nothing.
    QTest::addColumn<QList<bool>>("answers");
    QTest::addColumn<int>("dialogs");
    QTest::addColumn<QString>("summary");
    // The master EA is no business of a follower launcher: no question is asked, yet the marker is
    // still cleared.
    QTest::newRow("master alone, follower launcher")
        << "follower" << QStringList{"master"} << QList<bool>{} << 0 << "";
    // A refusal clears the marker too, so the offer is not repeated at the next start.
    QTest::newRow("declined") << "manager" << QStringList{"master"} << QList<bool>{false} << 1
                              << "";
    // Four boxes from three answers: yes to the offer, no to the terminal pick of each of the two
    // kinds, then the summary, which needs no answer.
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
    // Stays alive through the whole case, so terminals on the machine running the test do not turn
    // up in the search.
    korvane::testing::DiscoveryEnv nothing_installed;
    std::vector<std::string> marked;
    for (const auto& kind : kinds)
      marked.push_back(kind.toStdString());
    korvane::launcher::mark_pending_ea_reinstall(marked, "2.0.0");
    QVERIFY(korvane::launcher::read_pending_ea_reinstall());
    open(role.toStdString().c_str());
    // `this->` is needed because the fetched number `dialogs` hides the member here.
    this->dialogs->answers.assign(answers.begin(), answers.end());
    card->offer_pending_reinstall();
    QTRY_COMPARE(this->dialogs->shown.size(), dialogs);
    QTRY_VERIFY(!parts->busy.busy());
    // When no box is expected, the two waits above can pass at once; this one tells that the offer
    // has been dealt with.
    QTRY_VERIFY(!korvane::launcher::read_pending_ea_reinstall());
    // The first row shows no box at all, and taking the last element of an empty list is
    // undefined.
    if (!summary.isEmpty()) {
      const auto last = this->dialogs->shown.last();
      QCOMPARE(last.title, QStringLiteral("EA 安装"));
      QCOMPARE(last.text,
               summary + QStringLiteral("\n\n请重启 MetaTrader，并重新把 EA 拖到图表启用。"));
    }
  }
};

// Creates the QApplication that widgets need before the cases run; the moc output is included
// below because the class with Q_OBJECT lives in a source file.
QTEST_MAIN(UpdateCardTest)
#include "update_card_test.moc"
