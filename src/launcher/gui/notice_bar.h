#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>
#include <chrono>
#include <string_view>

#include "launcher/core/cloud/notice.h"
#include "launcher/gui/window_context.h"

class QFrame;

namespace korvane::launcher::gui {

class NoticeCanvas;
class PendingStep;

// The text's left edge when it stands still, and where a marquee starts.
inline constexpr int NOTICE_TEXT_X = 10;
// A text scrolls when it is wider than the bar less this margin.
inline constexpr int NOTICE_FIT_MARGIN = 16;
inline constexpr std::chrono::milliseconds NOTICE_MARQUEE_STEP{40};
inline constexpr std::chrono::milliseconds NOTICE_POLL_PERIOD{60000};

inline constexpr std::string_view DEFAULT_FOOTER_HINT = "关闭本窗口将停止后台服务";

// The notice bar at the window's foot: the hint, or the cloud's notice in its own colours,
// scrolling as a marquee when too wide, the cloud asked every minute.
class NoticeBar : public QWidget {
  Q_OBJECT

 public:
  NoticeBar(const WindowContext& context, QWidget* parent);

  NoticeCanvas* canvas() const { return canvas_; }

  // Asks the cloud off the window thread; the next poll counts from the end of this one.
  void poll();
  // Shows what a poll brought: a non-blank notice, else the hint.
  void show_notice(const LauncherNotice& notice);
  // The marquee and the polls end.
  void stop();

  const QString& text() const { return text_; }
  bool shows_cloud_notice() const { return cloud_; }
  const QString& updated_at() const { return updated_at_; }

 private:
  void display(const QString& text, bool cloud);
  void lay_out();
  void tick();
  void stop_marquee();

  WindowContext context_;
  QFrame* frame_ = nullptr;
  NoticeCanvas* canvas_ = nullptr;
  QString text_;
  QString updated_at_;
  bool cloud_ = false;
  int scroll_x_ = 0;
  QPointer<PendingStep> marquee_;
  bool stopped_ = false;
};

}  // namespace korvane::launcher::gui
