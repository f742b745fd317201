// The status card: its lines and colours, the status read off the window thread and its poll,
// the start-up bootstrap, and the card's texts in the close sequence, over a scripted library.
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

Q_DECLARE_METATYPE(DialogKind)

namespace {

HealthReport health(bool ok, Json details) {
  HealthReport report;
  report.healthy = ok;
  report.details = std::move(details);
  return report;
}

}  // namespace

class StatusCardTest : public korvane::testing::WindowFixture {
  Q_OBJECT

  BridgeLauncherApp* open(const QString& role = "manager",
                          gui::WindowTimings timings = korvane::testing::quiet_timings()) {
    return open_and_read_status(role.toStdString(), timings);
  }

  // The status card alone over a small context, wired to its gate as the window wires it.
  std::unique_ptr<korvane::testing::PartContext> parts;
  gui::StatusCard* card = nullptr;
  void open_card(const std::function<void(ScriptedCore&)>& script = {}) {
    parts = std::make_unique<korvane::testing::PartContext>();
    if (script)
      script(parts->core);
    card = new gui::StatusCard(parts->context(), parts->window.get());
    auto* rows = new QVBoxLayout(parts->window.get());
    rows->addWidget(card);
    QObject::connect(&parts->busy, &gui::BusyGate::texts_shown, card,
                     &gui::StatusCard::show_task_texts);
    QObject::connect(&parts->busy, &gui::BusyGate::texts_restored, card,
                     &gui::StatusCard::restore_live_texts);
    QObject::connect(&parts->busy, &gui::BusyGate::settled, card, &gui::StatusCard::refresh);
    parts->window->show();
    card->refresh();
  }
  QLabel* card_label(const char* name) const { return label(parts->window.get(), name); }

  QLabel* status_label() const { return label(app.data(), "status_label"); }
  QLabel* detail_label() const { return label(app.data(), "detail_label"); }
  QCheckBox* autostart() const { return child<QCheckBox>(app.data(), "chk_autostart"); }
  void press(const char* name) const { button(app.data(), QLatin1String(name))->click(); }

 private slots:
  void initTestCase() { gui::set_default_fonts(); }
  void init() { make_window_fixture(); }
  void cleanup() {
    drop_window_fixture();
    parts.reset();
  }

  void detail_line_data() {
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("details");
    QTest::addColumn<QString>("status");
    QTest::addColumn<QString>("detail");
    QTest::addColumn<QString>("color");
    QTest::newRow("sessions split, MT4 down")
        << true << R"({"version":"1.2.20","port":18765,"sessions":3,"master_sessions":1,
              "follower_sessions":2,"mt4_bridge_ok":false})"
        << "● 服务运行中"
        << "版本 1.2.20 | 端口 18765 | 会话 3（喊单1 跟单2） | MT4:80✗"
        << "#1B7A4E";
    QTest::newRow("no session split") << true << R"({"version":"1.2.20","port":18765,"sessions":0,
                                            "mt4_bridge_ok":true})"
                                      << "● 服务运行中"
                                      << "版本 1.2.20 | 端口 18765 | 会话 0 | MT4:80✓"
                                      << "#1B7A4E";
    QTest::newRow("nothing reported") << true << "{}"
                                      << "● 服务运行中"
                                      << "版本 ? | 端口 18765 | 会话 0"
                                      << "#1B7A4E";
    QTest::newRow("down with an error")
        << false << R"({"error":"Connection refused"})"
        << "○ 服务未运行"
        << "启动方式 exe:/opt/korvane/KorvaneBridge | Connection refused"
        << "#6B7280";
    QTest::newRow("not ok, no error") << false << R"({"status":"starting"})"
                                      << "○ 服务未运行"
                                      << "启动方式 exe:/opt/korvane/KorvaneBridge"
                                      << "#6B7280";
  }

  void detail_line() {
    QFETCH(bool, ok);
    QFETCH(QString, details);
    QFETCH(QString, status);
    QFETCH(QString, detail);
    QFETCH(QString, color);
    open_card([&](ScriptedCore& scripted) {
      scripted.set_health(health(ok, Json::parse(details.toStdString())));
    });
    QTRY_COMPARE(card_label("status_label")->text(), status);
    QCOMPARE(card_label("detail_label")->text(), detail);
    QCOMPARE(status_color(card_label("status_label")), color);
  }

  void a_hanging_health_check_leaves_the_window_free() {
    open_card();
    ScriptedCore* core = &parts->core;
    QTRY_VERIFY(card_label("status_label")->text() != QStringLiteral("正在检测…"));
    const int reads = core->count("health");
    core->hold("health");
    card->refresh();
    card->refresh();
    card->refresh();
    QVERIFY(core->wait_for("health", reads + 1));
    // The window thread keeps turning; the requests meanwhile wait for the one read.
    bool ticked = false;
    QTimer::singleShot(0, [&] { ticked = true; });
    QTRY_VERIFY(ticked);
    QCOMPARE(core->count("health"), reads + 1);
    core->set_health(health(true, Json{{"version", "9.9"}, {"port", 1}, {"sessions", 0}}));
    core->release("health");
    QTRY_COMPARE(card_label("detail_label")->text(), QStringLiteral("版本 9.9 | 端口 1 | 会话 0"));
    QCOMPARE(core->count("health"), reads + 2);
  }

  void status_poll_keeps_its_rhythm_and_skips_while_busy() {
    gui::WindowTimings timings = korvane::testing::quiet_timings();
    timings.first_status_poll = 10ms;
    timings.status_poll = 20ms;
    open("follower", timings);
    QVERIFY(korvane::testing::wait_for([&] { return core->count("health") >= 4; }));
    core->hold("install");
    press("btn_install");
    const int during = core->count("health");
    // Several poll turns go by (each schedules the next) without a new read; one read that was
    // already on its way may still arrive at the library.
    for (int turns = 0; turns < 5; ++turns)
      QTest::qWait(20);
    QVERIFY(core->count("health") <= during + 1);
    core->release("install");
    QVERIFY(korvane::testing::wait_for([&] { return core->count("health") >= during + 3; }));
  }

  void a_refresh_under_way_when_a_task_begins_is_dropped_when_it_lands() {
    open();
    core->set_health(health(true, Json{{"version", "1.2.20"}, {"port", 18765}, {"sessions", 2}}));
    const int reads = core->count("get_autostart");
    core->hold("health");
    button(app.data(), "btn_refresh")->click();
    QVERIFY(core->wait_for("health", 1));
    // The task begins while the read is out; the read lands during the task.
    core->hold("stop");
    press("btn_stop");
    core->release("health");
    QVERIFY(core->wait_for("get_autostart", reads + 1));
    QTest::qWait(50);
    QCOMPARE(status_label()->text(), QStringLiteral("◌ 正在停止服务…"));
    QCOMPARE(detail_label()->text(), QStringLiteral("请稍候"));
    QCOMPARE(status_color(status_label()), q(gui::MUTED));
    // After the task the live state comes back.
    core->release("stop");
    QTRY_COMPARE(detail_label()->text(), QStringLiteral("版本 1.2.20 | 端口 18765 | 会话 2"));
  }

  void an_offline_first_start_is_told_in_chinese_first() {
    core->set_result(
        "bootstrap",
        ActionResult::failure("需联网完成首次登记：Could not resolve host: cloud.korvane.com"));
    gui::WindowTimings timings = korvane::testing::quiet_timings();
    timings.bootstrap = 0ms;
    open("follower", timings);
    QTRY_COMPARE(dialogs->shown.size(), 1);
    QCOMPARE(dialogs->shown[0].title, QStringLiteral("自动启动未完成"));
    QCOMPARE(dialogs->shown[0].text,
             QStringLiteral("网络连接失败：无法解析服务器地址，请检查网络。\n"
                            "详情：需联网完成首次登记：Could not resolve host: cloud.korvane.com"
                            "\n\n可点击「安装/修复服务」或「启动服务」重试。"));
  }

  void bootstrap_failure_dialog() {
    core->set_result("bootstrap", ActionResult::failure("未找到本地服务程序。"));
    gui::WindowTimings timings = korvane::testing::quiet_timings();
    timings.bootstrap = 0ms;
    QString status_while_shown, detail_while_shown;
    dialogs->on_shown = [&](const RecordingDialogs::Shown&) {
      status_while_shown = status_label()->text();
      detail_while_shown = detail_label()->text();
    };
    core->hold("bootstrap");
    open("follower", timings);
    QVERIFY(core->wait_for("bootstrap", 1));
    QCOMPARE(status_label()->text(), QStringLiteral("◌ 正在检测并准备…"));
    QCOMPARE(detail_label()->text(), QStringLiteral("安装/修复与健康检查中"));
    QVERIFY(!button(app.data(), "btn_start")->isEnabled());
    core->release("bootstrap");
    QTRY_COMPARE(dialogs->shown.size(), 1);
    QCOMPARE(dialogs->shown[0].kind, DialogKind::Warning);
    QCOMPARE(dialogs->shown[0].title, QStringLiteral("自动启动未完成"));
    QCOMPARE(dialogs->shown[0].text,
             QStringLiteral("未找到本地服务程序。\n\n可点击「安装/修复服务」或「启动服务」重试。"));
    QCOMPARE(status_while_shown, QStringLiteral("○ 服务未运行"));
    QCOMPARE(detail_while_shown, QStringLiteral("未找到本地服务程序。"));
    // Then the live state.
    QTRY_COMPARE(detail_label()->text(),
                 QStringLiteral("启动方式 exe:/opt/korvane/KorvaneBridge | connection refused"));
  }

  void bootstrap_refused_while_busy() {
    gui::WindowTimings timings = korvane::testing::quiet_timings();
    timings.bootstrap = 50ms;
    open("follower", timings);
    core->hold("install");
    press("btn_install");
    QTRY_COMPARE(dialogs->shown.size(), 1);
    QCOMPARE(dialogs->shown[0].title, QStringLiteral("请稍候"));
    QCOMPARE(status_label()->text(), QStringLiteral("◌ 正在检测并准备…"));
    QCOMPARE(core->count("bootstrap"), 0);
  }

  void closing_while_the_stop_hangs() {
    gui::WindowTimings timings = korvane::testing::quiet_timings();
    timings.close_deadline = 300ms;
    open("follower", timings);
    core->hold("stop");
    app->close();
    QCOMPARE(status_label()->text(), QStringLiteral("◌ 正在停止服务…"));
    QCOMPARE(detail_label()->text(), QStringLiteral("关闭窗口将结束后台服务"));
    QVERIFY(app->closing());
    app->close();  // a second request changes nothing
    QVERIFY(core->wait_for("stop", 1));
    QTRY_VERIFY(app.isNull());
    QCOMPARE(core->count("stop"), 1);
  }

  void closing_ends_when_the_stop_returns() {
    open("follower");  // the deadline stays 8 s
    app->close();
    QTRY_VERIFY(app.isNull());
    QCOMPARE(core->count("stop"), 1);
  }
};

QTEST_MAIN(StatusCardTest)
#include "status_card_test.moc"
