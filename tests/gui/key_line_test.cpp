// The user key line: the key as configured, a guest key marked, the key a first start got, and
// what assistive technology reads of it.
#include <QAccessible>
#include <QCheckBox>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>
#include <QtTest>
#include <atomic>
#include <functional>
#include <stdexcept>

#include "launcher/gui/bridge_launcher_app.h"
#include "launcher/gui/key_line.h"
#include "launcher/gui/widgets/theme.h"
#include "support/part_context.h"
#include "support/recording_dialogs.h"
#include "support/scripted_core.h"
#include "support/widgets.h"
#include "support/window_fixture.h"

using korvane::Json;
using korvane::launcher::ActionResult;
using korvane::launcher::HealthReport;
using korvane::launcher::gui::BridgeLauncherApp;
using korvane::launcher::gui::DialogKind;
using korvane::testing::button;
using korvane::testing::child;
using korvane::testing::label;
using korvane::testing::RecordingDialogs;
using korvane::testing::ScriptedCore;
using korvane::testing::WindowSeamsFor;
namespace gui = korvane::launcher::gui;
using namespace std::chrono_literals;

Q_DECLARE_METATYPE(DialogKind)

class KeyLineTest : public korvane::testing::WindowFixture {
  Q_OBJECT

  // The key line alone over a small context.
  std::unique_ptr<korvane::testing::PartContext> parts;
  void open_line(const std::function<void(ScriptedCore&)>& script) {
    parts = std::make_unique<korvane::testing::PartContext>();
    script(parts->core);
    auto* line = new gui::KeyLine(parts->context(), parts->window.get());
    (new QVBoxLayout(parts->window.get()))->addWidget(line);
    parts->window->show();
    line->refresh();
  }
  QLabel* card_label(const char* name) const { return label(parts->window.get(), name); }

 private slots:
  void initTestCase() { gui::set_default_fonts(); }
  void init() { make_window_fixture(); }
  void cleanup() {
    drop_window_fixture();
    parts.reset();
  }

  void user_key_line_data() {
    QTest::addColumn<QString>("key");
    QTest::addColumn<bool>("guest");
    QTest::addColumn<QString>("shown");
    QTest::newRow("none") << "" << false << "（未设置）";
    QTest::newRow("guest") << "abc" << true << "abc（本机客人）";
    QTest::newRow("placeholder") << "0000" << false << "0000";
    QTest::newRow("own key") << "K-1" << false << "K-1";
  }

  void user_key_line() {
    QFETCH(QString, key);
    QFETCH(bool, guest);
    QFETCH(QString, shown);
    open_line([&](ScriptedCore& scripted) { scripted.set_user_key(key.toStdString(), guest); });
    QTRY_COMPARE(card_label("user_key_label")->text(), shown);
    // Assistive technology reads the key itself, with the caption as what it is.
    const QString caption = QStringLiteral("当前 User Key：");
    QAccessibleInterface* value = nullptr;
    std::function<void(QAccessibleInterface*)> walk = [&](QAccessibleInterface* node) {
      if (node->text(QAccessible::Description) == caption)
        value = node;
      for (int i = 0; i < node->childCount(); ++i)
        walk(node->child(i));
    };
    walk(QAccessible::queryAccessibleInterface(parts->window.get()));
    QVERIFY(value != nullptr);
    QCOMPARE(value->text(QAccessible::Name), shown);
    QStringList labels;
    for (const auto& [label, relation] : value->relations(QAccessible::Label))
      labels << label->text(QAccessible::Name);
    QCOMPARE(labels, QStringList{caption});
  }

  void the_key_line_shows_the_key_the_bootstrap_got() {
    gui::WindowTimings timings = korvane::testing::quiet_timings();
    timings.bootstrap = 0ms;
    core->hold("bootstrap");
    open_window("follower", timings);
    QVERIFY(core->wait_for("bootstrap", 1));
    QCOMPARE(label(app.data(), "user_key_label")->text(), QStringLiteral("（未设置）"));
    // The first start's bootstrap provisions a guest key.
    core->set_user_key("G-42", true);
    core->release("bootstrap");
    QTRY_COMPARE(label(app.data(), "user_key_label")->text(), QStringLiteral("G-42（本机客人）"));
  }
};

QTEST_MAIN(KeyLineTest)
#include "key_line_test.moc"
