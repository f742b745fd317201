// The setup wizard: one window at a time, its dots, its buttons, and where it starts.
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>
#include <QtTest>
#include <memory>

#include "launcher/core/desktop/setup_guide.h"
#include "launcher/gui/bridge_launcher_app.h"
#include "launcher/gui/theme.h"
#include "support/recording_dialogs.h"
#include "support/scripted_core.h"

using korvane::launcher::SetupStep;
using korvane::launcher::gui::BridgeLauncherApp;
using korvane::testing::RecordingDialogs;
using korvane::testing::ScriptedCore;
using korvane::testing::WindowSeamsFor;
namespace gui = korvane::launcher::gui;

namespace {

// The dot's character and colour, as "●#0A4F5C".
QString dot_look(const QLabel* dot) {
  // "color: " is 7 characters long, so the text after it starts at `at + 7`, and "#0A4F5C" is 7
  // characters too. The first match counts: a "background-color: " placed earlier in the sheet
  // would be read instead. Without a match the dot's character is returned alone.
  const QString sheet = dot->styleSheet();
  const int at = sheet.indexOf(QStringLiteral("color: "));
  return dot->text() + (at < 0 ? QString() : sheet.mid(at + 7, 7));
}

}  // namespace

// Each test gets its own core and window. The helpers read the wizard through the window's members
// at the moment of the call, so they follow it when it is closed and opened again.
class WizardTest : public QObject {
  Q_OBJECT

  std::unique_ptr<ScriptedCore> core;
  QPointer<BridgeLauncherApp> app;

  void open(const QString& role = QStringLiteral("follower")) {
    app = new BridgeLauncherApp(role.toStdString(),
                                WindowSeamsFor::make(*core, std::make_shared<RecordingDialogs>()));
    app->show();
  }

  // Null while no wizard is open. Closing clears it at once, though the widget itself is deleted
  // later, so a test that watches the deletion keeps its own QPointer.
  QWidget* wizard() const { return app->_help_win; }
  QString progress() const { return app->_wizard_progress_var.get(); }
  QString title() const { return app->_wizard_title_var.get(); }
  // Needs a wizard that has been opened, since it reads the text widget and not a stored string.
  QString body() const { return app->_wizard_body->toPlainText(); }

  QStringList dot_looks() const {
    QStringList looks;
    for (QLabel* dot : app->_wizard_dot_labels)
      looks << dot_look(dot);
    return looks;
  }

  // A closed wizard is still a child of the window until its deferred deletion has run, so the
  // count reaches 0 only after the event loop turns; tests wait for it.
  int wizard_windows() const {
    return app->findChildren<QWidget*>(QStringLiteral("help_wizard")).size();
  }

 private slots:
  // Runs once, before the first window is built, so that all of them are laid out with the same
  // fonts.
  void initTestCase() { gui::set_default_fonts(); }
  void init() { core = std::make_unique<ScriptedCore>(); }
  void cleanup() {
    // The window was built on `core`, so it goes first.
    delete app.data();
    core.reset();
  }

  void it_opens_on_the_first_step_of_the_role_data() {
    QTest::addColumn<QString>("role");
    QTest::newRow("follower") << "follower";
    QTest::newRow("manager") << "manager";
  }

  void it_opens_on_the_first_step_of_the_role() {
    QFETCH(QString, role);
    open(role);
    const auto steps = korvane::launcher::setup_steps_for_role(role.toStdString());
    // The texts below say "/ 4" for both roles, so each role must have exactly four steps.
    QCOMPARE(app->_setup_steps.size(), steps.size());
    app->btn_help->click();
    QVERIFY(wizard() != nullptr);
    QCOMPARE(wizard()->windowTitle(), QStringLiteral("使用说明"));
    QCOMPARE(wizard()->size(), QSize(520, 480));
    // Equal limits mean that the user cannot resize it.
    QCOMPARE(wizard()->minimumSize(), wizard()->maximumSize());
    QCOMPARE(wizard()->parentWidget(), app.data());
    // It has a parent, which owns it, and is still a window of its own and not a panel inside the
    // launcher.
    QVERIFY(wizard()->isWindow());
    QCOMPARE(wizard()->windowModality(), Qt::ApplicationModal);
    QCOMPARE(progress(), QStringLiteral("第 1 / 4 步 · 完成当前步骤后点「下一步」"));
    QCOMPARE(title(), QString::fromStdString(steps[0].title));
    QCOMPARE(body(), QString::fromStdString(steps[0].body));
    // The current step is a filled dark dot, those ahead are hollow and light.
    QCOMPARE(dot_looks(), QStringList({"●#0A4F5C", "○#D1D5DB", "○#D1D5DB", "○#D1D5DB"}));
    QVERIFY(!app->btn_wizard_prev->isEnabled());
    QCOMPARE(app->btn_wizard_next->text(), QStringLiteral("我已完成，下一步"));
    for (QLabel* dot : app->_wizard_dot_labels)
      QCOMPARE(dot->cursor().shape(), Qt::PointingHandCursor);
  }

  void a_dot_jumps_and_the_buttons_walk() {
    open();
    app->_show_help_wizard();
    // Indexes count from 0: label 2 is the step shown as "第 3 / 4 步".
    QTest::mouseClick(app->_wizard_dot_labels[2], Qt::LeftButton);
    QCOMPARE(app->_wizard_step, 2);
    // Steps before the current one look done, filled and grey, even though the jump skipped them.
    QCOMPARE(dot_looks(), QStringList({"●#9CA3AF", "●#9CA3AF", "●#0A4F5C", "○#D1D5DB"}));
    QCOMPARE(progress(), QStringLiteral("第 3 / 4 步 · 完成当前步骤后点「下一步」"));
    QCOMPARE(title(), QString::fromStdString(app->_setup_steps[2].title));
    QVERIFY(app->btn_wizard_prev->isEnabled());

    app->btn_wizard_prev->click();
    QCOMPARE(app->_wizard_step, 1);
    QCOMPARE(dot_looks(), QStringList({"●#9CA3AF", "●#0A4F5C", "○#D1D5DB", "○#D1D5DB"}));
    app->btn_wizard_prev->click();
    app->btn_wizard_prev->click();  // nothing before the first step
    QCOMPARE(app->_wizard_step, 0);
    QVERIFY(!app->btn_wizard_prev->isEnabled());

    // Three presses lead from step 0 to step 3, the last, where the button's text changes to "完成".
    app->btn_wizard_next->click();
    app->btn_wizard_next->click();
    app->btn_wizard_next->click();
    QCOMPARE(app->_wizard_step, 3);
    QCOMPARE(app->btn_wizard_next->text(), QStringLiteral("完成"));
    QCOMPARE(dot_looks(), QStringList({"●#9CA3AF", "●#9CA3AF", "●#9CA3AF", "●#0A4F5C"}));
  }

  void finishing_closes_it_and_the_next_opening_starts_over() {
    open();
    app->_show_help_wizard();
    QPointer<QWidget> first = wizard();
    app->_wizard_goto(99);  // clamped to the last step
    QCOMPARE(app->_wizard_step, 3);
    // On the last step the same button closes the wizard instead of moving on.
    app->btn_wizard_next->click();
    QVERIFY(wizard() == nullptr);
    QVERIFY(!first->isVisible());
    // The deletion is deferred, so the old window is hidden first and gone only after the event
    // loop has run.
    QTRY_VERIFY(first.isNull());
    // A modal window left behind would keep blocking the launcher's input.
    QVERIFY(QApplication::activeModalWidget() == nullptr);

    app->btn_help->click();
    QVERIFY(wizard() != nullptr);
    QCOMPARE(app->_wizard_step, 0);
    QCOMPARE(progress(), QStringLiteral("第 1 / 4 步 · 完成当前步骤后点「下一步」"));
    QCOMPARE(dot_looks(), QStringList({"●#0A4F5C", "○#D1D5DB", "○#D1D5DB", "○#D1D5DB"}));
  }

  void one_wizard_at_a_time_and_each_way_of_closing_it() {
    open();
    app->_show_help_wizard();
    QPointer<QWidget> first = wizard();
    // Moves off step 0, so that a second opening that started over would be noticed.
    app->_wizard_goto(1);
    app->_show_help_wizard();
    QCOMPARE(wizard(), first.data());
    QCOMPARE(app->_wizard_step, 1);  // raised, not reset
    QCOMPARE(wizard_windows(), 1);

    // The window's own close request.
    first->close();
    QVERIFY(wizard() == nullptr);
    // Waited for here so that the next count of 0 concerns only the wizard opened below.
    QTRY_COMPARE(wizard_windows(), 0);

    // "关闭".
    app->_show_help_wizard();
    auto* close = wizard()->findChild<QPushButton*>(QStringLiteral("wizard_close"));
    QVERIFY(close != nullptr);
    QCOMPARE(close->text(), QStringLiteral("关闭"));
    close->click();
    QVERIFY(wizard() == nullptr);
    QTRY_COMPARE(wizard_windows(), 0);
  }

  void every_step_shows_from_its_first_line_and_no_steps_show_nothing() {
    open();
    QString long_body;
    // Sixty lines are more than the fixed window can show, so the body has something to scroll.
    for (int i = 1; i <= 60; ++i)
      long_body += QStringLiteral("第 %1 行说明文字\n").arg(i);
    app->_setup_steps = {SetupStep{"长", long_body.toStdString()}, SetupStep{"短", "一行"}};
    app->_show_help_wizard();
    auto* scroll = app->_wizard_body->verticalScrollBar();
    // The range is known only after layout. Without it the bar would stay at 0, and the later
    // check for 0 would prove nothing.
    QTRY_VERIFY(scroll->maximum() > 0);
    scroll->setValue(scroll->maximum());
    // Away to the short step and back: the long text must start at its top again and not where it
    // was left.
    app->btn_wizard_next->click();
    app->btn_wizard_prev->click();
    QCOMPARE(scroll->value(), 0);
    QVERIFY(app->_wizard_body->isReadOnly());
    // Closed before the steps are emptied, because opening again over an open wizard only raises
    // it. `scroll` belongs to the closed window and is not used from here on.
    app->_close_help_wizard();

    app->_setup_steps.clear();
    app->_show_help_wizard();
    QCOMPARE(title(), QStringLiteral("暂无说明"));
    QCOMPARE(progress(), QString());
    QCOMPARE(body(), QString());
    QVERIFY(app->_wizard_dot_labels.isEmpty());
    // With no steps the button neither moves nor closes, unlike on the last of several steps.
    app->btn_wizard_next->click();
    QVERIFY(wizard() != nullptr);
    QCOMPARE(title(), QStringLiteral("暂无说明"));
  }
};

// As the class is declared in this source file, its moc output has to be included after it for the
// meta-object code to link.
QTEST_MAIN(WizardTest)
#include "wizard_test.moc"
