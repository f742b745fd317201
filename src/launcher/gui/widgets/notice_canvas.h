#pragma once

#include <QColor>
#include <QString>
#include <QWidget>
#include <functional>

// The notice bar's drawing surface: one line of text at a movable horizontal position.
namespace korvane::launcher::gui {

class NoticeCanvas : public QWidget {
 public:
  explicit NoticeCanvas(QWidget* parent = nullptr);

  void set_background(const QColor& color);
  void set_text(const QString& text, const QColor& color);
  // The left edge of the text, in pixels from the surface's left edge.
  void set_text_x(int x);

  const QString& text() const { return text_; }
  const QColor& text_color() const { return text_color_; }
  const QColor& background() const { return background_; }
  int text_x() const { return text_x_; }
  // The width the text takes in the surface's font.
  int text_width() const;

  // Called after every change of size, so the text can be laid out again.
  void set_on_resized(std::function<void()> call) { on_resized_ = std::move(call); }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  QString text_;
  QColor text_color_;
  QColor background_;
  int text_x_ = 0;
  std::function<void()> on_resized_;
};

}  // namespace korvane::launcher::gui
