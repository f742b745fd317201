/*
 * Shows a guide as numbered steps in one fixed-size window with a row of dots, a title, a
 * read-only body and navigation buttons. open() builds the window afresh and render() fills it;
 * each move only changes step_ and calls render(), which derives the display from it. window_
 * doubles as the "is open" flag, and close() clears it so that a later open() builds a new window.
 * The window frame's close request, the close button and the forward button on the last step all
 * lead to close().
 */
#include "launcher/gui/setup_wizard.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QVBoxLayout>
#include <algorithm>

#include "launcher/gui/texts.h"
#include "launcher/gui/widgets/builders.h"
#include "launcher/gui/widgets/geometry.h"
#include "launcher/gui/widgets/palette.h"
#include "launcher/gui/widgets/theme.h"

namespace korvane::launcher::gui {

namespace {

// The window is 520 px wide with margins of 16 on both sides, which leaves 488, so a title wraps
// shortly before the right margin.
constexpr int TITLE_WRAP_WIDTH = 470;

}  // namespace

// --- the window and its dots

WizardWindow::WizardWindow(QWidget* owner) : QWidget(owner, Qt::Dialog) {}

// Refusing the event leaves hiding and deleting to the callback, so the wizard can clear its own
// pointers first. Without a callback the window simply stays open.
void WizardWindow::closeEvent(QCloseEvent* event) {
  event->ignore();
  if (on_close_request_)
    on_close_request_();
}

WizardDot::WizardDot(QWidget* parent) : QLabel(parent) {
  setTextFormat(Qt::PlainText);
  setCursor(Qt::PointingHandCursor);
  // A hollow dot until the first render() gives it the look of its place in the guide.
  set_look(false, WIZARD_DOT_AHEAD);
}

void WizardDot::set_look(bool filled, const char* color) {
  setText(filled ? QStringLiteral("●") : QStringLiteral("○"));
  // Each call replaces the whole style sheet, so background and size have to be given again along
  // with the colour.
  setStyleSheet(QStringLiteral("QLabel { background: %1; color: %2; font-size: 12pt; }")
                    .arg(q(BG), QLatin1String(color)));
}

void WizardDot::mousePressEvent(QMouseEvent* event) {
  // The callback runs before the base class handles the press, so it must not delete the dot on
  // the spot. go_to() only restyles it.
  if (event->button() == Qt::LeftButton && on_pressed_)
    on_pressed_();
  QLabel::mousePressEvent(event);
}

// --- the wizard

SetupWizard::SetupWizard(QWidget* owner, std::vector<SetupStep> steps)
    : QObject(owner), owner_(owner), steps_(std::move(steps)) {}

void SetupWizard::open() {
  if (window_) {
    // A repeated request keeps the step the user has reached; only a newly built window starts at
    // step 0.
    window_->raise();
    window_->activateWindow();
    return;
  }
  // build() has to come first, since render() writes into the widgets it creates.
  build();
  step_ = 0;
  render();
  // Its size is fixed, so it can be centred before it shows.
  center_toplevel(window_, owner_);
  // Modal to the whole application: the main window takes no input while the guide is open.
  window_->setWindowModality(Qt::ApplicationModal);
  window_->show();
  window_->activateWindow();
  window_->setFocus();
}

void SetupWizard::build() {
  auto* win = new WizardWindow(owner_);
  // The owner is the window's parent and may delete it; window_ is a guarded pointer and then
  // turns null by itself.
  window_ = win;
  win->setWindowTitle(QStringLiteral("使用说明"));
  // The style sheet below selects this name, which keeps the background rule from cascading to the
  // child widgets.
  win->setObjectName(QStringLiteral("help_wizard"));
  win->setStyleSheet(QStringLiteral("QWidget#help_wizard { background: %1; }").arg(q(BG)));
  win->setFixedSize(WIZARD_WIDTH, WIZARD_HEIGHT);
  win->set_on_close_request([this] { close(); });

  auto* rows = new QVBoxLayout(win);
  rows->setContentsMargins(16, 16, 16, 16);
  rows->setSpacing(0);
  rows->addWidget(make_label(win, QStringLiteral("按步骤完成配置（本机跟单无需注册）"), "Muted"));
  rows->addSpacing(10);
  progress_ = make_label(win, QString(), "Muted");
  progress_->setObjectName(QStringLiteral("wizard_progress"));
  rows->addWidget(progress_);
  rows->addSpacing(6);

  auto* dots = new QHBoxLayout;
  dots->setContentsMargins(0, 0, 0, 0);
  dots->setSpacing(8);
  // These are plain pointers, so any left from an earlier window must go before the new dots are
  // added.
  dots_.clear();
  for (int i = 0; i < static_cast<int>(steps_.size()); ++i) {
    auto* dot = new WizardDot(win);
    dot->setObjectName(QStringLiteral("wizard_dot"));
    // The index is captured by value and equals the step's index: the third dot calls go_to(2). It
    // stays right because steps_ is not changed after construction.
    dot->set_on_pressed([this, i] { go_to(i); });
    dots->addWidget(dot);
    dots_.append(dot);
  }
  dots->addStretch(1);
  rows->addLayout(dots);
  rows->addSpacing(8);

  title_ = make_label(win, QString(), "Title");
  title_->setObjectName(QStringLiteral("wizard_title"));
  title_->setStyleSheet(QStringLiteral("QLabel { font-size: 13pt; font-weight: bold; }"));
  title_->setWordWrap(true);
  title_->setMaximumWidth(TITLE_WRAP_WIDTH);
  rows->addWidget(title_);
  rows->addSpacing(8);

  auto* body_frame = new QFrame(win);
  body_frame->setObjectName(QStringLiteral("wizard_body_frame"));
  body_frame->setStyleSheet(QStringLiteral("QFrame#wizard_body_frame { background: %1; border: "
                                           "1px solid %2; }")
                                .arg(q(CARD), q(BORDER)));
  auto* body_layout = new QVBoxLayout(body_frame);
  // One pixel on each side keeps the text area from painting over the frame's 1 px border.
  body_layout->setContentsMargins(1, 1, 1, 1);
  body_ = new QPlainTextEdit(body_frame);
  body_->setObjectName(QStringLiteral("wizard_body"));
  body_->setAccessibleName(QStringLiteral("说明"));
  body_->setReadOnly(true);
  body_->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  body_->setFrameShape(QFrame::NoFrame);
  body_->setStyleSheet(
      QStringLiteral("QPlainTextEdit { background: %1; color: %2; border: none; font-size: 10pt; "
                     "padding: 10px 12px; }")
          .arg(q(CARD), q(TEXT)));
  // The pointer is over the viewport, not the edit itself, so the arrow has to be set there to
  // replace the text cursor.
  body_->viewport()->setCursor(Qt::ArrowCursor);
  body_->setFocusPolicy(Qt::NoFocus);
  body_layout->addWidget(body_);
  // The only row with a stretch factor, so the body takes the height the other rows leave.
  rows->addWidget(body_frame, 1);
  rows->addSpacing(12);

  auto* nav = new QHBoxLayout;
  nav->setContentsMargins(0, 0, 0, 0);
  nav->setSpacing(0);
  previous_ = make_button(win, QStringLiteral("wizard_prev"), QStringLiteral("上一步"));
  next_ = make_button(win, QStringLiteral("wizard_next"), QStringLiteral("我已完成，下一步"),
                      "Primary");
  QPushButton* close_button =
      make_button(win, QStringLiteral("wizard_close"), QStringLiteral("关闭"));
  nav->addWidget(previous_);
  nav->addStretch(1);
  nav->addWidget(next_);
  nav->addSpacing(8);
  nav->addWidget(close_button);
  rows->addLayout(nav);
  connect(previous_, &QPushButton::clicked, this, [this] { previous(); });
  connect(next_, &QPushButton::clicked, this, [this] { next(); });
  connect(close_button, &QPushButton::clicked, this, [this] { close(); });
}

// window_ is cleared before hiding, so a second call returns at the null check and open() can
// already build a new window while the old one awaits deletion. The label and button pointers are
// not reset and may be used only while window_ is set, which render() checks.
void SetupWizard::close() {
  QWidget* win = window_;
  window_ = nullptr;
  dots_.clear();
  if (win == nullptr)
    return;
  // Hiding ends the modal grab at once; the window goes once its events are done.
  win->hide();
  // Deletion is deferred because this call can come from a click or close event of the window
  // itself, whose handlers are still running.
  win->deleteLater();
}

// --- steps

void SetupWizard::render() {
  // A move without an open window changes step_ but draws nothing, and open() sets step_ back to
  // 0.
  if (!window_)
    return;
  const int count = static_cast<int>(steps_.size());
  if (count == 0) {
    progress_->setText(QString());
    title_->setText(QStringLiteral("暂无说明"));
    set_body(QString());
    return;
  }
  // The empty guide has to be dealt with above: with count 0 the upper bound would be -1, below
  // the lower one, which std::clamp does not allow.
  step_ = std::clamp(step_, 0, count - 1);
  const int i = step_;
  progress_->setText(
      QStringLiteral("第 %1 / %2 步 · 完成当前步骤后点「下一步」").arg(i + 1).arg(count));
  const SetupStep& step = steps_[static_cast<size_t>(i)];
  title_->setText(QString::fromStdString(step.title));
  set_body(QString::fromStdString(step.body));
  // With five steps and i = 2, dots 0 and 1 are filled in the "done" colour, dot 2 is filled in
  // the current colour, and dots 3 and 4 are hollow.
  for (int d = 0; d < dots_.size(); ++d) {
    if (d == i)
      dots_[d]->set_look(true, WIZARD_DOT_CURRENT);
    else if (d < i)
      dots_[d]->set_look(true, WIZARD_DOT_DONE);
    else
      dots_[d]->set_look(false, WIZARD_DOT_AHEAD);
  }
  previous_->setEnabled(i > 0);
  // With five steps the label changes at i = 4, where next() closes the wizard instead of moving
  // on. A guide of one step shows it at once.
  next_->setText(i >= count - 1 ? QStringLiteral("完成") : QStringLiteral("我已完成，下一步"));
  // An accessible name takes precedence over the button's text for assistive tools, so it has to
  // follow each change of the label.
  next_->setAccessibleName(next_->text());
}

void SetupWizard::set_body(const QString& text) {
  body_->setReadOnly(false);
  body_->setPlainText(text);
  body_->setReadOnly(true);
  // Caret and scroll bar both go to the top, so a long step starts at its first line wherever the
  // previous one was left.
  body_->moveCursor(QTextCursor::Start);
  body_->verticalScrollBar()->setValue(0);
}

void SetupWizard::go_to(int index) {
  if (steps_.empty())
    return;
  // Out-of-range requests land on the nearest step: with five steps, 9 becomes 4 and -1 becomes 0.
  // Jumping ahead is allowed.
  step_ = std::clamp(index, 0, static_cast<int>(steps_.size()) - 1);
  render();
}

void SetupWizard::previous() {
  if (step_ <= 0)
    return;
  step_ -= 1;
  render();
}

void SetupWizard::next() {
  const int count = static_cast<int>(steps_.size());
  if (count == 0)
    return;
  if (step_ < count - 1) {
    step_ += 1;
    render();
    return;
  }
  // Reached only on the last step, where the forward button reads "完成".
  close();
}

}  // namespace korvane::launcher::gui
