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
#include "launcher/gui/setup_wizard.h"
#include "launcher/gui/widgets/theme.h"
#include "support/recording_dialogs.h"
#include "support/scripted_core.h"
#include "support/widgets.h"
#include "support/window_fixture.h"

using korvane::launcher::SetupStep;
using korvane::launcher::gui::BridgeLauncherApp;
using korvane::launcher::gui::SetupWizard;
using korvane::testing::button;
using korvane::testing::child;
using korvane::testing::label;
using korvane::testing::RecordingDialogs;
using korvane::testing::ScriptedCore;
using korvane::testing::WindowSeamsFor;
namespace gui = korvane::launcher::gui;

namespace {

// The dot's character and colour, as "●#0A4F5C".
QString dot_look(const QLabel* dot) {
  const QString sheet = dot->styleSheet();
  const int at = sheet.indexOf(QStringLiteral("color: "));
  return dot->text() + (at < 0 ? QString() : sheet.mid(at + 7, 7));
}

}  // namespace

class SetupWizardTest : public korvane::testing::WindowFixture {
  Q_OBJECT

  // The wizard over a plain owner window, or the launcher window's own.
  std::unique_ptr<QWidget> owner;
  SetupWizard* guide = nullptr;

  void open(const QString& role = QStringLiteral("follower")) {
    over(korvane::launcher::setup_steps_for_role(role.toStdString()));
  }

  void over(std::vector<SetupStep> steps) {
    owner = std::make_unique<QWidget>();
    guide = new SetupWizard(owner.get(), std::move(steps));
    owner->show();
  }

  QWidget* wizard() const { return guide->window(); }
  QString progress() const { return label(wizard(), "wizard_progress")->text(); }
  QString title() const { return label(wizard(), "wizard_title")->text(); }
  QPlainTextEdit* body_edit() const { return child<QPlainTextEdit>(wizard(), "wizard_body"); }
  QString body() const { return body_edit()->toPlainText(); }
  QPushButton* previous() const { return button(wizard(), "wizard_prev"); }
  QPushButton* next() const { return button(wizard(), "wizard_next"); }
  QList<QLabel*> dots() const { return wizard()->findChildren<QLabel*>("wizard_dot"); }

  QStringList dot_looks() const {
    QStringList looks;
    for (QLabel* dot : dots())
      looks << dot_look(dot);
    return looks;
  }

  int wizard_windows() const {
    return owner->findChildren<QWidget*>(QStringLiteral("help_wizard")).size();
  }

 private slots:
  void initTestCase() { gui::set_default_fonts(); }
  void init() { make_window_fixture(); }
  void cleanup() {
    drop_window_fixture();
    owner.reset();
  }

  void it_opens_on_the_first_step_of_the_role_data() {
    QTest::addColumn<QString>("role");
    QTest::newRow("follower") << "follower";
    QTest::newRow("manager") << "manager";
  }

  void it_opens_on_the_first_step_of_the_role() {
    QFETCH(QString, role);
    // Through the window's "使用说明".
    open_window(role.toStdString());
    guide = &app->setup_wizard();
    const auto steps = korvane::launcher::setup_steps_for_role(role.toStdString());
    button(app.data(), "btn_help")->click();
    QVERIFY(wizard() != nullptr);
    QCOMPARE(wizard()->windowTitle(), QStringLiteral("使用说明"));
    QCOMPARE(wizard()->size(), QSize(520, 480));
    QCOMPARE(wizard()->minimumSize(), wizard()->maximumSize());
    QCOMPARE(wizard()->parentWidget(), app.data());
    QVERIFY(wizard()->isWindow());
    QCOMPARE(wizard()->windowModality(), Qt::ApplicationModal);
    QCOMPARE(progress(), QStringLiteral("第 1 / 4 步 · 完成当前步骤后点「下一步」"));
    QCOMPARE(title(), QString::fromStdString(steps[0].title));
    QCOMPARE(body(), QString::fromStdString(steps[0].body));
    QCOMPARE(dot_looks(), QStringList({"●#0A4F5C", "○#D1D5DB", "○#D1D5DB", "○#D1D5DB"}));
    QCOMPARE(dots().size(), int(steps.size()));
    QVERIFY(!previous()->isEnabled());
    QCOMPARE(next()->text(), QStringLiteral("我已完成，下一步"));
    for (QLabel* dot : dots())
      QCOMPARE(dot->cursor().shape(), Qt::PointingHandCursor);
  }

  void a_dot_jumps_and_the_buttons_walk() {
    open();
    guide->open();
    QTest::mouseClick(dots()[2], Qt::LeftButton);
    QCOMPARE(guide->step(), 2);
    QCOMPARE(dot_looks(), QStringList({"●#9CA3AF", "●#9CA3AF", "●#0A4F5C", "○#D1D5DB"}));
    QCOMPARE(progress(), QStringLiteral("第 3 / 4 步 · 完成当前步骤后点「下一步」"));
    QCOMPARE(title(),
             QString::fromStdString(korvane::launcher::setup_steps_for_role("follower")[2].title));
    QVERIFY(previous()->isEnabled());

    previous()->click();
    QCOMPARE(guide->step(), 1);
    QCOMPARE(dot_looks(), QStringList({"●#9CA3AF", "●#0A4F5C", "○#D1D5DB", "○#D1D5DB"}));
    previous()->click();
    previous()->click();  // nothing before the first step
    QCOMPARE(guide->step(), 0);
    QVERIFY(!previous()->isEnabled());

    next()->click();
    next()->click();
    next()->click();
    QCOMPARE(guide->step(), 3);
    QCOMPARE(next()->text(), QStringLiteral("完成"));
    QCOMPARE(dot_looks(), QStringList({"●#9CA3AF", "●#9CA3AF", "●#9CA3AF", "●#0A4F5C"}));
  }

  void finishing_closes_it_and_the_next_opening_starts_over() {
    open();
    guide->open();
    QPointer<QWidget> first = wizard();
    guide->go_to(99);  // clamped to the last step
    QCOMPARE(guide->step(), 3);
    next()->click();
    QVERIFY(wizard() == nullptr);
    QVERIFY(!first->isVisible());
    QTRY_VERIFY(first.isNull());
    QVERIFY(QApplication::activeModalWidget() == nullptr);

    guide->open();
    QVERIFY(wizard() != nullptr);
    QCOMPARE(guide->step(), 0);
    QCOMPARE(progress(), QStringLiteral("第 1 / 4 步 · 完成当前步骤后点「下一步」"));
    QCOMPARE(dot_looks(), QStringList({"●#0A4F5C", "○#D1D5DB", "○#D1D5DB", "○#D1D5DB"}));
  }

  void one_wizard_at_a_time_and_each_way_of_closing_it() {
    open();
    guide->open();
    QPointer<QWidget> first = wizard();
    guide->go_to(1);
    guide->open();
    QCOMPARE(wizard(), first.data());
    QCOMPARE(guide->step(), 1);  // raised, not reset
    QCOMPARE(wizard_windows(), 1);

    // The window's own close request.
    first->close();
    QVERIFY(wizard() == nullptr);
    QTRY_COMPARE(wizard_windows(), 0);

    // "关闭".
    guide->open();
    auto* close = wizard()->findChild<QPushButton*>(QStringLiteral("wizard_close"));
    QVERIFY(close != nullptr);
    QCOMPARE(close->text(), QStringLiteral("关闭"));
    close->click();
    QVERIFY(wizard() == nullptr);
    QTRY_COMPARE(wizard_windows(), 0);
  }

  void every_step_shows_from_its_first_line_and_no_steps_show_nothing() {
    QString long_body;
    for (int i = 1; i <= 60; ++i)
      long_body += QStringLiteral("第 %1 行说明文字\n").arg(i);
    over({SetupStep{"长", long_body.toStdString()}, SetupStep{"短", "一行"}});
    guide->open();
    auto* scroll = body_edit()->verticalScrollBar();
    QTRY_VERIFY(scroll->maximum() > 0);
    scroll->setValue(scroll->maximum());
    next()->click();
    previous()->click();
    QCOMPARE(scroll->value(), 0);
    QVERIFY(body_edit()->isReadOnly());
    guide->close();

    over({});
    guide->open();
    QCOMPARE(title(), QStringLiteral("暂无说明"));
    QCOMPARE(progress(), QString());
    QCOMPARE(body(), QString());
    QVERIFY(dots().isEmpty());
    next()->click();
    QVERIFY(wizard() != nullptr);
    QCOMPARE(title(), QStringLiteral("暂无说明"));
  }
};

QTEST_MAIN(SetupWizardTest)
#include "setup_wizard_test.moc"
