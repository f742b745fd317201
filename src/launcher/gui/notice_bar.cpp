#include "launcher/gui/notice_bar.h"

#include <QFrame>
#include <QLayout>
#include <QVBoxLayout>
#include <algorithm>

#include "launcher/gui/texts.h"
#include "launcher/gui/widgets/builders.h"
#include "launcher/gui/widgets/notice_canvas.h"
#include "launcher/gui/widgets/palette.h"

namespace korvane::launcher::gui {

namespace {

QColor color_of(std::string_view hex) {
  return QColor(q(hex));
}

}  // namespace

NoticeBar::NoticeBar(const WindowContext& context, QWidget* parent)
    : QWidget(parent), context_(context) {
  frame_ = colored_frame(this, QStringLiteral("notice_frame"), q(NOTICE_BORDER));
  part_rows(this)->addWidget(frame_);
  auto* layout = new QVBoxLayout(frame_);
  layout->setContentsMargins(1, 1, 1, 1);
  canvas_ = new NoticeCanvas(frame_);
  canvas_->setObjectName(QStringLiteral("notice_canvas"));
  canvas_->setFixedHeight(28);
  QFont font = canvas_->font();
  font.setPointSize(9);
  canvas_->setFont(font);
  canvas_->set_on_resized([this] { lay_out(); });
  layout->addWidget(canvas_);
  display(q(DEFAULT_FOOTER_HINT), false);
}

// Blank text is replaced by the hint before the comparison, so repeated blanks do not redraw
// either. The canvas is still empty at the call from the constructor, which lets that first text
// through.
void NoticeBar::display(const QString& text_in, bool cloud) {
  QString text = text_in.trimmed();
  if (text.isEmpty())
    text = q(DEFAULT_FOOTER_HINT);
  // The same text in the same colours: nothing is redrawn and a running marquee goes on.
  if (!canvas_->text().isEmpty() && text == text_ && cloud == cloud_)
    return;
  text_ = text;
  cloud_ = cloud;
  stop_marquee();
  canvas_->set_background(color_of(cloud ? NOTICE_BG : BG));
  canvas_->set_text(text, color_of(cloud ? NOTICE_FG : MUTED));
  canvas_->set_text_x(NOTICE_TEXT_X);
  scroll_x_ = 0;
  lay_out();
}

// Starts over from the left for new text and after each resize, cancelling the pending step first
// so that two scroll chains cannot run side by side.
void NoticeBar::lay_out() {
  if (stopped_ || canvas_->text().isEmpty())
    return;
  // Applies a pending layout now, so that the width read next is the current one.
  if (QLayout* layout = frame_->layout())
    layout->activate();
  const int width = std::max(1, canvas_->width());
  stop_marquee();
  canvas_->set_text_x(NOTICE_TEXT_X);
  if (canvas_->text_width() <= width - NOTICE_FIT_MARGIN) {
    scroll_x_ = 0;
    return;
  }
  scroll_x_ = NOTICE_TEXT_X;
  marquee_ = context_.clock->schedule(this, NOTICE_MARQUEE_STEP, [this] { tick(); });
}

void NoticeBar::tick() {
  marquee_ = nullptr;
  if (stopped_ || canvas_->text().isEmpty())
    return;
  const int width = std::max(1, canvas_->width());
  scroll_x_ -= 1;
  // Once its right end has left on the left, the text comes in again at the right edge.
  if (scroll_x_ + canvas_->text_width() < 0)
    scroll_x_ = width;
  canvas_->set_text_x(scroll_x_);
  marquee_ = context_.clock->schedule(this, NOTICE_MARQUEE_STEP, [this] { tick(); });
}

void NoticeBar::stop_marquee() {
  if (marquee_)
    marquee_->cancel();
  marquee_ = nullptr;
}

void NoticeBar::stop() {
  stopped_ = true;
  stop_marquee();
}

void NoticeBar::poll() {
  if (stopped_)
    return;
  context_.runner->run<LauncherNotice>(
      [fetch = context_.calls->notice.fetch_launcher_notice] { return fetch(); },
      [this](Result<LauncherNotice> notice) {
        // A fetch that threw counts as no notice.
        show_notice(notice ? notice.value() : LauncherNotice{});
      });
}

void NoticeBar::show_notice(const LauncherNotice& notice) {
  if (stopped_)
    return;
  QString text;
  QString updated;
  if (notice.ok) {
    text = q(notice.text).trimmed();
    updated = q(notice.updated_at);
  }
  if (!text.isEmpty()) {
    if (text != text_ || updated != updated_at_) {
      updated_at_ = updated;
      display(text, true);
    }
  } else if (cloud_ || text_ != q(DEFAULT_FOOTER_HINT)) {
    // No notice, a blank one or a failed fetch: the hint comes back.
    updated_at_ = updated;
    display(q(DEFAULT_FOOTER_HINT), false);
  }
  context_.clock->schedule(this, NOTICE_POLL_PERIOD, [this] { poll(); });
}

}  // namespace korvane::launcher::gui
