// Linux only: its installers are signed at the test's start by osslsigncode, a Linux program.
// The update card with the library's own check, download and installer launch: a fake cloud
// offers a release and serves the installer, and a stand-in `wine` records that it was started.
#include <QFrame>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QtTest>
#include <filesystem>
#include <memory>
#include <string>

#include "launcher/core/paths/launcher_settings.h"
#include "launcher/gui/bridge_launcher_app.h"
#include "launcher/gui/update_card.h"
#include "platform/folders.h"
#include "support/fake_cloud.h"
#include "support/launcher_env.h"
#include "support/ports.h"
#include "support/recording_dialogs.h"
#include "support/scripted_core.h"
#include "support/signed_pe.h"
#include "support/window_fixture.h"

namespace fs = std::filesystem;
using korvane::Json;
using korvane::launcher::gui::BridgeLauncherApp;
using korvane::launcher::gui::DialogKind;
using korvane::testing::FakeAnswer;
using korvane::testing::RecordingDialogs;
using korvane::testing::ScriptedCore;
using korvane::testing::WindowSeamsFor;

namespace {
constexpr const char* PUBLISHER = "Korvane Test Publisher";
}

class UpdateCardInstallTest : public korvane::testing::WindowFixture {
  Q_OBJECT

  // The installers are signed once; every case gets fresh folders, cloud and window.
  std::unique_ptr<korvane::testing::TempDir> signed_dir;
  std::unique_ptr<korvane::testing::SignedInstallers> files;
  std::string outer_path;

  std::unique_ptr<korvane::testing::LauncherEnv> env;
  std::unique_ptr<korvane::testing::FakeCloud> cloud;
  std::unique_ptr<korvane::testing::ScopedEnv> path;
  std::unique_ptr<korvane::testing::ScopedEnv> tmpdir;
  QStringList opened;
  QList<int> exits;
  fs::path marker;

  QPushButton* update_button() const {
    return app->findChild<QPushButton*>(QStringLiteral("btn_update"));
  }

  // Offers 2.0.0 to the follower launcher and serves `installer` as its download.
  void offer_and_serve(const fs::path& installer) {
    cloud->answer("/api/version/bridge",
                  FakeAnswer::json(R"({"status":"success","latest_version":"2.0.0"})"));
    FakeAnswer body = FakeAnswer::text(korvane::testing::read_file(installer));
    body.content_type = "application/octet-stream";
    cloud->answer("/api/installer/download/follower", body);
  }

  // Opens the window with the library's update calls, all but the process end and the browser.
  void open_and_update() {
    open_window("follower", korvane::testing::quiet_timings(),
                [this](korvane::launcher::gui::WindowSeams& seams) {
                  seams.calls.update = korvane::launcher::gui::default_library_calls().update;
                  seams.calls.update.exit_process = [this](int status) { exits << status; };
                  seams.calls.links.open_url = [this](std::string_view url) {
                    opened << QString::fromUtf8(url.data(), static_cast<qsizetype>(url.size()));
                    return korvane::Status::success();
                  };
                });
    app->update_card().check();
    QTRY_VERIFY_WITH_TIMEOUT(app->findChild<QWidget*>("update_card")->isVisible(), 20000);
    QVERIFY(app->findChild<QLabel*>("update_label")
                ->text()
                .startsWith(QStringLiteral("发现新版本 2.0.0")));
    dialogs->answers = {true};
    update_button()->click();
  }

 private slots:
  void initTestCase() {
    signed_dir = std::make_unique<korvane::testing::TempDir>();
    files = std::make_unique<korvane::testing::SignedInstallers>(signed_dir->path(), PUBLISHER);
    outer_path = korvane::platform::env_value("PATH").value_or("/usr/bin:/bin");
  }

  void cleanupTestCase() {
    files.reset();
    signed_dir.reset();
  }

  void init() {
    env = std::make_unique<korvane::testing::LauncherEnv>();
    cloud = std::make_unique<korvane::testing::FakeCloud>();
    const fs::path bin = env->root() / "bin";
    fs::create_directories(bin);
    marker = env->root() / "wine-ran";
    korvane::testing::write_file(bin / "wine",
                                 "#!/bin/sh\nprintf '%s' \"$1\" > '" + marker.string() + "'\n");
    fs::permissions(bin / "wine", fs::perms::owner_all);
    // The stand-in comes first; the signature checker is still found behind it.
    path = std::make_unique<korvane::testing::ScopedEnv>("PATH",
                                                         (bin.string() + ":" + outer_path).c_str());
    tmpdir = std::make_unique<korvane::testing::ScopedEnv>("TMPDIR", env->root().c_str());
    // Ports of its own, so stopping "the service" before the install touches nothing else.
    const Json config{{"port", korvane::testing::free_port()},
                      {"mt4_port", korvane::testing::free_port()},
                      {"cloud_url", cloud->url()},
                      {"installer_publisher", PUBLISHER},
                      {"installer_trusted_roots", files->trusted_roots.string()}};
    korvane::testing::write_file(env->install_dir() / "bridge_config.json", config.dump());
    make_window_fixture();
    opened.clear();
    exits.clear();
  }

  void cleanup() {
    drop_window_fixture();
    tmpdir.reset();
    path.reset();
    cloud.reset();
    env.reset();
  }

  void a_signed_installer_is_downloaded_verified_and_started() {
    offer_and_serve(files->good);
    open_and_update();
    QTRY_COMPARE_WITH_TIMEOUT(exits, QList<int>{0}, 60000);
    QCOMPARE(dialogs->shown.size(), 2);
    QCOMPARE(dialogs->shown[0].title, QStringLiteral("安装更新"));
    QCOMPARE(dialogs->shown[1].kind, DialogKind::Information);
    QVERIFY(dialogs->shown[1].text.startsWith(QStringLiteral("已启动安装程序: ")));
    QVERIFY(app->closing());
    QVERIFY(!app->isVisible());
    QVERIFY(opened.isEmpty());
    // The installer runs detached: what it was started with shows once it has written it.
    const fs::path work = env->root() / "KorvaneUpdate";
    QTRY_VERIFY_WITH_TIMEOUT(fs::exists(marker) && fs::file_size(marker) > 0, 30000);
    const fs::path started = korvane::testing::read_file(marker);
    QCOMPARE(QString::fromStdString(started.parent_path().string()),
             QString::fromStdString(work.string()));
    QCOMPARE(korvane::testing::read_file(started), korvane::testing::read_file(files->good));
    QCOMPARE(cloud->requests_to("/api/installer/download/follower").size(), size_t{1});
  }

  void a_tampered_installer_is_refused_and_the_launcher_stays() {
    offer_and_serve(files->tampered);
    open_and_update();
    QTRY_COMPARE_WITH_TIMEOUT(dialogs->shown.size(), 2, 60000);
    QCOMPARE(dialogs->shown[1].kind, DialogKind::Error);
    QCOMPARE(dialogs->shown[1].title, QStringLiteral("安装更新"));
    QVERIFY(dialogs->shown[1].text.startsWith(QStringLiteral("安装程序签名校验失败: ")));
    QTRY_COMPARE(
        opened,
        QStringList{QString::fromStdString(std::string(korvane::launcher::DEFAULT_ADMIN_URL))});
    QVERIFY(exits.isEmpty());
    QVERIFY(!app->closing());
    QVERIFY(app->isVisible());
    QVERIFY(update_button()->isEnabled());
    // The launch had returned before the error box: a stand-in started by it would have run.
    QVERIFY(!fs::exists(marker));
  }
};

QTEST_MAIN(UpdateCardInstallTest)
#include "update_card_install_test.moc"
