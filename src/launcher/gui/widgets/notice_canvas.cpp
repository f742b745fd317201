/*
 * Paints one line of text over a solid fill from stored text, colours and offset. The setters
 * store a value and call `update()`, which queues a repaint, so several changes in a row can share
 * one. Scrolling and layout are left to the caller, through `set_text_x` and the resize callback.
 */
#include "launcher/gui/widgets/notice_canvas.h"

#include <QFontMetrics>
#include <QPainter>

namespace korvane::launcher::gui {

NoticeCanvas::NoticeCanvas(QWidget* parent) : QWidget(parent) {
  setFocusPolicy(Qt::NoFocus);
  // Painted whole by paintEvent; the style sheet's background does not apply.
  setAttribute(Qt::WA_OpaquePaintEvent);
}

void NoticeCanvas::set_background(const QColor& color) {
  background_ = color;
  update();
}

void NoticeCanvas::set_text(const QString& text, const QColor& color) {
  text_ = text;
  text_color_ = color;
  update();
}

void NoticeCanvas::set_text_x(int x) {
  text_x_ = x;
  update();
}

int NoticeCanvas::text_width() const {
  return QFontMetrics(font()).horizontalAdvance(text_);
}

void NoticeCanvas::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), background_);
  painter.setPen(text_color_);
  painter.setFont(font());
  // At least as wide as the text, which would otherwise be clipped to the widget's width while
  // scrolled left.
  painter.drawText(QRect(text_x_, 0, std::max(text_width() + 1, width()), height()),
                   Qt::AlignLeft | Qt::AlignVCenter, text_);
}

void NoticeCanvas::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  if (on_resized_)
    on_resized_();
}

}  // namespace korvane::launcher::gui
