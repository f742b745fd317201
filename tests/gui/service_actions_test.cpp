// The window's background tasks, status card, bootstrap, service actions and close sequence,
// over a scripted launcher library.
#include <QAccessible>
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
#include "launcher/gui/key_line.h"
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
using korvane::testing::RecordingDialogs;
using korvane::testing::ScriptedCore;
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

QString status_color(const QLabel* label) {
  const QString sheet = label->styleSheet();
  const int at = sheet.indexOf("color: ");
  return at < 0 ? QString() : sheet.mid(at + 7, 7);
}

QString q(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace

class ServiceActionsTest : public korvane::testing::WindowFixture {
  Q_OBJECT

  BridgeLauncherApp* open(const QString& role = "manager",
                          gui::WindowTimings timings = korvane::testing::quiet_timings()) {
    open_window(role.toStdString(), timings);
    // The first status read has been applied.
    if (!QTest::qWaitFor([&] { return status_label()->text() != QStringLiteral("正在检测…"); }))
      qWarning("no first status read");
    return app;
  }

  // Every button with whether a running task must leave it usable.
  QList<QPair<QWidget*, bool>> buttons_and_busy_state() const {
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

  // The status card alone over a small context, wired to its gate as the window wires it.
  std::unique_ptr<korvane::testing::PartContext> parts;
  gui::StatusCard* card = nullptr;
  void open_card(const std::function<void(ScriptedCore&)>& script = {}) {
    parts = std::make_unique<korvane::testing::PartContext>();
    if (script)
      script(parts->core);
    card = new gui::StatusCard(parts->context(), parts->window.get());
    auto* key = new gui::KeyLine(parts->context(), parts->window.get());
    auto* rows = new QVBoxLayout(parts->window.get());
    rows->addWidget(card);
    rows->addWidget(key);
    QObject::connect(&parts->busy, &gui::BusyGate::texts_shown, card,
                     &gui::StatusCard::show_task_texts);
    QObject::connect(&parts->busy, &gui::BusyGate::texts_restored, card,
                     &gui::StatusCard::restore_live_texts);
    QObject::connect(&parts->busy, &gui::BusyGate::settled, card, &gui::StatusCard::refresh);
    parts->window->show();
    card->refresh();
    key->refresh();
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

  void exactly_the_action_buttons_wait_for_a_task() {
    open();
    core->hold("install");
    press("btn_install");
    QCOMPARE(status_label()->text(), QStringLiteral("◌ 正在安装/修复服务…"));
    QCOMPARE(detail_label()->text(), QStringLiteral("请稍候，勿重复点击"));
    QCOMPARE(status_color(status_label()), q(gui::MUTED));
    QVERIFY(app->busy());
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
    parts.busy.run<ActionResult>(
        [install = parts.calls.service.install_or_repair] { return install(); }, {});
    auto ran = std::make_shared<std::atomic<int>>(0);
    for (int i = 0; i < 2; ++i)
      parts.busy.run<int>([ran] { return ++*ran; }, {});
    QCOMPARE(parts.dialogs->shown.size(), 2);
    for (const auto& shown : parts.dialogs->shown) {
      QCOMPARE(shown.kind, DialogKind::Information);
      QCOMPARE(shown.title, QStringLiteral("请稍候"));
      QCOMPARE(shown.text, QStringLiteral("当前有任务进行中，请等待完成后再试。"));
    }
    // An unmarked task runs beside it.
    bool beside = false;
    parts.busy.run<int>([] { return 1; }, [&beside](korvane::Result<int>) { beside = true; },
                        {false, {}, std::nullopt});
    QTRY_VERIFY(beside);
    QVERIFY(parts.busy.busy());
    parts.core.release("install");
    QTRY_VERIFY(!parts.busy.busy());
    QCOMPARE(ran->load(), 0);
  }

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
    const std::string message = "结果：" + call.toStdString();
    core->set_result(call.toStdString(), {ok, message});
    open();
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
    autostart()->click();
    QVERIFY(autostart()->isChecked());
    QCOMPARE(dialogs->shown.last().title, QStringLiteral("请稍候"));
    QCOMPARE(core->count("set_autostart"), 0);
    core->release("stop");
    QTRY_VERIFY(!autostart()->isChecked());
    // Refused by the library: set back to the registry's state before the error shows.
    core->set_result("set_autostart", ActionResult::failure("仅支持 Windows 开机自启"));
    bool checked_while_shown = true;
    dialogs->on_shown = [&](const RecordingDialogs::Shown&) {
      checked_while_shown = autostart()->isChecked();
    };
    autostart()->click();
    QTRY_COMPARE(dialogs->shown.last().title, QStringLiteral("开机自启"));
    QCOMPARE(dialogs->shown.last().kind, DialogKind::Error);
    QVERIFY(!checked_while_shown);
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
    QVERIFY(QTest::qWaitFor([&] { return core->count("health") >= 4; }));
    core->hold("install");
    press("btn_install");
    const int during = core->count("health");
    // Several poll turns go by (each schedules the next) without a new read; one read that was
    // already on its way may still arrive at the library.
    for (int turns = 0; turns < 5; ++turns)
      QTest::qWait(20);
    QVERIFY(core->count("health") <= during + 1);
    core->release("install");
    QVERIFY(QTest::qWaitFor([&] { return core->count("health") >= during + 3; }));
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

  void user_key_line_data() {
    QTest::addColumn<QString>("key");
    QTest::addColumn<bool>("guest");
    QTest::addColumn<QString>("shown");
    QTest::newRow("none") << "" << false << "（未设置）";
    QTest::newRow("guest") << "abc" << true << "abc（本机客人）";
    QTest::newRow("placeholder") << "0000" << false << "0000";
    QTest::newRow("own key") << "K-1" << false << "K-1";
  }

  void user_key_line() {
    QFETCH(QString, key);
    QFETCH(bool, guest);
    QFETCH(QString, shown);
    open_card([&](ScriptedCore& scripted) { scripted.set_user_key(key.toStdString(), guest); });
    QTRY_COMPARE(card_label("user_key_label")->text(), shown);
    // Assistive technology reads the key itself, with the caption as what it is.
    const QString caption = QStringLiteral("当前 User Key：");
    QAccessibleInterface* value = nullptr;
    std::function<void(QAccessibleInterface*)> walk = [&](QAccessibleInterface* node) {
      if (node->text(QAccessible::Description) == caption)
        value = node;
      for (int i = 0; i < node->childCount(); ++i)
        walk(node->child(i));
    };
    walk(QAccessible::queryAccessibleInterface(parts->window.get()));
    QVERIFY(value != nullptr);
    QCOMPARE(value->text(QAccessible::Name), shown);
    QStringList labels;
    for (const auto& [label, relation] : value->relations(QAccessible::Label))
      labels << label->text(QAccessible::Name);
    QCOMPARE(labels, QStringList{caption});
  }

  void the_key_line_shows_the_key_the_bootstrap_got() {
    gui::WindowTimings timings = korvane::testing::quiet_timings();
    timings.bootstrap = 0ms;
    core->hold("bootstrap");
    open("follower", timings);
    QVERIFY(core->wait_for("bootstrap", 1));
    QCOMPARE(label(app.data(), "user_key_label")->text(), QStringLiteral("（未设置）"));
    // The first start's bootstrap provisions a guest key.
    core->set_user_key("G-42", true);
    core->release("bootstrap");
    QTRY_COMPARE(label(app.data(), "user_key_label")->text(), QStringLiteral("G-42（本机客人）"));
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
    QTRY_VERIFY_WITH_TIMEOUT(app.isNull(), 5000);
    QCOMPARE(core->count("stop"), 1);
  }
};

QTEST_MAIN(ServiceActionsTest)
#include "service_actions_test.moc"
