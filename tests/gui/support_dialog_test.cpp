// The support dialog and its QR image (whole-factor shrinking, failures), and the
// footer's web links.
#include <QDialog>
#include <QImage>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QtTest>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "common/config.h"
#include "launcher/core/paths/launcher_settings.h"
#include "launcher/core/paths/resources.h"
#include "launcher/gui/bridge_launcher_app.h"
#include "launcher/gui/support_dialog.h"
#include "launcher/gui/widgets/palette.h"
#include "launcher/gui/widgets/theme.h"
#include "support/launcher_env.h"
#include "support/recording_dialogs.h"
#include "support/scripted_core.h"
#include "support/temp_dir.h"
#include "support/widgets.h"
#include "support/window_fixture.h"

using korvane::launcher::gui::BridgeLauncherApp;
using korvane::launcher::gui::DialogKind;
using korvane::testing::button;
using korvane::testing::LauncherEnv;
using korvane::testing::RecordingDialogs;
using korvane::testing::ScriptedCore;
using korvane::testing::TempDir;
using korvane::testing::WindowSeamsFor;
namespace gui = korvane::launcher::gui;
namespace fs = std::filesystem;

namespace {

// A square image whose every pixel tells its place: red = x, green = y (both below 256 here).
QImage numbered_image(int width, int height) {
  // Red and green hold x and y modulo 256, and blue holds how many whole 256s each has. Pixel
  // (300, 520) becomes red 44, green 8, blue 1 * 16 + 2 = 18, so pixels stay distinct at the
  // 910-pixel side used below.
  QImage image(width, height, QImage::Format_ARGB32);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      image.setPixel(x, y, qRgb(x % 256, y % 256, (x / 256) * 16 + y / 256));
  return image;
}

void save_png(const fs::path& file, int side) {
  fs::create_directories(file.parent_path());
  // A failing QVERIFY returns from this helper only: the test is marked as failed, but its caller
  // runs on.
  QVERIFY(numbered_image(side, side).save(QString::fromStdString(file.string()), "PNG"));
}

}  // namespace

class SupportDialogTest : public korvane::testing::WindowFixture {
  Q_OBJECT

  std::unique_ptr<LauncherEnv> env;
  std::shared_ptr<std::vector<std::string>> opened;

  void open(const char* role = "follower") {
    open_window(role, korvane::testing::quiet_timings(), [this](gui::WindowSeams& seams) {
      seams.calls.links.open_url = [opened = opened](std::string_view url) {
        opened->emplace_back(url);
        return korvane::Status::success();
      };
    });
  }

  QList<QDialog*> support_dialogs() const {
    return app->findChildren<QDialog*>(QStringLiteral("support_dialog"));
  }

 private slots:
  void initTestCase() { gui::set_default_fonts(); }

  void init() {
    env = std::make_unique<LauncherEnv>();
    make_window_fixture();
    opened = std::make_shared<std::vector<std::string>>();
  }

  void cleanup() {
    drop_window_fixture();
    env.reset();
  }

  // The rows fit the longer side divided by 260 and rounded, with ties going to the even number:
  // 650 / 260 = 2.5 gives 2, 910 / 260 = 3.5 gives 4, while 651 / 260 is just above 2.5 and gives
  // 3. The shown sides round up: 910 / 4 = 227.5 becomes 228. In "wide", 780 sets the factor 3 for
  // both sides.
  void the_factor_is_rounded_half_to_even_data() {
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::addColumn<int>("factor");
    QTest::addColumn<QSize>("shown");
    QTest::newRow("520") << 520 << 520 << 2 << QSize(260, 260);
    QTest::newRow("250") << 250 << 250 << 1 << QSize(250, 250);
    QTest::newRow("260") << 260 << 260 << 1 << QSize(260, 260);
    QTest::newRow("300") << 300 << 300 << 1 << QSize(300, 300);
    QTest::newRow("400") << 400 << 400 << 2 << QSize(200, 200);
    QTest::newRow("650: 2.5 goes to 2") << 650 << 650 << 2 << QSize(325, 325);
    QTest::newRow("910: 3.5 goes to 4") << 910 << 910 << 4 << QSize(228, 228);
    QTest::newRow("651: odd side") << 651 << 651 << 3 << QSize(217, 217);
    QTest::newRow("wide") << 780 << 300 << 3 << QSize(260, 100);
    QTest::newRow("tall") << 200 << 530 << 2 << QSize(100, 265);
  }

  void the_factor_is_rounded_half_to_even() {
    QFETCH(int, width);
    QFETCH(int, height);
    QFETCH(int, factor);
    QFETCH(QSize, shown);
    QCOMPARE(gui::support_image_factor(width, height), factor);
    const QImage image = numbered_image(width, height);
    const QImage small = gui::subsample(image, factor);
    QCOMPARE(small.size(), shown);
    // Every factor-th pixel, from the first, in both directions.
    for (int y = 0; y < small.height(); y += 7)
      for (int x = 0; x < small.width(); x += 5)
        QCOMPARE(small.pixel(x, y), image.pixel(x * factor, y * factor));
    // The steps of 7 and 5 above can miss the far corner, where a rounded-up size could read past
    // the source. For 910 at factor 4 the last index is 227, which maps to pixel 908 and is still
    // inside.
    QCOMPARE(small.pixel(small.width() - 1, small.height() - 1),
             image.pixel((small.width() - 1) * factor, (small.height() - 1) * factor));
  }

  // Either side being zero is enough to give 1, although 900 alone would give 3 (900 / 260 is
  // about 3.5).
  void empty_sizes_keep_factor_one() {
    QCOMPARE(gui::support_image_factor(0, 900), 1);
    QCOMPARE(gui::support_image_factor(900, 0), 1);
  }

  // Folders holding the image, by number (1 resource, 2 its assets, 3 program, 4 its assets,
  // 5 package assets), and the one that wins.
  void without_an_image_a_notice_and_no_dialog() {
    open();
    button(app.data(), "btn_support")->click();
    // Retries while running the event loop, so the check also holds if the notice comes only after
    // the click has returned.
    QTRY_COMPARE(dialogs->shown.size(), 1);
    QCOMPARE(dialogs->shown[0].kind, DialogKind::Information);
    QCOMPARE(dialogs->shown[0].title, QStringLiteral("客服微信"));
    QCOMPARE(dialogs->shown[0].text, QStringLiteral("暂未配置客服二维码"));
    QVERIFY(support_dialogs().isEmpty());
  }

  void an_unreadable_image_is_reported_and_the_dialog_goes() {
    korvane::testing::write_file(
        env->resource_dir() / "assets" / korvane::launcher::SUPPORT_IMAGE_NAME, "not a png");
    open();
    button(app.data(), "btn_support")->click();
    QTRY_COMPARE(dialogs->shown.size(), 1);
    QCOMPARE(dialogs->shown[0].kind, DialogKind::Error);
    QCOMPARE(dialogs->shown[0].text, QStringLiteral("二维码图片无法加载"));
    QVERIFY(support_dialogs().isEmpty());
  }

  void the_image_is_shown_shrunk_and_each_press_opens_a_dialog() {
    save_png(env->package_dir() / "assets" / korvane::launcher::SUPPORT_IMAGE_NAME, 520);
    open();
    button(app.data(), "btn_support")->click();
    button(app.data(), "btn_support")->click();
    QTRY_COMPARE(support_dialogs().size(), 2);
    QVERIFY(dialogs->shown.isEmpty());
    const auto shown = support_dialogs();
    QDialog* dialog = shown[0];
    QCOMPARE(dialog->windowTitle(), QStringLiteral("客服微信"));
    QCOMPARE(dialog->windowModality(), Qt::NonModal);
    QCOMPARE(dialog->minimumSize(), dialog->maximumSize());
    const auto* image = dialog->findChild<QLabel*>(QStringLiteral("support_image"));
    QCOMPARE(image->pixmap().size(), QSize(260, 260));
    QPointer<QDialog> first(dialog);
    auto buttons = dialog->findChildren<QPushButton*>();
    QCOMPARE(buttons.size(), 1);
    QCOMPARE(buttons[0]->text(), QStringLiteral("关闭"));
    buttons[0]->click();
    QTRY_VERIFY(first.isNull());
    QCOMPARE(support_dialogs().size(), 1);
  }

  void the_links_open_their_addresses_data() {
    QTest::addColumn<QString>("role");
    QTest::addColumn<bool>("configured");
    QTest::newRow("follower") << "follower" << false;
    QTest::newRow("manager") << "manager" << false;
    QTest::newRow("manager, configured") << "manager" << true;
  }

  void the_links_open_their_addresses() {
    QFETCH(QString, role);
    QFETCH(bool, configured);
    // The configured cloud is not the admin console.
    korvane::Json config{{"cloud_url", "https://elsewhere.example/"}};
    // Without these two keys the built-in addresses are expected, even though cloud_url is set: it
    // must not be taken for the admin address.
    if (configured) {
      config["admin_url"] = "https://admin.example/";
      config["ea_gen_url"] = "https://gen.example/ea";
    }
    // Saved before the window opens, so the window and its buttons can only meet the finished
    // configuration.
    QVERIFY(korvane::common::save_bridge_config(config).ok());
    open(role.toStdString().c_str());
    const std::string admin =
        configured ? "https://admin.example/" : std::string(korvane::launcher::DEFAULT_ADMIN_URL);
    const std::string ea_gen =
        configured ? "https://gen.example/ea" : std::string(korvane::launcher::DEFAULT_EA_GEN_URL);
    button(app.data(), "btn_ea_gen")->click();
    // Compares the whole list, so a press that opened a second address would fail as well.
    QTRY_COMPARE(*opened, std::vector<std::string>{ea_gen});
    // Uses findChild directly because the button is expected to be missing for a follower, and the
    // button() helper would log a warning for that.
    auto* admin_button = app->findChild<QPushButton*>(QStringLiteral("btn_admin"));
    if (role == "manager") {
      QVERIFY(admin_button != nullptr);
      admin_button->click();
      // The list keeps the order of the presses, so the first address is still at the front.
      QTRY_COMPARE(*opened, (std::vector<std::string>{ea_gen, admin}));
    } else {
      QVERIFY(admin_button == nullptr);
    }
    QVERIFY(dialogs->shown.isEmpty());
  }
};

QTEST_MAIN(SupportDialogTest)
#include "support_dialog_test.moc"
