// The settings dialog over a real configuration in a temporary folder and a fake cloud: every
// save path with the file and the Common Files mirror read back from disk.
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QtTest>
#include <filesystem>
#include <memory>

#include "common/config.h"
#include "launcher/gui/bridge_launcher_app.h"
#include "launcher/gui/settings_dialog.h"
#include "launcher/gui/theme.h"
#include "support/fake_cloud.h"
#include "support/launcher_env.h"
#include "support/recording_dialogs.h"
#include "support/scripted_core.h"

using korvane::Json;
using korvane::launcher::gui::BridgeLauncherApp;
using korvane::launcher::gui::DialogKind;
using korvane::launcher::gui::SettingsDialog;
using korvane::testing::FakeAnswer;
using korvane::testing::FakeCloud;
using korvane::testing::LauncherEnv;
using korvane::testing::RecordingDialogs;
using korvane::testing::ScriptedCore;
using korvane::testing::WindowSeamsFor;
namespace gui = korvane::launcher::gui;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

Q_DECLARE_METATYPE(DialogKind)

namespace {

constexpr const char* PROVISION = "/api/auth/guest-provision";
const QString TITLE = QStringLiteral("设置 User Key");

FakeAnswer guest_key(const std::string& key, std::chrono::milliseconds delay = 0ms) {
  FakeAnswer answer =
      FakeAnswer::json(R"({"status":"success","data":{"user_key":")" + key + "\"}}");
  answer.delay = delay;
  return answer;
}

}  // namespace

class SettingsDialogTest : public QObject {
  Q_OBJECT

  // The cloud first, so that it outlives the window's requests.
  std::unique_ptr<FakeCloud> cloud;
  std::unique_ptr<LauncherEnv> env;
  std::unique_ptr<ScriptedCore> core;
  std::shared_ptr<RecordingDialogs> dialogs;
  QPointer<BridgeLauncherApp> app;

  void open() {
    auto seams = WindowSeamsFor::make(*core, dialogs);
    // The key line reads the real configuration.
    const auto real = gui::default_core_calls();
    seams.calls.bridge_user_key = real.bridge_user_key;
    seams.calls.is_guest = real.is_guest;
    app = new BridgeLauncherApp("follower", std::move(seams));
    app->show();
  }

  void configure(Json update) {
    update["cloud_url"] = cloud->url();
    QVERIFY(korvane::common::save_bridge_config(update).ok());
  }

  Json stored() const {
    auto config = korvane::common::load_bridge_config();
    return config ? *config : Json();
  }

  // The mirror's text, or "(none)" when there is no mirror file.
  QString mirror() const {
    const fs::path file = env->mirror_file();
    if (!fs::exists(file))
      return QStringLiteral("(none)");
    return QString::fromStdString(korvane::testing::read_file(file));
  }

  SettingsDialog* dialog() const {
    return static_cast<SettingsDialog*>(
        app->findChild<QDialog*>(QStringLiteral("settings_dialog")));
  }

 private slots:
  void initTestCase() { gui::set_default_fonts(); }

  void init() {
    cloud = std::make_unique<FakeCloud>();
    env = std::make_unique<LauncherEnv>();
    core = std::make_unique<ScriptedCore>();
    dialogs = std::make_shared<RecordingDialogs>();
  }

  void cleanup() {
    delete app.data();
    core.reset();
    env.reset();
    cloud.reset();
  }

  void save_paths_data() {
    QTest::addColumn<QString>("old_key");
    QTest::addColumn<bool>("old_guest");
    QTest::addColumn<QString>("entry");
    QTest::addColumn<bool>("cloud_gives_key");
    QTest::addColumn<QString>("key");
    QTest::addColumn<bool>("guest");
    QTest::addColumn<QString>("mirror");
    QTest::addColumn<DialogKind>("kind");
    QTest::addColumn<QString>("message");
    QTest::addColumn<bool>("stays_open");
    QTest::addColumn<QString>("key_line");
    QTest::newRow("blank: a guest key")
        << "" << false << "   " << true << "G-777" << true << "G-777\r\n"
        << DialogKind::Information << "已自动申领本机客人 Key：G-777" << false
        << "G-777（本机客人）";
    QTest::newRow("blank, provisioning fails")
        << "OLD-KEY" << false << "" << false << "" << false << "(none)" << DialogKind::Error
        << "配额已满" << true << "OLD-KEY";
    QTest::newRow("a real key replaces a guest key")
        << "G-1" << true << "  REAL-KEY-9 " << false << "REAL-KEY-9" << false << "REAL-KEY-9\r\n"
        << DialogKind::Information << "已保存，正在重新检查更新…" << false << "REAL-KEY-9";
    QTest::newRow("0000 is a key")
        << "" << false << "0000" << false << "0000" << false << "0000\r\n"
        << DialogKind::Information << "已保存，正在重新检查更新…" << false << "0000";
  }

  void save_paths() {
    QFETCH(QString, old_key);
    QFETCH(bool, old_guest);
    QFETCH(QString, entry);
    QFETCH(bool, cloud_gives_key);
    QFETCH(QString, key);
    QFETCH(bool, guest);
    QFETCH(QString, mirror);
    QFETCH(DialogKind, kind);
    QFETCH(QString, message);
    QFETCH(bool, stays_open);
    QFETCH(QString, key_line);
    configure({{"user_key", old_key.toStdString()},
               {"is_guest", old_guest},
               {"install_id", "install-0001"}});
    cloud->answer(PROVISION, cloud_gives_key
                                 ? guest_key("G-777")
                                 : FakeAnswer::json(R"({"status":"fail","message":"配额已满"})"));
    open();
    const QString line_before = app->user_key_var.get();

    app->btn_settings->click();
    QPointer<SettingsDialog> shown = dialog();
    QVERIFY(shown);
    QCOMPARE(shown->entry->text(), old_key);
    shown->entry->setText(entry);
    shown->btn_save->click();
    QTRY_COMPARE(dialogs->shown.size(), 1);
    QCOMPARE(dialogs->shown[0].kind, kind);
    QCOMPARE(dialogs->shown[0].title, TITLE);
    QVERIFY2(dialogs->shown[0].text.contains(message), qPrintable(dialogs->shown[0].text));

    const Json config = stored();
    QCOMPARE(QString::fromStdString(config.value("user_key", "")), key);
    QCOMPARE(config.value("is_guest", true), guest);
    QCOMPARE(this->mirror(), mirror);
    QCOMPARE(cloud->requests_to(PROVISION).size(), size_t(entry.trimmed().isEmpty() ? 1 : 0));
    if (stays_open) {
      QVERIFY(shown && shown->isVisible());
      QVERIFY(shown->btn_save->isEnabled());
      QCOMPARE(app->user_key_var.get(), line_before);
    } else {
      QTRY_VERIFY(shown.isNull());
      QCOMPARE(app->user_key_var.get(), key_line);
    }
    QCOMPARE(app->user_key_var.get(), key_line);
  }

  void the_dialog_shows_the_key_and_shows_that_it_works() {
    configure({{"user_key", "MY-KEY"}, {"install_id", "install-0001"}});
    cloud->answer(PROVISION, guest_key("G-5", 400ms));
    open();
    app->_show_settings();
    SettingsDialog* shown = dialog();
    QVERIFY(shown != nullptr);
    QCOMPARE(shown->windowTitle(), TITLE);
    QCOMPARE(shown->parentWidget(), app.data());
    QCOMPARE(shown->windowModality(), Qt::ApplicationModal);
    QCOMPARE(shown->minimumSize(), shown->maximumSize());
    QCOMPARE(shown->entry->text(), QStringLiteral("MY-KEY"));
    QCOMPARE(shown->focusWidget(), shown->entry);
    const auto* explanation = shown->findChild<QLabel*>(QStringLiteral("settings_explanation"));
    QCOMPARE(explanation->text().split('\n').size(), 3);
    QCOMPARE(shown->btn_save->text(), QStringLiteral("保存"));
    QCOMPARE(shown->btn_cancel->text(), QStringLiteral("取消"));

    QPointer<SettingsDialog> alive(shown);
    shown->entry->clear();
    shown->btn_save->click();
    // While the cloud is asked: still modal, no input, a wait cursor, and it cannot be closed.
    QVERIFY(shown->working());
    QVERIFY(!shown->btn_save->isEnabled());
    QVERIFY(!shown->btn_cancel->isEnabled());
    QVERIFY(!shown->entry->isEnabled());
    QVERIFY(shown->work_line->isVisible());
    QCOMPARE(shown->cursor().shape(), Qt::WaitCursor);
    shown->btn_save->click();
    shown->reject();
    shown->close();
    QVERIFY(shown->isVisible());
    QTRY_VERIFY(alive.isNull());
    QCOMPARE(cloud->requests_to(PROVISION).size(), size_t(1));
    QCOMPARE(app->user_key_var.get(), QStringLiteral("G-5（本机客人）"));
  }

  void cancel_saves_nothing() {
    configure({{"user_key", "MY-KEY"}});
    open();
    app->_show_settings();
    QPointer<SettingsDialog> shown = dialog();
    shown->entry->setText("OTHER");
    shown->btn_cancel->click();
    QTRY_VERIFY(shown.isNull());
    QCOMPARE(stored().value("user_key", ""), "MY-KEY");
    QVERIFY(dialogs->shown.isEmpty());
  }

  void a_failed_write_keeps_the_dialog_open() {
    configure({{"user_key", "MY-KEY"}});
    open();
    app->_show_settings();
    QPointer<SettingsDialog> shown = dialog();
    // The file's place is taken by a folder: the save cannot replace it.
    const fs::path file = env->install_dir() / "bridge_config.json";
    fs::remove(file);
    fs::create_directories(file / "x");
    shown->entry->setText("NEW-KEY");
    shown->btn_save->click();
    QCOMPARE(dialogs->shown.size(), 1);
    QCOMPARE(dialogs->shown[0].kind, DialogKind::Error);
    QCOMPARE(dialogs->shown[0].title, TITLE);
    QVERIFY(dialogs->shown[0].text.startsWith(QStringLiteral("保存失败：")));
    QVERIFY(dialogs->shown[0].text.size() > 5);
    QVERIFY(shown && shown->isVisible());
    QCOMPARE(app->user_key_var.get(), QStringLiteral("MY-KEY"));
  }

  void an_unreadable_configuration_opens_no_dialog() {
    open();
    // The install folder's parent is a file: the configuration folder cannot be made.
    const fs::path parent = env->install_dir().parent_path();
    fs::remove_all(parent);
    korvane::testing::write_file(parent, "not a folder");
    app->_show_settings();
    QCOMPARE(dialogs->shown.size(), 1);
    QCOMPARE(dialogs->shown[0].kind, DialogKind::Error);
    QVERIFY(dialogs->shown[0].text.startsWith(QStringLiteral("读取配置失败：")));
    QVERIFY(dialog() == nullptr);
  }
};

QTEST_MAIN(SettingsDialogTest)
#include "settings_dialog_test.moc"
