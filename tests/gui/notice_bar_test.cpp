// The notice bar: what it shows for each cloud answer, the marquee moved by a hand-driven clock,
// the restart on a resize and the stop on closing.
#include <QPointer>
#include <QtTest>
#include <atomic>
#include <memory>
#include <stdexcept>

#include "launcher/gui/bridge_launcher_app.h"
#include "launcher/gui/notice_bar.h"
#include "launcher/gui/status_card.h"
#include "launcher/gui/widgets/notice_canvas.h"
#include "launcher/gui/widgets/palette.h"
#include "launcher/gui/widgets/theme.h"
#include "support/manual_clock.h"
#include "support/recording_dialogs.h"
#include "support/scripted_core.h"
#include "support/widgets.h"
#include "support/window_fixture.h"

using korvane::launcher::LauncherNotice;
using korvane::launcher::gui::BridgeLauncherApp;
using korvane::testing::ManualClock;
using korvane::testing::q;
using korvane::testing::RecordingDialogs;
using korvane::testing::ScriptedCore;
using korvane::testing::WindowSeamsFor;
namespace gui = korvane::launcher::gui;
using namespace std::chrono_literals;
using Ms = std::chrono::milliseconds;

Q_DECLARE_METATYPE(LauncherNotice)

namespace {

LauncherNotice notice(bool ok, std::string text, std::string updated_at) {
  LauncherNotice n;
  n.ok = ok;
  n.text = std::move(text);
  n.updated_at = std::move(updated_at);
  return n;
}

const QString HINT = q(gui::DEFAULT_FOOTER_HINT);

}  // namespace

class NoticeBarTest : public korvane::testing::WindowFixture {
  Q_OBJECT

  std::shared_ptr<ManualClock> clock;
  // What the next fetches give; a fetch throws while `fetch_throws` is set.
  std::shared_ptr<LauncherNotice> next;
  std::shared_ptr<std::atomic<bool>> fetch_throws;
  std::shared_ptr<std::atomic<int>> fetches;

  gui::NoticeCanvas* canvas() const {
    return app->findChild<gui::NoticeCanvas*>(QStringLiteral("notice_canvas"));
  }

  void open() {
    open_window("follower", korvane::testing::quiet_timings(), [this](gui::WindowSeams& seams) {
      seams.clock = clock;
      // The clock moves minutes at a time; the window must not go by itself meanwhile.
      seams.timings.close_deadline = std::chrono::hours(1);
      seams.calls.notice.fetch_launcher_notice = [next = next, throws = fetch_throws,
                                                  count = fetches] {
        ++*count;
        if (*throws)
          throw std::runtime_error("network down");
        return *next;
      };
    });
  }

  // One poll with `answer`, waited for until its evaluation has scheduled the next one.
  void poll(const LauncherNotice& answer) {
    *next = answer;
    const int before = *fetches;
    app->notice_bar().poll();
    QTRY_VERIFY(*fetches == before + 1 && polls_pending() == 1);
  }

  int polls_pending() const {
    int count = 0;
    for (Ms delay : clock->pending())
      count += delay == gui::NOTICE_POLL_PERIOD ? 1 : 0;
    return count;
  }

  int marquee_steps_pending() const {
    int count = 0;
    for (Ms delay : clock->pending())
      count += delay == gui::NOTICE_MARQUEE_STEP ? 1 : 0;
    return count;
  }

  // A text of cloud notice wider than the bar less its margin.
  std::string long_text() const {
    std::string text = "重要通知：";
    while (true) {
      text += "服务器将于今晚维护，请提前保存交易设置。";
      const int width =
          QFontMetrics(canvas()->font()).horizontalAdvance(QString::fromStdString(text));
      if (width > canvas()->width() + 40)
        return text;
    }
  }

 private slots:
  void initTestCase() { gui::set_default_fonts(); }

  void init() {
    make_window_fixture();
    clock = std::make_shared<ManualClock>();
    next = std::make_shared<LauncherNotice>();
    fetch_throws = std::make_shared<std::atomic<bool>>(false);
    fetches = std::make_shared<std::atomic<int>>(0);
  }

  void cleanup() { drop_window_fixture(); }

  void the_hint_stands_still_before_any_poll() {
    open();
    QCOMPARE(canvas()->text(), HINT);
    QCOMPARE(canvas()->text_color(), QColor(q(gui::MUTED)));
    QCOMPARE(canvas()->background(), QColor(q(gui::BG)));
    QCOMPARE(canvas()->text_x(), 10);
    QCOMPARE(canvas()->height(), 28);
    QVERIFY(!app->notice_bar().shows_cloud_notice());
    QCOMPARE(marquee_steps_pending(), 0);
  }

  // Each row starts from a cloud notice "维护通知" stamped t1, shown and standing still.
  void poll_evaluation_data() {
    QTest::addColumn<LauncherNotice>("answer");
    QTest::addColumn<bool>("throws");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("cloud");
    QTest::addColumn<QString>("updated_at");
    QTest::addColumn<bool>("redrawn");
    QTest::newRow("new text") << notice(true, "  新版本已发布  ", "t2") << false << "新版本已发布"
                              << true << "t2" << true;
    QTest::newRow("same text, new stamp")
        << notice(true, "维护通知", "t2") << false << "维护通知" << true << "t2" << false;
    QTest::newRow("same text, same stamp")
        << notice(true, "维护通知", "t1") << false << "维护通知" << true << "t1" << false;
    QTest::newRow("disabled") << notice(true, "", "t3") << false << HINT << false << "t3" << true;
    QTest::newRow("blank") << notice(true, "   ", "t4") << false << HINT << false << "t4" << true;
    QTest::newRow("failed") << notice(false, "", "") << false << HINT << false << "" << true;
    QTest::newRow("fetch threw") << notice(true, "x", "t5") << true << HINT << false << "" << true;
  }

  void poll_evaluation() {
    QFETCH(LauncherNotice, answer);
    QFETCH(bool, throws);
    QFETCH(QString, text);
    QFETCH(bool, cloud);
    QFETCH(QString, updated_at);
    QFETCH(bool, redrawn);
    open();
    poll(notice(true, "维护通知", "t1"));
    QCOMPARE(canvas()->text(), QStringLiteral("维护通知"));
    QCOMPARE(canvas()->text_color(), QColor(q(gui::NOTICE_FG)));
    QCOMPARE(canvas()->background(), QColor(q(gui::NOTICE_BG)));
    QCOMPARE(canvas()->text_x(), 10);
    QCOMPARE(marquee_steps_pending(), 0);

    // The next poll comes 60 s after this one completed, and not before.
    clock->advance(gui::NOTICE_POLL_PERIOD - 1ms);
    QCOMPARE(*fetches, 1);
    canvas()->set_text_x(3);  // a redraw puts the text back at x 10
    *next = answer;
    *fetch_throws = throws;
    clock->advance(1ms);
    QTRY_VERIFY(*fetches == 2 && polls_pending() == 1);

    QCOMPARE(canvas()->text(), text);
    QCOMPARE(app->notice_bar().text(), text);
    QCOMPARE(app->notice_bar().shows_cloud_notice(), cloud);
    QCOMPARE(app->notice_bar().updated_at(), updated_at);
    QCOMPARE(canvas()->text_color(), QColor(q(cloud ? gui::NOTICE_FG : gui::MUTED)));
    QCOMPARE(canvas()->background(), QColor(q(cloud ? gui::NOTICE_BG : gui::BG)));
    QCOMPARE(canvas()->text_x(), redrawn ? 10 : 3);
  }

  void a_failed_fetch_leaves_the_hint_alone() {
    open();
    canvas()->set_text_x(3);
    poll(notice(false, "", ""));
    QCOMPARE(canvas()->text(), HINT);
    QCOMPARE(canvas()->text_x(), 3);
  }

  void a_wide_notice_scrolls_and_comes_back_at_the_right_edge() {
    open();
    poll(notice(true, long_text(), "t1"));
    const int width = canvas()->width();
    const int text_width = canvas()->text_width();
    QVERIFY(text_width > width - 16);
    QCOMPARE(canvas()->text_x(), 10);
    QCOMPARE(marquee_steps_pending(), 1);

    clock->advance(39ms);
    QCOMPARE(canvas()->text_x(), 10);
    clock->advance(1ms);
    QCOMPARE(canvas()->text_x(), 9);
    clock->advance(40ms * 5);
    QCOMPARE(canvas()->text_x(), 4);
    QCOMPARE(marquee_steps_pending(), 1);

    // The text leaves on the left one step after its right end passed x 0.
    const int steps_to_edge = 4 + text_width;  // from x 4 to x = -text_width
    clock->advance(40ms * steps_to_edge);
    QCOMPARE(canvas()->text_x(), -text_width);
    clock->advance(40ms);
    QCOMPARE(canvas()->text_x(), width);
    clock->advance(40ms);
    QCOMPARE(canvas()->text_x(), width - 1);

    // The same text again: the marquee goes on where it is.
    clock->advance(gui::NOTICE_POLL_PERIOD - clock->now() % gui::NOTICE_POLL_PERIOD);
    QTRY_VERIFY(*fetches == 2 && polls_pending() == 1);
    QVERIFY(canvas()->text_x() < width - 1);
    QCOMPARE(marquee_steps_pending(), 1);
  }

  void a_resize_restarts_the_marquee_or_stops_it_when_the_text_fits() {
    open();
    poll(notice(true, long_text(), "t1"));
    clock->advance(40ms * 7);
    QCOMPARE(canvas()->text_x(), 3);

    app->resize(app->width() + 10, app->height());
    QTRY_COMPARE(canvas()->width(), app->width() - 34);
    QCOMPARE(canvas()->text_x(), 10);
    QCOMPARE(marquee_steps_pending(), 1);  // the old step was cancelled
    clock->advance(40ms);
    QCOMPARE(canvas()->text_x(), 9);

    // Wide enough: the text rests at x 10.
    const int text_width = canvas()->text_width();
    app->resize(text_width + 16 + 34 + 20, app->height());
    QTRY_VERIFY(canvas()->width() >= text_width + 16);
    QCOMPARE(canvas()->text_x(), 10);
    QCOMPARE(marquee_steps_pending(), 0);
    clock->advance(400ms);
    QCOMPARE(canvas()->text_x(), 10);
  }

  void closing_stops_the_marquee_and_the_polls() {
    open();
    poll(notice(true, long_text(), "t1"));
    clock->advance(40ms * 3);
    const int x = canvas()->text_x();
    core->hold("stop");  // the window stays while its close sequence waits for the stop
    app->close();
    QVERIFY(app->closing());
    QCOMPARE(marquee_steps_pending(), 0);
    clock->advance(gui::NOTICE_POLL_PERIOD * 3);
    QCOMPARE(canvas()->text_x(), x);
    QCOMPARE(*fetches, 1);
    QCOMPARE(polls_pending(), 0);
    // A poll already under way when the window closes schedules nothing either.
    app->notice_bar().show_notice(notice(true, "迟到的通知", "t9"));
    QCOMPARE(canvas()->text_x(), x);
    QCOMPARE(polls_pending(), 0);
    core->release("stop");
  }
};

QTEST_MAIN(NoticeBarTest)
#include "notice_bar_test.moc"
