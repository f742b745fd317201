// Where the application icon is found, and the header image made from it.
#include <QIcon>
#include <QLabel>
#include <QtTest>
#include <filesystem>

#include "launcher/gui/bridge_launcher_app.h"
#include "launcher/gui/icons.h"
#include "launcher/gui/widgets/theme.h"
#include "support/ico_fixture.h"
#include "support/recording_dialogs.h"
#include "support/scripted_core.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;
namespace gui = korvane::launcher::gui;
using korvane::testing::filled;
using korvane::testing::write_ico;

namespace {

struct Folders {
  korvane::testing::TempDir dir;
  gui::IconFolders folders{dir / "resources", dir / "bin", dir / "resources" / "bridge"};
  Folders() {
    fs::create_directories(folders.resource_dir / "mql" / "installer" / "icons");
    fs::create_directories(folders.program_dir);
    fs::create_directories(folders.package_dir);
  }
  fs::path place(const QString& rel) const {
    const fs::path path = dir.path() / rel.toStdString();
    if (rel.endsWith('/'))
      fs::create_directories(path);
    else
      write_ico(path, {filled(16, Qt::red)});
    return path;
  }
};

bool near(const QColor& a, const QColor& b) {
  return std::abs(a.red() - b.red()) <= 2 && std::abs(a.green() - b.green()) <= 2 &&
         std::abs(a.blue() - b.blue()) <= 2;
}

}  // namespace

class IconsTest : public QObject {
  Q_OBJECT

 private slots:
  void search_order_data() {
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<QString>("expected");
    QTest::newRow("none") << QStringList{} << "";
    QTest::newRow("resource folder before program folder")
        << QStringList{"resources/icon.ico", "bin/korvane.ico"} << "resources/icon.ico";
    QTest::newRow("korvane.ico before icon.ico")
        << QStringList{"resources/icon.ico", "resources/korvane.ico"} << "resources/korvane.ico";
    QTest::newRow("program folder before the icons folder")
        << QStringList{"resources/mql/installer/icons/korvane.ico", "bin/icon.ico"}
        << "bin/icon.ico";
    QTest::newRow("icons folder before the package folder")
        << QStringList{"resources/bridge/korvane.ico", "resources/mql/installer/icons/icon.ico"}
        << "resources/mql/installer/icons/icon.ico";
    QTest::newRow("package folder last")
        << QStringList{"resources/bridge/icon.ico"} << "resources/bridge/icon.ico";
    QTest::newRow("a folder is no icon")
        << QStringList{"resources/korvane.ico/", "bin/icon.ico"} << "bin/icon.ico";
  }

  void search_order() {
    QFETCH(QStringList, files);
    QFETCH(QString, expected);
    Folders f;
    for (const QString& file : files)
      f.place(file);
    const auto found = gui::resolve_desktop_icon(f.folders);
    if (expected.isEmpty()) {
      QVERIFY(!found);
    } else {
      QVERIFY(found);
      QCOMPARE(QString::fromStdString(found->lexically_relative(f.dir.path()).generic_string()),
               expected);
    }
  }

  void header_image_data() {
    QTest::addColumn<QList<QImage>>("images");
    QTest::addColumn<QColor>("centre");
    QTest::newRow("the widest") << QList<QImage>{filled(16, Qt::red), filled(48, Qt::blue),
                                                 filled(32, Qt::green)}
                                << QColor(Qt::blue);
    QTest::newRow("the last of equally wide")
        << QList<QImage>{filled(48, Qt::red), filled(48, Qt::green), filled(16, Qt::blue)}
        << QColor(Qt::green);
    QTest::newRow("enlarged") << QList<QImage>{filled(16, Qt::red)} << QColor(Qt::red);
    QTest::newRow("transparent shows the background")
        << QList<QImage>{filled(64, Qt::transparent)} << QColor("#F4F7F8");
    QTest::newRow("half transparent over the background")
        << QList<QImage>{filled(64, QColor(0, 0, 0, 128))}
        << QColor(0xF4 * 127 / 255, 0xF7 * 127 / 255, 0xF8 * 127 / 255);
  }

  void header_image() {
    QFETCH(QList<QImage>, images);
    QFETCH(QColor, centre);
    korvane::testing::TempDir dir;
    write_ico(dir / "korvane.ico", images);
    const QImage header = gui::load_header_image(dir / "korvane.ico");
    QCOMPARE(header.size(), QSize(40, 40));
    QVERIFY(!header.hasAlphaChannel());
    for (const QPoint at : {QPoint(20, 20), QPoint(0, 0), QPoint(39, 39)})
      QVERIFY2(near(header.pixelColor(at), centre),
               qPrintable(header.pixelColor(at).name() + " at " + QString::number(at.x())));
  }

  void a_damaged_icon_gives_no_image() {
    korvane::testing::TempDir dir;
    korvane::testing::write_file(dir / "korvane.ico", std::string("\0\0\1\0\5\0garbage", 14));
    QVERIFY(gui::load_header_image(dir / "korvane.ico").isNull());
    QVERIFY(gui::load_header_image(dir / "missing.ico").isNull());
  }

  void shipped_icon_makes_the_header() {
    const fs::path shipped =
        fs::path(KORVANE_SOURCE_DIR) / "resources/mql/installer/icons/korvane.ico";
    if (!fs::exists(shipped))
      QSKIP("no shipped icon in this tree");
    QVERIFY(!gui::load_header_image(shipped).isNull());
  }

  void window_with_and_without_icon() {
    gui::set_default_fonts();
    korvane::testing::ScriptedCore core;
    Folders with_icon;
    with_icon.place("bin/korvane.ico");
    for (const bool has_icon : {true, false}) {
      auto seams = korvane::testing::WindowSeamsFor::make(
          core, std::make_shared<korvane::testing::RecordingDialogs>());
      if (has_icon)
        seams.icon_folders = with_icon.folders;
      auto app = std::make_unique<gui::BridgeLauncherApp>("follower", std::move(seams));
      app->show();
      QVERIFY(QTest::qWaitForWindowExposed(app.get()));
      // The icon is read off the window thread and arrives a moment later.
      QTRY_COMPARE(app->windowIcon().isNull(), !has_icon);
      auto* header = app->findChild<QLabel*>(QStringLiteral("header_image"));
      QTRY_COMPARE(header->isVisible(), has_icon);
      QCOMPARE(header->pixmap().isNull(), !has_icon);
      auto* title = app->findChild<QLabel*>(QStringLiteral("title_label"));
      QTRY_COMPARE(title->mapTo(app.get(), QPoint(0, 0)).x(), has_icon ? 16 + 40 + 12 : 16);
      if (has_icon)
        QCOMPARE(header->size(), QSize(40, 40));
      QApplication::setWindowIcon(QIcon());
    }
  }
};

QTEST_MAIN(IconsTest)
#include "icons_test.moc"
