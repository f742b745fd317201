// The window of each role: its texts, buttons, theme and geometry routines.
#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>
#include <QtTest>

#include "launcher/gui/bridge_launcher_app.h"
#include "launcher/gui/setup_wizard.h"
#include "launcher/gui/update_card.h"
#include "launcher/gui/widgets/geometry.h"
#include "launcher/gui/widgets/notice_canvas.h"
#include "launcher/gui/widgets/palette.h"
#include "launcher/gui/widgets/theme.h"
#include "support/launcher_env.h"
#include "support/recording_dialogs.h"
#include "support/scripted_core.h"
#include "support/widgets.h"
#include "support/window_fixture.h"

using korvane::launcher::gui::BridgeLauncherApp;
using korvane::testing::button;
using korvane::testing::child;
using korvane::testing::label;
using korvane::testing::RecordingDialogs;
using korvane::testing::ScriptedCore;
using korvane::testing::WindowSeamsFor;
namespace gui = korvane::launcher::gui;

namespace {

// The EA section's install buttons, left to right.
QList<QPushButton*> ea_row(const QWidget* app) {
  // The order comes from the list of names, not from positions on screen. A button the role does
  // not have is left out, so a follower window gives one entry and a manager window two.
  QList<QPushButton*> found;
  for (const char* name : {"btn_install_ea_master", "btn_install_ea_follower"})
    if (auto* ea = app->findChild<QPushButton*>(QLatin1String(name)))
      found.append(ea);
  return found;
}

QStringList texts_of(const QList<QPushButton*>& buttons) {
  QStringList texts;
  for (const QPushButton* button : buttons)
    texts << button->text();
  return texts;
}

QColor hex(std::string_view text) {
  // A string_view need not end in a null character, so its length is passed along.
  return QColor(QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size())));
}

// The colour drawn just inside a widget's left edge, half way down: its background.
QColor background_drawn(QWidget* widget) {
  // Three pixels in is past the border, and half way down avoids the corners. The coordinates are
  // image pixels, so they match widget pixels only at a display scale of 1.
  const QImage image = widget->grab().toImage();
  return image.pixelColor(3, image.height() / 2);
}

// The colour of the text: inside the border, the most frequent colour but the background.
QColor text_drawn(QWidget* widget, const QColor& background) {
  // Smoothed letter edges blend text and background into many shades with few pixels each, so the
  // pure text colour wins the count.
  const QImage image = widget->grab().toImage();
  QMap<QRgb, int> counts;
  for (int y = 3; y < image.height() - 3; ++y) {
    for (int x = 3; x < image.width() - 3; ++x) {
      // Alpha is forced to opaque on both sides, so that only red, green and blue decide whether
      // two pixels are equal.
      const QRgb pixel = image.pixel(x, y) | 0xFF000000u;
      if (pixel != (background.rgb() | 0xFF000000u))
        ++counts[pixel];
    }
  }
  QRgb best = 0;
  int most = 0;
  for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
    // On a tie the first entry of the map stays, which is the smallest colour value. If nothing
    // but background was drawn, the result is black.
    if (it.value() > most) {
      most = it.value();
      best = it.key();
    }
  }
  return QColor(best);
}

}  // namespace

// Qt Test runs the private slots as tests, each fed row by row from the slot of the same name
// ending in _data. init and cleanup run around every row, so each row gets a new window and a new
// scripted core, and no state passes from one to the next.
class BridgeLauncherAppTest : public korvane::testing::WindowFixture {
  Q_OBJECT

  BridgeLauncherApp* shown_window(const QString& role) { return open_window(role.toStdString()); }

 private slots:
  // Runs once, before any window exists, because text widths and so the measured geometry depend
  // on the fonts.
  void initTestCase() { gui::set_default_fonts(); }
  void init() { make_window_fixture(); }
  void cleanup() { drop_window_fixture(); }

  void roles_data() {
    QTest::addColumn<QString>("role");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("subtitle");
    QTest::addColumn<QStringList>("ea_buttons");
    QTest::addColumn<bool>("admin");
    QTest::newRow("follower") << "follower"
                              << "Korvane · 跟单端"
                              << "跟单端 · 本地服务与跟单 EA" << QStringList{"一键安装跟单 EA"}
                              << false;
    QTest::newRow("manager") << "manager"
                             << "Korvane"
                             << "本地服务与喊单/跟单 EA"
                             << QStringList{"一键安装喊单 EA", "一键安装跟单 EA"} << true;
  }

  void roles() {
    QFETCH(QString, role);
    QFETCH(QString, title);
    QFETCH(QString, subtitle);
    QFETCH(QStringList, ea_buttons);
    QFETCH(bool, admin);
    auto app = shown_window(role);
    QCOMPARE(app->windowTitle(), title);
    QCOMPARE(label(app, "title_label")->text(), QStringLiteral("Korvane"));
    QCOMPARE(label(app, "subtitle_label")->text(), subtitle);
    QCOMPARE(texts_of(ea_row(app)), ea_buttons);
    // findChild also finds hidden widgets, so a follower window must not contain the admin button
    // at all.
    QCOMPARE(app->findChild<QPushButton*>("btn_admin") != nullptr, admin);
    QCOMPARE(button(app, "btn_ea_gen")->text(), QStringLiteral("一键生成 EA"));
    // The EA buttons share their row evenly; the single one spans it.
    const int row_width = ea_row(app).first()->parentWidget()->width();
    // Multiplying a button's width by the number of buttons should give about the row's width. Two
    // of 290 px in a row of 588 px, for instance, give 580; the 16 px of tolerance take up gaps
    // and rounding.
    for (QPushButton* button : ea_row(app))
      QVERIFY(std::abs(button->width() * ea_row(app).size() - row_width) <= 16);
    if (admin) {
      QVERIFY(button(app, "btn_admin")->isVisible());
      QCOMPARE(button(app, "btn_admin")->text(), QStringLiteral("打开管理后台"));
      // QRect::right() is the last pixel inside, hence the extra 1. A button at x 100 and 80 px
      // wide has its right at 179, and after a gap of 8 px the next begins at 188.
      QCOMPARE(button(app, "btn_admin")->geometry().right() + 8 + 1,
               button(app, "btn_ea_gen")->geometry().left());
    }
    // The footer's button sits at the right edge of the main frame's 16 px margin.
    const QPoint ea_gen_right =
        button(app, "btn_ea_gen")->mapTo(app, button(app, "btn_ea_gen")->rect().topRight());
    // The 1 is there because the right edge is the last pixel inside: in a window 620 px wide it
    // lies at 603.
    QCOMPARE(ea_gen_right.x(), app->width() - 16 - 1);
  }

  void start_state() {
    // Holds back the health answer so the window stays in its first state. Otherwise the answer
    // could replace the status text before it is compared.
    core->hold("health");
    auto app = shown_window("follower");
    QCOMPARE(label(app, "status_label")->text(), QStringLiteral("正在检测…"));
    QCOMPARE(label(app, "detail_label")->text(), QString());
    QVERIFY(!child(app, "update_card")->isVisible());
    auto* progress = child<QProgressBar>(app, "update_progress");
    // isHidden tells whether the bar itself is hidden; isVisible would also be false just because
    // a parent is.
    QVERIFY(progress->isHidden());
    QCOMPARE(progress->maximum(), 100);
    QCOMPARE(app->size(), QSize(620, 640));
    QCOMPARE(app->minimumSize(), QSize(560, 560));
    QCOMPARE(child<QCheckBox>(app, "chk_autostart")->text(), QStringLiteral("开机自动启动服务"));
    // Read left to right: the box, then the three buttons with 8 px between them.
    QVERIFY(child<QCheckBox>(app, "chk_autostart")->x() < button(app, "btn_settings")->x());
    QCOMPARE(button(app, "btn_settings")->geometry().right() + 1 + 8, button(app, "btn_help")->x());
    QCOMPARE(button(app, "btn_help")->geometry().right() + 1 + 8, button(app, "btn_support")->x());
    QCOMPARE(button(app, "btn_help")->text(), QStringLiteral("使用说明"));
    QCOMPARE(label(app, "user_key_label")->text(), QStringLiteral("（未设置）"));
    // Before any cloud notice the bar shows the hint in the muted colour on the background.
    QCOMPARE(child<gui::NoticeCanvas>(app, "notice_canvas")->text(),
             QStringLiteral("关闭本窗口将停止后台服务"));
    QCOMPARE(child<gui::NoticeCanvas>(app, "notice_canvas")->text_color(), hex(gui::MUTED));
    QCOMPARE(child<gui::NoticeCanvas>(app, "notice_canvas")->background(), hex(gui::BG));
    QCOMPARE(child<gui::NoticeCanvas>(app, "notice_canvas")->height(), 28);
    // Lets the held call finish before cleanup drops the fixture.
    core->release("health");
  }

  // One button stands for each style, and the first two styles are also checked disabled. "ea" is
  // no object name: the test turns it into the first EA install button.
  void theme_colours_data() {
    QTest::addColumn<QString>("button");
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<QString>("background");
    QTest::addColumn<QString>("text");
    QTest::newRow("Primary") << "btn_start" << true << "#0A4F5C"
                             << "#FFFFFF";
    QTest::newRow("Primary disabled") << "btn_start" << false << "#9BB6BC"
                                      << "#E5E7EB";
    QTest::newRow("button") << "btn_stop" << true << "#FFFFFF"
                            << "#1F2937";
    QTest::newRow("button disabled") << "btn_stop" << false << "#F9FAFB"
                                     << "#9CA3AF";
    QTest::newRow("Accent") << "ea" << true << "#E8F3F5"
                            << "#0A4F5C";
    QTest::newRow("Cta") << "btn_ea_gen" << true << "#E85D04"
                         << "#FFFFFF";
    QTest::newRow("Admin") << "btn_admin" << true << "#0E6B7C"
                           << "#FFFFFF";
  }

  void theme_colours() {
    QFETCH(QString, button);
    QFETCH(bool, enabled);
    QFETCH(QString, background);
    QFETCH(QString, text);
    // The manager window is needed because only it has the admin button.
    auto app = shown_window("manager");
    // The fetched column hides the helper function called button in this scope, so findChild is
    // called directly.
    QPushButton* target =
        button == "ea" ? ea_row(app).first() : app->findChild<QPushButton*>(button);
    // Set explicitly, so the colours do not depend on the state the window has given the button by
    // now.
    target->setEnabled(enabled);
    QCOMPARE(background_drawn(target), QColor(background));
    // The expected background is left out of the count, so a wrong background would spoil this
    // result too; that is why it is compared first.
    QCOMPARE(text_drawn(target, QColor(background)), QColor(text));
  }

  void window_background() {
    auto app = shown_window("follower");
    const QImage image = app->grab().toImage();
    QCOMPARE(image.pixelColor(2, 2), hex(gui::BG));
    // The status card: a 1 px border in BORDER around white.
    const QPoint card = child(app, "status_card")->mapTo(app, QPoint(0, 0));
    // The left border is a single pixel wide, so x 0 hits it and x 2 is already inside. Going 5 px
    // down keeps clear of the corner.
    QCOMPARE(image.pixelColor(card + QPoint(0, 5)), hex(gui::BORDER));
    QCOMPARE(image.pixelColor(card + QPoint(2, 5)), hex(gui::CARD));
  }

  // What a screen reader says of a button is its text; every field has a name too. The wizard
  // and the settings dialog are opened so that theirs count.
  void every_button_and_field_has_an_accessible_name_data() {
    QTest::addColumn<QString>("role");
    QTest::newRow("follower") << "follower";
    QTest::newRow("manager") << "manager";
  }
  void every_button_and_field_has_an_accessible_name() {
    QFETCH(QString, role);
    korvane::testing::LauncherEnv env;
    auto app = shown_window(role);
    app->setup_wizard().open();
    button(app, "btn_settings")->click();
    // The dialog may appear only after further events, so the search is repeated until it is found
    // or the time runs out.
    QTRY_VERIFY(app->findChild<QDialog*>("settings_dialog") != nullptr);
    // The search goes through all levels below the window, so the open wizard and dialog count,
    // and check boxes are included as buttons.
    const auto buttons = app->findChildren<QAbstractButton*>();
    // Guards the loop below, which would pass without checking anything if the search came back
    // empty.
    QVERIFY(buttons.size() >= 12);
    for (const QAbstractButton* each : buttons)
      QVERIFY2(!each->text().isEmpty() && each->accessibleName() == each->text(),
               qPrintable(each->objectName()));
    for (const QWidget* field : app->findChildren<QLineEdit*>())
      QVERIFY2(!field->accessibleName().isEmpty(), qPrintable(field->objectName()));
    for (const QWidget* field : app->findChildren<QPlainTextEdit*>())
      QVERIFY2(!field->accessibleName().isEmpty(), qPrintable(field->objectName()));
    app->setup_wizard().close();
  }

  // Service messages, keys and cloud texts land in these labels: none reads markup.
  void every_label_is_plain_text() {
    korvane::testing::LauncherEnv env;
    auto app = shown_window("manager");
    app->setup_wizard().open();
    for (const QLabel* each : app->findChildren<QLabel*>()) {
      // Labels showing a picture are left out. For the others the format must be set explicitly,
      // since QLabel's default guesses from the text and would render a message that looks like
      // HTML.
      if (each->pixmap().isNull())
        QVERIFY2(each->textFormat() == Qt::PlainText, qPrintable(each->text()));
    }
    app->setup_wizard().close();
  }

  // With the update card shown the content is taller than the window may grow: the content
  // scrolls, and the notice bar stays whole at the window's foot wherever it is scrolled.
  void the_notice_bar_stays_in_view_at_the_foot() {
    auto app = shown_window("manager");
    korvane::launcher::UpdateInfo info;
    info.needs_update = true;
    info.latest_version = "1.2.21";
    info.message = "本次更新修复了跟单延迟与断线重连问题，并改进了安装流程。";
    // Several entries make the card tall enough to push the content past the greatest height the
    // window may take.
    info.changelog = korvane::Json{{"changes", korvane::Json::array({"修复跟单延迟", "断线自动重连",
                                                                     "安装更快", "日志更完整"})}};
    info.requires_ea_reinstall = true;
    app->update_card().apply(info);
    // The window grows only as events are handled, so the height is awaited rather than read once.
    QTRY_COMPARE(app->height(), gui::FIT_MAX_HEIGHT);
    QScrollBar* bar = child<QScrollArea>(app, "main_scroll")->verticalScrollBar();
    QTRY_VERIFY(bar->maximum() > 0);
    QWidget* notice = child(app, "notice_frame");
    // Top, middle and bottom, since a bar placed inside the scrolled content would be in view at
    // only some of them.
    for (const int value : {bar->minimum(), bar->maximum() / 2, bar->maximum()}) {
      bar->setValue(value);
      // Lets the scrolling take effect before the visible region is read.
      QCoreApplication::processEvents();
      // The visible region leaves out whatever a parent clips, so it equals the full rectangle
      // only when no edge of the bar is cut off.
      QCOMPARE(notice->visibleRegion().boundingRect(), notice->rect());
      // The first row below the bar, in window coordinates. In a window 700 px high, values from
      // 690 to 700 pass.
      const int bottom = notice->mapTo(app, QPoint(0, notice->height())).y();
      QVERIFY2(bottom <= app->height() && app->height() - bottom <= 10,
               qPrintable(QString::number(bottom)));
    }
  }

  // Each window starts at 600 x 640. Content of 660 gives a height of 672, which is 12 more; 820
  // would need 832 but stops at 700; 600 would need only 612, so the window keeps its size. Where
  // the height grows, the width goes to 620.
  void window_fits_data() {
    QTest::addColumn<int>("content");
    QTest::addColumn<QSize>("expected");
    QTest::newRow("taller than the window") << 820 << QSize(620, 700);
    QTest::newRow("a little taller") << 660 << QSize(620, 672);
    QTest::newRow("shorter") << 600 << QSize(600, 640);
  }

  void window_fits() {
    QFETCH(int, content);
    QFETCH(QSize, expected);
    QWidget window;
    // A layout imposes the content's minimum size on a window that has none of its own. Without
    // this line the filler would force the window to its full height before the routine under test
    // ran.
    window.setMinimumSize(100, 100);
    auto* layout = new QVBoxLayout(&window);
    // Without margins the content is exactly as high as the filler, so the rows' numbers hold.
    layout->setContentsMargins(0, 0, 0, 0);
    auto* filler = new QWidget(&window);
    filler->setFixedHeight(content);
    layout->addWidget(filler);
    window.resize(600, 640);
    gui::ensure_window_fits(&window);
    QCOMPARE(window.size(), expected);
  }

  void centring_data() {
    QTest::addColumn<QPoint>("main_pos");
    QTest::addColumn<QSize>("main_size");
    QTest::addColumn<QSize>("dialog");
    QTest::addColumn<QPoint>("expected");
    // x is 100 plus half of 620 - 301, that is 159.5 rounded down, giving 259; y is 50 plus half
    // of 440, giving 270.
    QTest::newRow("centred") << QPoint(100, 50) << QSize(620, 640) << QSize(301, 200)
                             << QPoint(259, 270);
    // Half of 620 - 900 is -140, which would put the dialog's left edge off the screen, so x is
    // held at 0.
    QTest::newRow("wider at the left edge")
        << QPoint(0, 0) << QSize(620, 640) << QSize(900, 200) << QPoint(0, 220);
    // The halves are negative here: -1.5 becomes -2 and -0.5 becomes -1, giving 8 and 9. Plain
    // integer division rounds towards zero and would give 9 and 10.
    QTest::newRow("odd halves round down")
        << QPoint(10, 10) << QSize(100, 100) << QSize(103, 101) << QPoint(8, 9);
  }

  void centring() {
    QFETCH(QPoint, main_pos);
    QFETCH(QSize, main_size);
    QFETCH(QSize, dialog);
    QFETCH(QPoint, expected);
    QCOMPARE(gui::centered_position(main_pos, main_size, dialog), expected);
  }

  void centring_moves_the_dialog() {
    auto app = shown_window("follower");
    // With the window at the left edge, centring a dialog wider than it would give a negative x,
    // so the limit at 0 is exercised on real widgets.
    app->move(0, 0);
    QWidget dialog;
    dialog.resize(900, 100);
    gui::center_toplevel(&dialog, app);
    QCOMPARE(dialog.pos().x(), 0);
    QVERIFY(dialog.pos().y() >= 0);
    // Centring may move the dialog but must not resize it.
    QCOMPARE(dialog.size(), QSize(900, 100));
  }
};

// Supplies main with the application object that widgets need. The class is declared in a source
// file, so its generated moc code has to be included below it.
QTEST_MAIN(BridgeLauncherAppTest)
#include "bridge_launcher_app_test.moc"
