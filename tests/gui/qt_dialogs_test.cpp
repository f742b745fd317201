// Qt's own boxes as the window shows them: Chinese standard buttons once Qt's translations are
// loaded, and texts shown as plain text.
#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QTimer>
#include <QtTest>

#include "launcher/gui/launcher_app.h"
#include "launcher/gui/widgets/dialogs.h"

using korvane::launcher::gui::DialogKind;

// Opens real message boxes and inspects them from inside their own modal loop. look_at_box queues
// a zero timer, then makes the blocking message call; the timer fires once the box is open, copies
// what it shows into a Seen and rejects the box so that the call returns. The translations must be
// installed before the first box is built, which initTestCase does.
Q_DECLARE_METATYPE(DialogKind)

namespace {

struct Seen {
  QStringList buttons;
  QStringList names;
  // Starts as AutoText, so a box that was never read fails the plain text check.
  Qt::TextFormat format = Qt::AutoText;
};

// Shows a box of `kind`, reads it while it is open, and answers it with its escape button.
Seen look_at_box(DialogKind kind, const QString& text) {
  Seen seen;
  // Must be queued before message(), which does not return until the box is closed.
  QTimer::singleShot(0, [&seen] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (box == nullptr)
      return;
    for (QAbstractButton* button : box->buttons()) {
      seen.buttons << button->text();
      seen.names << button->accessibleName();
    }
    seen.format = box->textFormat();
    box->reject();
  });
  korvane::launcher::gui::make_qt_dialogs()->message(kind, nullptr, QStringLiteral("标题"), text);
  return seen;
}

}  // namespace

class QtDialogsTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() {
    korvane::launcher::gui::install_qt_translations(*QCoreApplication::instance());
  }

  void standard_buttons_read_in_chinese_data() {
    QTest::addColumn<DialogKind>("kind");
    QTest::addColumn<QStringList>("buttons");
    QTest::newRow("question") << DialogKind::Question << QStringList{"是(&Y)", "否(&N)"};
    QTest::newRow("information") << DialogKind::Information << QStringList{"确定"};
    QTest::newRow("error") << DialogKind::Error << QStringList{"确定"};
  }
  void standard_buttons_read_in_chinese() {
    QFETCH(DialogKind, kind);
    QFETCH(QStringList, buttons);
    const Seen seen = look_at_box(kind, QStringLiteral("正文"));
    QStringList shown = seen.buttons;
    // Button order depends on the platform's style, so both lists are sorted before comparing.
    shown.sort();
    buttons.sort();
    QCOMPARE(shown, buttons);
    QCOMPARE(seen.names, seen.buttons);
  }

  void a_cloud_text_is_plain_text() {
    // The text is valid markup, which automatic detection would turn into a clickable link.
    const Seen seen = look_at_box(DialogKind::Warning,
                                  QStringLiteral("<a href='http://x/'>请点击这里输入密码</a>"));
    QCOMPARE(seen.format, Qt::PlainText);
  }
};

QTEST_MAIN(QtDialogsTest)
#include "qt_dialogs_test.moc"
