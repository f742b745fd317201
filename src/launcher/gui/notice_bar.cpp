// The notice bar at the window's foot: the hint, or the cloud's notice, scrolling when too wide.
#include "launcher/gui/notice_bar.h"

#include <QLayout>
#include <QString>
#include <algorithm>

#include "launcher/gui/bridge_launcher_app.h"
#include "launcher/gui/notice_canvas.h"
#include "launcher/gui/palette.h"

namespace korvane::launcher::gui {

namespace {

QColor color_of(std::string_view hex) {
  return QColor(QString::fromLatin1(hex.data(), static_cast<qsizetype>(hex.size())));
}

QString q(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace

void BridgeLauncherApp::_set_notice_display(const QString& text_in, bool is_admin) {
  QString text = text_in.trimmed();
  if (text.isEmpty())
    text = q(DEFAULT_FOOTER_HINT);
  // The same text in the same colours: nothing is redrawn and a running marquee goes on.
  if (notice_canvas != nullptr && !notice_canvas->text().isEmpty() && text == _notice_text &&
      is_admin == _notice_is_admin)
    return;
  _notice_text = text;
  _notice_is_admin = is_admin;
  _stop_notice_marquee();
  if (notice_canvas == nullptr)
    return;
  notice_canvas->set_background(color_of(is_admin ? NOTICE_BG : BG));
  notice_canvas->set_text(text, color_of(is_admin ? NOTICE_FG : MUTED));
  notice_canvas->set_text_x(NOTICE_TEXT_X);
  _notice_scroll_x = 0;
  _layout_notice_text();
}

void BridgeLauncherApp::_layout_notice_text() {
  if (notice_canvas == nullptr || notice_canvas->text().isEmpty())
    return;
  if (QLayout* layout = notice_canvas->parentWidget()->layout())
    layout->activate();
  const int width = std::max(1, notice_canvas->width());
  const int text_width = notice_canvas->text_width();
  _stop_notice_marquee();
  notice_canvas->set_text_x(NOTICE_TEXT_X);
  if (text_width <= width - NOTICE_FIT_MARGIN) {
    _notice_scroll_x = 0;
    return;
  }
  _notice_scroll_x = NOTICE_TEXT_X;
  _notice_marquee_job =
      clock_->schedule(this, NOTICE_MARQUEE_STEP, [this] { _tick_notice_marquee(); });
}

void BridgeLauncherApp::_tick_notice_marquee() {
  _notice_marquee_job = nullptr;
  if (_closing || notice_canvas == nullptr || notice_canvas->text().isEmpty())
    return;
  const int width = std::max(1, notice_canvas->width());
  const int text_width = notice_canvas->text_width();
  _notice_scroll_x -= 1;
  // Once its right end has left on the left, the text comes in again at the right edge.
  if (_notice_scroll_x + text_width < 0)
    _notice_scroll_x = width;
  notice_canvas->set_text_x(_notice_scroll_x);
  _notice_marquee_job =
      clock_->schedule(this, NOTICE_MARQUEE_STEP, [this] { _tick_notice_marquee(); });
}

void BridgeLauncherApp::_stop_notice_marquee() {
  if (_notice_marquee_job)
    _notice_marquee_job->cancel();
  _notice_marquee_job = nullptr;
}

void BridgeLauncherApp::_poll_launcher_notice() {
  if (_closing)
    return;
  auto fetch = calls_.fetch_launcher_notice;
  runner_->run<LauncherNotice>(
      [fetch] { return fetch(); },
      [this](LauncherNotice notice) { _evaluate_launcher_notice(notice); });
}

void BridgeLauncherApp::_evaluate_launcher_notice(const LauncherNotice& notice) {
  if (_closing)
    return;
  QString text;
  QString updated;
  if (notice.ok) {
    text = QString::fromStdString(notice.text).trimmed();
    updated = QString::fromStdString(notice.updated_at);
  }
  if (!text.isEmpty()) {
    if (text != _notice_text || updated != _notice_updated_at) {
      _notice_updated_at = updated;
      _set_notice_display(text, true);
    }
  } else if (_notice_is_admin || _notice_text != q(DEFAULT_FOOTER_HINT)) {
    // No notice, a blank one or a failed fetch: the hint comes back.
    _notice_updated_at = updated;
    _set_notice_display(q(DEFAULT_FOOTER_HINT), false);
  }
  // The next poll counts from the end of this one, so polls never overlap.
  clock_->schedule(this, NOTICE_POLL_PERIOD, [this] { _poll_launcher_notice(); });
}

}  // namespace korvane::launcher::gui
