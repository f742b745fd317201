// The notice bar at the window's foot: the hint, or the cloud's notice.
#include <QString>

#include "launcher/gui/bridge_launcher_app.h"
#include "launcher/gui/notice_canvas.h"
#include "launcher/gui/palette.h"

namespace korvane::launcher::gui {

namespace {

QColor color_of(std::string_view hex) {
  return QColor(QString::fromLatin1(hex.data(), static_cast<qsizetype>(hex.size())));
}

constexpr int NOTICE_TEXT_X = 10;

}  // namespace

void BridgeLauncherApp::_set_notice_display(const QString& text_in, bool is_admin) {
  QString text = text_in.trimmed();
  if (text.isEmpty())
    text = QString::fromUtf8(DEFAULT_FOOTER_HINT.data(),
                             static_cast<qsizetype>(DEFAULT_FOOTER_HINT.size()));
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
  _stop_notice_marquee();
  notice_canvas->set_text_x(NOTICE_TEXT_X);
  _notice_scroll_x = 0;
  // A text wider than the bar scrolls: the marquee is added with the notice poll.
}

void BridgeLauncherApp::_stop_notice_marquee() {
  if (_notice_marquee_job)
    delete _notice_marquee_job.data();
  _notice_marquee_job = nullptr;
}

void BridgeLauncherApp::_poll_launcher_notice() {
  // The cloud notice poll is added here; until then the bar keeps the hint.
}

}  // namespace korvane::launcher::gui
