// The header image made from the application icon, and the window with and without one.
#include <QIcon>
#include <QLabel>
#include <QtTest>
#include <filesystem>

#include "launcher/core/paths/resources.h"
#include "launcher/gui/bridge_launcher_app.h"
#include "launcher/gui/icons.h"
#include "launcher/gui/widgets/theme.h"
#include "support/ico_fixture.h"
#include "support/recording_dialogs.h"
#include "support/scripted_core.h"
#include "support/temp_dir.h"
#include "support/window_fixture.h"

namespace fs = std::filesystem;
namespace gui = korvane::launcher::gui;
using korvane::testing::filled;
using korvane::testing::write_ico;

namespace {

struct Folders {
  korvane::testing::TempDir dir;
  korvane::launcher::ResourceFolders folders{dir / "resources", dir / "bin",
                                             dir / "resources" / "bridge"};
  Folders() {
    // All the searched folders exist from the start, so the "none" row tests folders that hold no
    // icon, not folders that are absent.
    fs::create_directories(folders.resource_dir / "mql" / "installer" / "icons");
    fs::create_directories(folders.program_dir);
    fs::create_directories(folders.package_dir);
  }
  // A trailing slash asks for a folder instead of a file: "resources/korvane.ico/" makes a
  // directory with an icon's name. Anything else becomes an icon file with one red 16 px frame.
  fs::path place(const QString& rel) const {
    const fs::path path = dir.path() / rel.toStdString();
    if (rel.endsWith('/'))
      fs::create_directories(path);
    else
      write_ico(path, {filled(16, Qt::red)});
    return path;
  }
};

// Each channel may differ by 2, which absorbs rounding from scaling and blending. Alpha is not
// compared, so the caller checks for an alpha channel itself.
bool near(const QColor& a, const QColor& b) {
  return std::abs(a.red() - b.red()) <= 2 && std::abs(a.green() - b.green()) <= 2 &&
         std::abs(a.blue() - b.blue()) <= 2;
}

}  // namespace

class IconsTest : public korvane::testing::WindowFixture {
  Q_OBJECT

 private slots:
  void header_image_data() {
    QTest::addColumn<QList<QImage>>("images");
    QTest::addColumn<QColor>("centre");
    // The widest frame sits in the middle, so picking simply the first or the last frame would
    // fail.
    QTest::newRow("the widest") << QList<QImage>{filled(16, Qt::red), filled(48, Qt::blue),
                                                 filled(32, Qt::green)}
                                << QColor(Qt::blue);
    QTest::newRow("the last of equally wide")
        << QList<QImage>{filled(48, Qt::red), filled(48, Qt::green), filled(16, Qt::blue)}
        << QColor(Qt::green);
    QTest::newRow("enlarged") << QList<QImage>{filled(16, Qt::red)} << QColor(Qt::red);
    QTest::newRow("transparent shows the background")
        << QList<QImage>{filled(64, Qt::transparent)} << QColor("#F4F7F8");
    // Black at alpha 128 leaves 127/255 of the background. For red that is 244 * 127 / 255 = 121
    // after integer division; the tolerance in near covers the dropped fraction.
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
    // Points 0 and 39 are the outermost pixels of a 40 px image, so a frame that was centred
    // without being enlarged would show up at the corners.
    for (const QPoint at : {QPoint(20, 20), QPoint(0, 0), QPoint(39, 39)})
      QVERIFY2(near(header.pixelColor(at), centre),
               qPrintable(header.pixelColor(at).name() + " at " + QString::number(at.x())));
  }

  void a_damaged_icon_gives_no_image() {
    korvane::testing::TempDir dir;
    // The length is passed because the bytes contain zeros, at which a plain C string would end.
    // The 14 bytes are the 13 written ones and the literal's own terminator.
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
    Folders with_icon;
    with_icon.place("bin/korvane.ico");
    for (const bool has_icon : {true, false}) {
      make_window_fixture();
      open_window("follower", korvane::testing::quiet_timings(), [&](gui::WindowSeams& seams) {
        if (has_icon)
          seams.icon_folders = with_icon.folders;
      });
      // The icon is read off the window thread and arrives a moment later.
      QTRY_COMPARE(app->windowIcon().isNull(), !has_icon);
      auto* header = app->findChild<QLabel*>(QStringLiteral("header_image"));
      QTRY_COMPARE(header->isVisible(), has_icon);
      QCOMPARE(header->pixmap().isNull(), !has_icon);
      auto* title = app->findChild<QLabel*>(QStringLiteral("title_label"));
      QTRY_COMPARE(title->mapTo(app.data(), QPoint(0, 0)).x(), has_icon ? 16 + 40 + 12 : 16);
      if (has_icon)
        QCOMPARE(header->size(), QSize(40, 40));
      drop_window_fixture();
      QApplication::setWindowIcon(QIcon());
    }
  }
};

QTEST_MAIN(IconsTest)
#include "icons_test.moc"
