// The window against the real KorvaneBridge, installed into a temporary install folder and
// listening on free ports.
#include <httplib.h>

#include <QLabel>
#include <QPointer>
#include <QtTest>

#include "common/config.h"
#include "launcher/gui/bridge_launcher_app.h"
#include "launcher/gui/status_card.h"
#include "launcher/gui/widgets/theme.h"
#include "support/launcher_env.h"
#include "support/ports.h"
#include "support/recording_dialogs.h"
#include "support/scripted_core.h"

namespace gui = korvane::launcher::gui;
using namespace std::chrono_literals;

class RealBridgeTest : public QObject {
  Q_OBJECT

 private slots:
  void bootstrap_status_and_close() {
    gui::set_default_fonts();
    korvane::testing::LauncherEnv env;
    env.put_in_dist(KORVANE_BRIDGE_EXE);
    const int port = korvane::testing::free_port();
    const int mt4_port = korvane::testing::free_port();
    // A key is set, so the bootstrap asks no cloud for one.
    QVERIFY(korvane::common::save_bridge_config(
        {{"port", port}, {"mt4_port", mt4_port}, {"user_key", "REAL-KEY"}}));

    korvane::launcher::StopOptions stop;
    stop.only_under = env.root();  // services of other tests stay
    gui::WindowSeams seams;
    seams.calls = gui::library_calls_for({"127.0.0.1", port, mt4_port}, stop);
    auto dialogs = std::make_shared<korvane::testing::RecordingDialogs>();
    seams.dialogs = dialogs;
    seams.icon_folders = korvane::launcher::ResourceFolders{};
    seams.timings = korvane::testing::quiet_timings();
    seams.timings.bootstrap = 0ms;
    QPointer<gui::BridgeLauncherApp> app = new gui::BridgeLauncherApp("follower", seams);
    app->show();

    const QString running =
        QStringLiteral("版本 1.2.20 | 端口 %1 | 会话 0（喊单0 跟单0） | MT4:80✓").arg(port);
    QTRY_COMPARE_WITH_TIMEOUT(app->findChild<QLabel*>("detail_label")->text(), running, 15000);
    QCOMPARE(app->findChild<QLabel*>("status_label")->text(), QStringLiteral("● 服务运行中"));
    QVERIFY(dialogs->shown.isEmpty());
    QTRY_COMPARE(app->findChild<QLabel*>("user_key_label")->text(), QStringLiteral("REAL-KEY"));

    // A master registers; the next refresh counts it.
    httplib::Client client("127.0.0.1", port);
    auto registered = client.Post(
        "/v1/register", R"({"mode":"master","userKey":"K","account":"9"})", "application/json");
    QVERIFY(registered && registered->status == 200);
    app->status_card().refresh();
    QTRY_COMPARE(
        app->findChild<QLabel*>("detail_label")->text(),
        QStringLiteral("版本 1.2.20 | 端口 %1 | 会话 1（喊单1 跟单0） | MT4:80✓").arg(port));

    // Closing stops the service and takes the window.
    app->close();
    QTRY_VERIFY_WITH_TIMEOUT(app.isNull(), 10000);
    QVERIFY(!korvane::launcher::check_health(1.0, {"127.0.0.1", port, mt4_port}).healthy);
  }
};

QTEST_MAIN(RealBridgeTest)
#include "real_bridge_test.moc"
