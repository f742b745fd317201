// The service buttons and the autostart box, each a marked task with its result in a box, and
// the busy gate that lets one marked task run at a time, over a scripted launcher library.
#include <QCheckBox>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>
#include <QtTest>
#include <atomic>
#include <functional>
#include <stdexcept>

#include "launcher/gui/bridge_launcher_app.h"
#include "launcher/gui/status_card.h"
#include "launcher/gui/widgets/palette.h"
#include "launcher/gui/widgets/theme.h"
#include "support/part_context.h"
#include "support/recording_dialogs.h"
#include "support/scripted_core.h"
#include "support/widgets.h"
#include "support/window_fixture.h"

using korvane::Json;
using korvane::launcher::ActionResult;
using korvane::launcher::HealthReport;
using korvane::launcher::gui::BridgeLauncherApp;
using korvane::launcher::gui::DialogKind;
using korvane::testing::button;
using korvane::testing::child;
using korvane::testing::label;
using korvane::testing::q;
using korvane::testing::RecordingDialogs;
using korvane::testing::ScriptedCore;
using korvane::testing::status_color;
using korvane::testing::WindowSeamsFor;
namespace gui = korvane::launcher::gui;
using namespace std::chrono_literals;

// Drives the launcher window, or its status card alone, against a scripted library whose calls can
// be held, counted and given results. Holding a call freezes a background task midway, so a test
// can look at the busy state, then release the call and wait for the outcome. Dialogs are recorded
// instead of shown, which lets the tests compare kind, title and text. Work finishes through the
// event loop, so results are awaited with QTRY macros, while effects of a click or a refusal are
// checked at once.
Q_DECLARE_METATYPE(DialogKind)

class ServiceActionsTest : public korvane::testing::WindowFixture {
  Q_OBJECT

  BridgeLauncherApp* open(const QString& role = "manager",
                          gui::WindowTimings timings = korvane::testing::quiet_timings()) {
    return open_and_read_status(role.toStdString(), timings);
  }

  // Every button with whether a running task must leave it usable.
  QList<QPair<QWidget*, bool>> buttons_and_busy_state() const {
    // False marks the buttons that must be disabled during a marked task. The autostart box stays
    // enabled, so a click on it can still run into a refusal; autostart_refused_then_set_back
    // covers that case.
    const QList<QPair<const char*, bool>> names{{"btn_install", false},
                                                {"btn_start", false},
                                                {"btn_stop", false},
                                                {"btn_refresh", false},
                                                {"btn_ea_gen", false},
                                                {"chk_autostart", true},
                                                {"btn_settings", true},
                                                {"btn_help", true},
                                                {"btn_support", true},
                                                {"btn_admin", true},
                                                {"btn_update", true},
                                                {"btn_update_web", true},
                                                {"btn_install_ea_master", false},
                                                {"btn_install_ea_follower", false}};
    QList<QPair<QWidget*, bool>> all;
    for (const auto& [name, usable] : names)
      all.append({child(app.data(), QLatin1String(name)), usable});
    return all;
  }

  QLabel* status_label() const { return label(app.data(), "status_label"); }
  QLabel* detail_label() const { return label(app.data(), "detail_label"); }
  QCheckBox* autostart() const { return child<QCheckBox>(app.data(), "chk_autostart"); }
  // click() runs the connected handlers before it returns, so busy texts can be compared on the
  // next line. On a disabled button it does nothing.
  void press(const char* name) const { button(app.data(), QLatin1String(name))->click(); }

 private slots:
  void initTestCase() { gui::set_default_fonts(); }
  void init() { make_window_fixture(); }
  void cleanup() { drop_window_fixture(); }

  void exactly_the_action_buttons_wait_for_a_task() {
    open();
    core->hold("install");
    press("btn_install");
    QCOMPARE(status_label()->text(), QStringLiteral("◌ 正在安装/修复服务…"));
    QCOMPARE(detail_label()->text(), QStringLiteral("请稍候，勿重复点击"));
    QCOMPARE(status_color(status_label()), q(gui::MUTED));
    QVERIFY(app->busy());
    // Compares for equality, so the test fails both for an action button left enabled and for an
    // independent one disabled without need.
    for (const auto& [widget, usable] : buttons_and_busy_state())
      QVERIFY2(widget->isEnabled() == usable,
               qPrintable(widget->objectName() + " " + widget->property("text").toString()));
    core->release("install");
    QTRY_VERIFY(!app->busy());
    for (const auto& [widget, usable] : buttons_and_busy_state())
      QVERIFY(widget->isEnabled());
  }

  void a_second_marked_task_is_refused() {
    korvane::testing::PartContext parts;
    parts.core.hold("install");
    // Called without options, run makes a marked task, which occupies the gate until the held
    // install is released.
    parts.busy.run<ActionResult>(
        [install = parts.calls.service.install_or_repair] { return install(); }, {});
    // The counter is shared with the work, so it stays valid whenever that work might run. It must
    // still be 0 after the gate is free again, which shows that refused work is dropped and not
    // queued.
    auto ran = std::make_shared<std::atomic<int>>(0);
    for (int i = 0; i < 2; ++i)
      parts.busy.run<int>([ran] { return ++*ran; }, {});
    // No waiting here: the refusal is reported inside run itself, once for each attempt.
    QCOMPARE(parts.dialogs->shown.size(), 2);
    for (const auto& shown : parts.dialogs->shown) {
      QCOMPARE(shown.kind, DialogKind::Information);
      QCOMPARE(shown.title, QStringLiteral("请稍候"));
      QCOMPARE(shown.text, QStringLiteral("当前有任务进行中，请等待完成后再试。"));
    }
    // An unmarked task runs beside it.
    bool beside = false;
    // The leading false makes the task unmarked, so it neither takes the gate nor is refused by
    // it. That is why busy() is still true afterwards, on account of the held install.
    parts.busy.run<int>([] { return 1; }, [&beside](korvane::Result<int>) { beside = true; },
                        {false, {}, std::nullopt});
    QTRY_VERIFY(beside);
    QVERIFY(parts.busy.busy());
    parts.core.release("install");
    QTRY_VERIFY(!parts.busy.busy());
    QCOMPARE(ran->load(), 0);
  }

  // The action is what the user clicks and the call is the library function behind it; they differ
  // for autostart. A failed stop is only a warning under its normal title, whereas failed installs
  // and starts are errors with titles of their own.
  void actions_and_their_dialogs_data() {
    QTest::addColumn<QString>("action");
    QTest::addColumn<QString>("call");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<DialogKind>("kind");
    QTest::addColumn<QString>("title");
    QTest::newRow("install") << "install"
                             << "install" << true << DialogKind::Information << "安装/修复服务";
    QTest::newRow("install fails") << "install"
                                   << "install" << false << DialogKind::Error << "安装/修复失败";
    QTest::newRow("start") << "start"
                           << "start" << true << DialogKind::Information << "启动";
    QTest::newRow("start fails") << "start"
                                 << "start" << false << DialogKind::Error << "启动失败";
    QTest::newRow("stop") << "stop"
                          << "stop" << true << DialogKind::Information << "停止";
    QTest::newRow("stop fails") << "stop"
                                << "stop" << false << DialogKind::Warning << "停止";
    QTest::newRow("autostart") << "autostart"
                               << "set_autostart" << true << DialogKind::Information << "开机自启";
    QTest::newRow("autostart fails") << "autostart"
                                     << "set_autostart" << false << DialogKind::Error << "开机自启";
  }

  void actions_and_their_dialogs() {
    QFETCH(QString, action);
    QFETCH(QString, call);
    QFETCH(bool, ok);
    QFETCH(DialogKind, kind);
    QFETCH(QString, title);
    // The message contains the name of the call, for example "结果：set_autostart", so a matching
    // dialog text proves that the answer came from the expected function.
    const std::string message = "结果：" + call.toStdString();
    core->set_result(call.toStdString(), {ok, message});
    open();
    // Counted after open has seen the first status, so a higher count later points to a new read.
    // The refresh may follow the dialog, hence the waiting check below.
    const int reads = core->count("health");
    if (action == "install")
      press("btn_install");
    else if (action == "start")
      press("btn_start");
    else if (action == "stop")
      press("btn_stop");
    else
      autostart()->click();
    QTRY_COMPARE(dialogs->shown.size(), 1);
    QCOMPARE(dialogs->shown[0].kind, kind);
    QCOMPARE(dialogs->shown[0].title, title);
    QCOMPARE(dialogs->shown[0].text, QString::fromStdString(message));
    // Every action ends with a status refresh.
    QTRY_VERIFY(core->count("health") > reads);
    QVERIFY(!app->busy());
  }

  // The repair is scripted to fail and the start to succeed. The single dialog must carry the
  // start's answer, which shows that a failed repair neither prevents the start nor gets a dialog
  // of its own.
  void start_repairs_first_and_reports_the_start() {
    core->set_result("install", ActionResult::failure("修复失败"));
    core->set_result("start", ActionResult::success("已启动"));
    open();
    press("btn_start");
    QCOMPARE(status_label()->text(), QStringLiteral("◌ 正在启动服务…"));
    QCOMPARE(detail_label()->text(), QStringLiteral("安装检查并启动 Bridge"));
    QTRY_COMPARE(dialogs->shown.size(), 1);
    QCOMPARE(core->count("install"), 1);
    QCOMPARE(core->count("start"), 1);
    QCOMPARE(dialogs->shown[0].title, QStringLiteral("启动"));
    QCOMPARE(dialogs->shown[0].text, QStringLiteral("已启动"));
  }

  void work_that_throws_reports_its_error() {
    open_window("follower", korvane::testing::quiet_timings(), [](gui::WindowSeams& seams) {
      seams.calls.service.install_or_repair = []() -> ActionResult {
        throw std::runtime_error("磁盘已满");
      };
    });
    press("btn_install");
    QTRY_COMPARE(dialogs->shown.size(), 1);
    QCOMPARE(dialogs->shown[0].title, QStringLiteral("安装/修复失败"));
    QCOMPARE(dialogs->shown[0].text, QStringLiteral("磁盘已满"));
    QVERIFY(button(app.data(), "btn_install")->isEnabled());
  }

  void autostart_refused_then_set_back() {
    core->set_autostart(false);
    open();
    QVERIFY(!autostart()->isChecked());
    // Refused while a task runs: the box keeps the click until the next status refresh.
    core->hold("stop");
    press("btn_stop");
    // The click flips the box before the gate turns the task down, so the box briefly disagrees
    // with the real setting. The refresh that ends the stop action corrects it.
    autostart()->click();
    QVERIFY(autostart()->isChecked());
    QCOMPARE(dialogs->shown.last().title, QStringLiteral("请稍候"));
    QCOMPARE(core->count("set_autostart"), 0);
    core->release("stop");
    QTRY_VERIFY(!autostart()->isChecked());
    // Refused by the library: set back to the registry's state before the error shows.
    core->set_result("set_autostart", ActionResult::failure("仅支持 Windows 开机自启"));
    // Starts as true so that the final check also fails if the callback never runs. The state is
    // captured while the dialog is up, because afterwards a status refresh could have corrected
    // the box and hidden a wrong order.
    bool checked_while_shown = true;
    dialogs->on_shown = [&](const RecordingDialogs::Shown&) {
      checked_while_shown = autostart()->isChecked();
    };
    autostart()->click();
    QTRY_COMPARE(dialogs->shown.last().title, QStringLiteral("开机自启"));
    QCOMPARE(dialogs->shown.last().kind, DialogKind::Error);
    QVERIFY(!checked_while_shown);
  }
};

QTEST_MAIN(ServiceActionsTest)
#include "service_actions_test.moc"
