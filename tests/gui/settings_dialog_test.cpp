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
#include "launcher/gui/widgets/theme.h"
#include "support/fake_cloud.h"
#include "support/launcher_env.h"
#include "support/recording_dialogs.h"
#include "support/scripted_core.h"
#include "support/widgets.h"
#include "support/window_fixture.h"

using korvane::Json;
using korvane::launcher::gui::BridgeLauncherApp;
using korvane::launcher::gui::DialogKind;
using korvane::launcher::gui::SettingsDialog;
using korvane::testing::button;
using korvane::testing::child;
using korvane::testing::FakeAnswer;
using korvane::testing::FakeCloud;
using korvane::testing::label;
using korvane::testing::LauncherEnv;
using korvane::testing::RecordingDialogs;
using korvane::testing::ScriptedCore;
using korvane::testing::WindowSeamsFor;
namespace gui = korvane::launcher::gui;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Lets a DialogKind travel inside a QVariant, which the data table's column and its QFETCH need.
// The macro has to stand at global scope, outside the unnamed namespace.
Q_DECLARE_METATYPE(DialogKind)

namespace {

constexpr const char* PROVISION = "/api/auth/guest-provision";
const QString TITLE = QStringLiteral("设置 User Key");

// The provisioning reply that hands out `key`. The key is pasted into the JSON unescaped, so it
// must hold no quotes or backslashes. A delay holds the reply back, so that a test can look at the
// dialog while it waits.
FakeAnswer guest_key(const std::string& key, std::chrono::milliseconds delay = 0ms) {
  FakeAnswer answer =
      FakeAnswer::json(R"({"status":"success","data":{"user_key":")" + key + "\"}}");
  answer.delay = delay;
  return answer;
}

}  // namespace

class SettingsDialogTest : public korvane::testing::WindowFixture {
  Q_OBJECT

  std::unique_ptr<FakeCloud> cloud;
  std::unique_ptr<LauncherEnv> env;

  void open() {
    open_window("follower", korvane::testing::quiet_timings(), [](gui::WindowSeams& seams) {
      // The key line reads the real configuration.
      const auto real = gui::default_library_calls();
      seams.calls.service.bridge_user_key = real.service.bridge_user_key;
      seams.calls.service.is_guest = real.service.is_guest;
    });
    // The key line's first read is in.
    (void)QTest::qWaitFor([&] { return key_line() != QStringLiteral("（未设置）"); }, 500);
  }

  QString key_line() const { return label(app.data(), "user_key_label")->text(); }
  static QLineEdit* entry(QWidget* shown) { return child<QLineEdit>(shown, "settings_entry"); }
  static QPushButton* save(QWidget* shown) { return button(shown, "settings_save"); }
  static QPushButton* cancel(QWidget* shown) { return button(shown, "settings_cancel"); }

  // Presses "设置 User Key" and waits for the dialog.
  SettingsDialog* show_settings() {
    button(app.data(), "btn_settings")->click();
    if (!korvane::testing::wait_for([&] { return dialog() != nullptr; }))
      qWarning("no settings dialog");
    return dialog();
  }

  // Adds the fake cloud's address to each configuration, so that provisioning requests reach it.
  void configure(Json update) {
    update["cloud_url"] = cloud->url();
    QVERIFY(korvane::common::save_bridge_config(update).ok());
  }

  // Loads anew on every call, so the checks see what was saved and not what the dialog holds. A
  // failed load gives an empty Json.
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

  // The search asks for any QDialog, so the cast rests on the object name alone. Needs an open
  // window.
  SettingsDialog* dialog() const {
    return static_cast<SettingsDialog*>(
        app->findChild<QDialog*>(QStringLiteral("settings_dialog")));
  }

 private slots:
  void initTestCase() { gui::set_default_fonts(); }

  void init() {
    cloud = std::make_unique<FakeCloud>();
    env = std::make_unique<LauncherEnv>();
    make_window_fixture();
  }

  void cleanup() {
    // The window goes before the cloud, which outlives its requests.
    drop_window_fixture();
    env.reset();
    cloud.reset();
  }

  // The first four columns set the scene; the others are what the file, the mirror, the message
  // box and the window must show afterwards.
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
    // Three spaces trim to nothing, so this counts as blank and the key comes from the cloud.
    QTest::newRow("blank: a guest key")
        << "" << false << "   " << true << "G-777" << true << "G-777\r\n"
        << DialogKind::Information << "已自动申领本机客人 Key：G-777" << false
        << "G-777（本机客人）";
    // The stored key is expected to be empty although no new one came, while the window's key line
    // still shows OLD-KEY.
    QTest::newRow("blank, provisioning fails")
        << "OLD-KEY" << false << "" << false << "" << false << "(none)" << DialogKind::Error
        << "配额已满" << true << "OLD-KEY";
    // The spaces around the key are cut off and the guest flag is cleared.
    QTest::newRow("a real key replaces a guest key")
        << "G-1" << true << "  REAL-KEY-9 " << false << "REAL-KEY-9" << false << "REAL-KEY-9\r\n"
        << DialogKind::Information << "已保存，正在重新检查更新…" << false << "REAL-KEY-9";
    QTest::newRow("0000 is a key")
        << "" << false << "0000" << false << "0000" << false << "0000\r\n"
        << DialogKind::Information << "已保存，正在重新检查更新…" << false << "0000";
  }

  // The fetched locals `entry`, `mirror` and `key_line` hide the helpers of the same names. That
  // is why the helpers are called through `this->` and the key line is read through label().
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
    // Set for every row, though only a blank entry asks for it; the request count below proves
    // that.
    cloud->answer(PROVISION, cloud_gives_key
                                 ? guest_key("G-777")
                                 : FakeAnswer::json(R"({"status":"fail","message":"配额已满"})"));
    open();
    const QString line_before = label(app.data(), "user_key_label")->text();

    QPointer<SettingsDialog> shown = show_settings();
    QVERIFY(shown);
    QCOMPARE(this->entry(shown)->text(), old_key);
    this->entry(shown)->setText(entry);
    save(shown)->click();
    // The save ends later than the click, and the recorded box is the sign that it has.
    QTRY_COMPARE(dialogs->shown.size(), 1);
    QCOMPARE(dialogs->shown[0].kind, kind);
    QCOMPARE(dialogs->shown[0].title, TITLE);
    QVERIFY2(dialogs->shown[0].text.contains(message), qPrintable(dialogs->shown[0].text));

    const Json config = stored();
    QCOMPARE(QString::fromStdString(config.value("user_key", "")), key);
    // The default is true, so a missing flag fails the rows that expect false.
    QCOMPARE(config.value("is_guest", true), guest);
    QCOMPARE(this->mirror(), mirror);
    // "   " trims to empty and gives one request; "0000" does not and gives none.
    QCOMPARE(cloud->requests_to(PROVISION).size(), size_t(entry.trimmed().isEmpty() ? 1 : 0));
    if (stays_open) {
      QVERIFY(shown && shown->isVisible());
      // Save works again after the failure, so the user can retry.
      QVERIFY(save(shown)->isEnabled());
      QCOMPARE(label(app.data(), "user_key_label")->text(), line_before);
    } else {
      // Null means the dialog was destroyed, not merely hidden.
      QTRY_VERIFY(shown.isNull());
      QTRY_COMPARE(label(app.data(), "user_key_label")->text(), key_line);
    }
    QCOMPARE(label(app.data(), "user_key_label")->text(), key_line);
  }

  void the_dialog_shows_the_key_and_shows_that_it_works() {
    configure({{"user_key", "MY-KEY"}, {"install_id", "install-0001"}});
    // The 400 ms keep the request under way while the checks after the click run.
    cloud->answer(PROVISION, guest_key("G-5", 400ms));
    open();
    SettingsDialog* shown = show_settings();
    QVERIFY(shown != nullptr);
    QCOMPARE(shown->windowTitle(), TITLE);
    QCOMPARE(shown->parentWidget(), app.data());
    QCOMPARE(shown->windowModality(), Qt::ApplicationModal);
    // Equal limits mean a fixed size.
    QCOMPARE(shown->minimumSize(), shown->maximumSize());
    QCOMPARE(entry(shown)->text(), QStringLiteral("MY-KEY"));
    QCOMPARE(shown->focusWidget(), entry(shown));
    const auto* explanation = shown->findChild<QLabel*>(QStringLiteral("settings_explanation"));
    QCOMPARE(explanation->text().split('\n').size(), 3);
    QCOMPARE(save(shown)->text(), QStringLiteral("保存"));
    QCOMPARE(cancel(shown)->text(), QStringLiteral("取消"));

    // `shown` stays a plain pointer for the checks; this one tells when the dialog is gone.
    QPointer<SettingsDialog> alive(shown);
    entry(shown)->clear();
    save(shown)->click();
    // While the cloud is asked: still modal, no input, a wait cursor, and it cannot be closed.
    QVERIFY(shown->working());
    QVERIFY(!save(shown)->isEnabled());
    QVERIFY(!cancel(shown)->isEnabled());
    QVERIFY(!entry(shown)->isEnabled());
    QVERIFY(label(shown, "settings_work_line")->isVisible());
    QCOMPARE(shown->cursor().shape(), Qt::WaitCursor);
    // Another click, a reject and a close must all be ignored while the work runs. The single
    // request counted below shows that the second click started nothing.
    save(shown)->click();
    shown->reject();
    shown->close();
    QVERIFY(shown->isVisible());
    QTRY_VERIFY(alive.isNull());
    QCOMPARE(cloud->requests_to(PROVISION).size(), size_t(1));
    QTRY_COMPARE(key_line(), QStringLiteral("G-5（本机客人）"));
  }

  void cancel_saves_nothing() {
    configure({{"user_key", "MY-KEY"}});
    open();
    QPointer<SettingsDialog> shown = show_settings();
    entry(shown)->setText("OTHER");
    cancel(shown)->click();
    QTRY_VERIFY(shown.isNull());
    QCOMPARE(stored().value("user_key", ""), "MY-KEY");
    QVERIFY(dialogs->shown.isEmpty());
  }

  void a_failed_write_keeps_the_dialog_open() {
    configure({{"user_key", "MY-KEY"}});
    open();
    QPointer<SettingsDialog> shown = show_settings();
    // The file's place is taken by a folder: the save cannot replace it.
    const fs::path file = env->install_dir() / "bridge_config.json";
    // Done only after the dialog is open, since opening it reads this file.
    fs::remove(file);
    // The folder is not empty, so even a plain remove could not clear the way for the new file.
    fs::create_directories(file / "x");
    entry(shown)->setText("NEW-KEY");
    save(shown)->click();
    QTRY_COMPARE(dialogs->shown.size(), 1);
    QCOMPARE(dialogs->shown[0].kind, DialogKind::Error);
    QCOMPARE(dialogs->shown[0].title, TITLE);
    QVERIFY(dialogs->shown[0].text.startsWith(QStringLiteral("保存失败：")));
    // The prefix is 5 characters long, so a longer text means that a reason follows it.
    QVERIFY(dialogs->shown[0].text.size() > 5);
    QVERIFY(shown && shown->isVisible());
    QCOMPARE(key_line(), QStringLiteral("MY-KEY"));
  }

  void an_unreadable_configuration_opens_no_dialog() {
    open();
    // The install folder's parent is a file: the configuration folder cannot be made.
    const fs::path parent = env->install_dir().parent_path();
    fs::remove_all(parent);
    korvane::testing::write_file(parent, "not a folder");
    // Clicked directly, since show_settings() would wait for a dialog that must not come.
    button(app.data(), "btn_settings")->click();
    QTRY_COMPARE(dialogs->shown.size(), 1);
    QCOMPARE(dialogs->shown[0].kind, DialogKind::Error);
    QVERIFY(dialogs->shown[0].text.startsWith(QStringLiteral("读取配置失败：")));
    QVERIFY(dialog() == nullptr);
  }
};

// The class is defined in a .cpp file, so its generated moc code has to be included below.
QTEST_MAIN(SettingsDialogTest)
#include "settings_dialog_test.moc"
