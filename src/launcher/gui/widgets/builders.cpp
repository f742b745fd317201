#include "launcher/gui/widgets/builders.h"

#include <QDialog>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "launcher/gui/widgets/theme.h"

namespace korvane::launcher::gui {

QPushButton* make_button(QWidget* parent, const QString& name, const QString& text,
                         const char* style) {
  auto* button = new QPushButton(text, parent);
  button->setObjectName(name);
  button->setAccessibleName(text);
  if (style != nullptr)
    set_theme_style(button, style);
  return button;
}

QLabel* make_label(QWidget* parent, const QString& text, const char* style) {
  auto* label = new QLabel(parent);
  label->setTextFormat(Qt::PlainText);
  label->setText(text);
  if (style != nullptr)
    set_theme_style(label, style);
  return label;
}

QFrame* plain_frame(QWidget* parent) {
  auto* frame = new QFrame(parent);
  frame->setFrameShape(QFrame::NoFrame);
  return frame;
}

QFrame* colored_frame(QWidget* parent, const QString& name, const QString& color) {
  QFrame* frame = plain_frame(parent);
  frame->setObjectName(name);
  frame->setStyleSheet(QStringLiteral("QFrame#%1 { background: %2; }").arg(name, color));
  return frame;
}

QHBoxLayout* row_layout(QWidget* row, int spacing) {
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(spacing);
  return layout;
}

void add_padded(QBoxLayout* rows, QWidget* widget, const QMargins& margins, int index) {
  auto* pad = new QVBoxLayout;
  pad->setContentsMargins(margins);
  pad->setSpacing(0);
  pad->addWidget(widget);
  rows->insertLayout(index, pad);
}

QVBoxLayout* part_rows(QWidget* part) {
  auto* rows = new QVBoxLayout(part);
  rows->setContentsMargins(0, 0, 0, 0);
  rows->setSpacing(0);
  return rows;
}

QVBoxLayout* dialog_rows(QDialog* dialog, const QString& name, const QString& fill,
                         const QMargins& margins) {
  dialog->setObjectName(name);
  dialog->setStyleSheet(QStringLiteral("QDialog#%1 { background: %2; }").arg(name, fill));
  auto* rows = new QVBoxLayout(dialog);
  rows->setContentsMargins(margins);
  rows->setSpacing(0);
  rows->setSizeConstraint(QLayout::SetFixedSize);
  return rows;
}

QLabel* dialog_heading(QWidget* parent, const QString& text) {
  QLabel* heading = make_label(parent, text, "Card");
  heading->setStyleSheet(QStringLiteral("QLabel { font-size: 11pt; font-weight: bold; }"));
  return heading;
}

Card::Card(QWidget* parent, const QString& name, const QString& border, const QString& fill) {
  outer_ = plain_frame(parent);
  outer_->setObjectName(name);
  auto* outer_layout = new QVBoxLayout(outer_);
  outer_layout->setContentsMargins(0, 0, 0, 0);
  QFrame* edge = colored_frame(outer_, name + QStringLiteral("_edge"), border);
  outer_layout->addWidget(edge);
  auto* edge_layout = new QVBoxLayout(edge);
  edge_layout->setContentsMargins(1, 1, 1, 1);
  QFrame* inner = colored_frame(edge, name + QStringLiteral("_inner"), fill);
  edge_layout->addWidget(inner);
  auto* inner_layout = new QVBoxLayout(inner);
  inner_layout->setContentsMargins(14, 12, 14, 12);
  body_ = colored_frame(inner, name + QStringLiteral("_body"), fill);
  inner_layout->addWidget(body_);
}

}  // namespace korvane::launcher::gui
