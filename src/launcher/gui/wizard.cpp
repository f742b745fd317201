// The setup wizard opened by "使用说明": one step of the role's guide at a time.
#include "launcher/gui/wizard.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>

#include "launcher/gui/bridge_launcher_app.h"
#include "launcher/gui/palette.h"
#include "launcher/gui/theme.h"

namespace korvane::launcher::gui {

namespace {

QString q(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// In pixels; a longer title wraps onto further lines.
constexpr int TITLE_WRAP_WIDTH = 470;

// The label belongs to `parent` and is deleted with it.
QLabel* muted_line(QWidget* parent, const QString& text) {
  auto* label = new QLabel(text, parent);
  set_theme_style(label, "Muted");
  return label;
}

}  // namespace

// --- the window and its dots

WizardWindow::WizardWindow(QWidget* owner) : QWidget(owner, Qt::Dialog) {}

// Refusing the event stops Qt from closing the window itself. The callback decides instead, and
// without one the window stays open.
void WizardWindow::closeEvent(QCloseEvent* event) {
  event->ignore();
  if (on_close_request)
    on_close_request();
}

WizardDot::WizardDot(QWidget* parent) : QLabel(parent) {
  setCursor(Qt::PointingHandCursor);
  // Every dot starts hollow; `_render_wizard_step` gives it its real look.
  set_look(false, WIZARD_DOT_AHEAD);
}

// Done and current dots are both filled, so the colour is what tells them apart.
void WizardDot::set_look(bool filled, const char* color) {
  setText(filled ? QStringLiteral("●") : QStringLiteral("○"));
  setStyleSheet(QStringLiteral("QLabel { background: %1; color: %2; font-size: 12pt; }")
                    .arg(q(BG), QLatin1String(color)));
}

void WizardDot::mousePressEvent(QMouseEvent* event) {
  // The callback restyles the dots without deleting them, so `this` is still valid for the base
  // call below.
  if (event->button() == Qt::LeftButton && on_pressed)
    on_pressed();
  QLabel::mousePressEvent(event);
}

// --- opening and closing

void BridgeLauncherApp::_show_help_wizard() {
  // One wizard at a time: while one is open, a further request brings it to the front and keeps
  // its step.
  if (_help_win) {
    _help_win->raise();
    _help_win->activateWindow();
    return;
  }
  auto* win = new WizardWindow(this);
  _help_win = win;
  win->setWindowTitle(QStringLiteral("使用说明"));
  win->setObjectName(QStringLiteral("help_wizard"));
  win->setStyleSheet(QStringLiteral("QWidget#help_wizard { background: %1; }").arg(q(BG)));
  // Fixed, so that steps with longer or shorter texts do not make the window jump.
  win->setFixedSize(WIZARD_WIDTH, WIZARD_HEIGHT);
  // The title bar's close button takes the same route as the wizard's own, so the members are
  // reset either way.
  win->on_close_request = [this] { _close_help_wizard(); };

  auto* rows = new QVBoxLayout(win);
  rows->setContentsMargins(16, 16, 16, 16);
  rows->setSpacing(0);
  rows->addWidget(muted_line(win, QStringLiteral("按步骤完成配置（本机跟单无需注册）")));
  rows->addSpacing(10);
  QLabel* progress = muted_line(win, QString());
  progress->setObjectName(QStringLiteral("wizard_progress"));
  _wizard_progress_var.bind(progress);
  rows->addWidget(progress);
  rows->addSpacing(6);

  auto* dots = new QHBoxLayout;
  dots->setContentsMargins(0, 0, 0, 0);
  dots->setSpacing(8);
  // Drops pointers to the dots of an earlier window before the new ones go in.
  _wizard_dot_labels.clear();
  for (int i = 0; i < static_cast<int>(_setup_steps.size()); ++i) {
    auto* dot = new WizardDot(win);
    // `i` is captured by value, so each dot keeps its own step. A dot's place in the list equals
    // its step number, which rendering relies on.
    dot->on_pressed = [this, i] { _wizard_goto(i); };
    dots->addWidget(dot);
    _wizard_dot_labels.append(dot);
  }
  dots->addStretch(1);
  rows->addLayout(dots);
  rows->addSpacing(8);

  auto* title = new QLabel(win);
  title->setObjectName(QStringLiteral("wizard_title"));
  set_theme_style(title, "Title");
  // A widget's own sheet beats the application's, so this turns the Title style's 16pt into 13pt.
  title->setStyleSheet(QStringLiteral("QLabel { font-size: 13pt; font-weight: bold; }"));
  title->setWordWrap(true);
  title->setMaximumWidth(TITLE_WRAP_WIDTH);
  _wizard_title_var.bind(title);
  rows->addWidget(title);
  rows->addSpacing(8);

  auto* body_frame = new QFrame(win);
  body_frame->setObjectName(QStringLiteral("wizard_body_frame"));
  // The selector names this one frame. A bare `QFrame` rule would also give a border to the text
  // box inside, which is a QFrame too.
  body_frame->setStyleSheet(QStringLiteral("QFrame#wizard_body_frame { background: %1; border: "
                                           "1px solid %2; }")
                                .arg(q(CARD), q(BORDER)));
  auto* body_layout = new QVBoxLayout(body_frame);
  // One pixel on each side keeps the text box from covering the frame's border.
  body_layout->setContentsMargins(1, 1, 1, 1);
  _wizard_body = new QPlainTextEdit(body_frame);
  _wizard_body->setObjectName(QStringLiteral("wizard_body"));
  _wizard_body->setReadOnly(true);
  _wizard_body->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  _wizard_body->setFrameShape(QFrame::NoFrame);
  _wizard_body->setStyleSheet(
      QStringLiteral("QPlainTextEdit { background: %1; color: %2; border: none; font-size: 10pt; "
                     "padding: 10px 12px; }")
          .arg(q(CARD), q(TEXT)));
  // The text area lies in the viewport, so the cursor is set there; with no focus either, the box
  // reads as a plain page.
  _wizard_body->viewport()->setCursor(Qt::ArrowCursor);
  _wizard_body->setFocusPolicy(Qt::NoFocus);
  body_layout->addWidget(_wizard_body);
  // The stretch of 1 hands the text all the height the other rows leave.
  rows->addWidget(body_frame, 1);
  rows->addSpacing(12);

  auto* nav = new QHBoxLayout;
  nav->setContentsMargins(0, 0, 0, 0);
  nav->setSpacing(0);
  btn_wizard_prev = new QPushButton(QStringLiteral("上一步"), win);
  btn_wizard_next = new QPushButton(QStringLiteral("我已完成，下一步"), win);
  set_theme_style(btn_wizard_next, "Primary");
  auto* close = new QPushButton(QStringLiteral("关闭"), win);
  close->setObjectName(QStringLiteral("wizard_close"));
  nav->addWidget(btn_wizard_prev);
  nav->addStretch(1);
  nav->addWidget(btn_wizard_next);
  nav->addSpacing(8);
  nav->addWidget(close);
  rows->addLayout(nav);
  connect(btn_wizard_prev, &QPushButton::clicked, this, [this] { _wizard_prev(); });
  connect(btn_wizard_next, &QPushButton::clicked, this, [this] { _wizard_next(); });
  connect(close, &QPushButton::clicked, this, [this] { _close_help_wizard(); });

  // Each opening begins at the first step. Rendering comes after the dots, text box and buttons
  // exist, since it fills them.
  _wizard_step = 0;
  _render_wizard_step();
  // Centring waits 50 ms, by when the window is normally shown. With `win` as context, the call is
  // dropped if the window is deleted first.
  QTimer::singleShot(50, win, [this, win] { _center_toplevel(win); });
  // Modal to the whole application: the main window takes no input while the guide is open.
  win->setWindowModality(Qt::ApplicationModal);
  win->show();
  win->activateWindow();
  win->setFocus();
}

// The members are cleared before the window is touched, so a second call finds null and returns,
// and no pointer to a dot outlives its window.
void BridgeLauncherApp::_close_help_wizard() {
  QWidget* win = _help_win;
  _help_win = nullptr;
  _wizard_dot_labels.clear();
  if (win == nullptr)
    return;
  // Hiding ends the modal grab at once; the window goes once its events are done.
  win->hide();
  win->deleteLater();
}

// --- steps

void BridgeLauncherApp::_render_wizard_step() {
  const int count = static_cast<int>(_setup_steps.size());
  // With no steps a placeholder title is shown and the buttons are left alone. Returning here also
  // protects the clamp below, whose upper bound would be -1.
  if (count == 0) {
    _wizard_progress_var.set(QString());
    _wizard_title_var.set(QStringLiteral("暂无说明"));
    _set_wizard_body(QString());
    return;
  }
  _wizard_step = std::clamp(_wizard_step, 0, count - 1);
  const int i = _wizard_step;
  // Steps count from 0 inside and from 1 on screen: step 0 of 5 reads "第 1 / 5 步".
  _wizard_progress_var.set(
      QStringLiteral("第 %1 / %2 步 · 完成当前步骤后点「下一步」").arg(i + 1).arg(count));
  const SetupStep& step = _setup_steps[static_cast<size_t>(i)];
  _wizard_title_var.set(QString::fromStdString(step.title));
  _set_wizard_body(QString::fromStdString(step.body));
  // At step 2 of five, dots 0 and 1 look done, 2 current, 3 and 4 ahead. Going back turns later
  // dots hollow again, since nothing records which steps were finished.
  for (int d = 0; d < _wizard_dot_labels.size(); ++d) {
    auto* dot = dynamic_cast<WizardDot*>(_wizard_dot_labels[d]);
    if (dot == nullptr)
      continue;
    if (d == i)
      dot->set_look(true, WIZARD_DOT_CURRENT);
    else if (d < i)
      dot->set_look(true, WIZARD_DOT_DONE);
    else
      dot->set_look(false, WIZARD_DOT_AHEAD);
  }
  if (btn_wizard_prev)
    btn_wizard_prev->setEnabled(i > 0);
  // On the last step the button reads "完成", matching `_wizard_next`, which then closes the wizard.
  if (btn_wizard_next)
    btn_wizard_next->setText(i >= count - 1 ? QStringLiteral("完成")
                                            : QStringLiteral("我已完成，下一步"));
}

void BridgeLauncherApp::_set_wizard_body(const QString& text) {
  if (!_wizard_body)
    return;
  _wizard_body->setReadOnly(false);
  _wizard_body->setPlainText(text);
  _wizard_body->setReadOnly(true);
  // Each step's text starts at its first line, however far the previous one was scrolled.
  _wizard_body->moveCursor(QTextCursor::Start);
  _wizard_body->verticalScrollBar()->setValue(0);
}

void BridgeLauncherApp::_wizard_goto(int index) {
  if (_setup_steps.empty())
    return;
  // Out-of-range indexes go to the nearest step: with four steps, 7 becomes 3 and -1 becomes 0.
  _wizard_step = std::clamp(index, 0, static_cast<int>(_setup_steps.size()) - 1);
  _render_wizard_step();
}

void BridgeLauncherApp::_wizard_prev() {
  // On the first step nothing happens, so the index never drops below 0 here.
  if (_wizard_step <= 0)
    return;
  _wizard_step -= 1;
  _render_wizard_step();
}

void BridgeLauncherApp::_wizard_next() {
  const int count = static_cast<int>(_setup_steps.size());
  if (count == 0)
    return;
  if (_wizard_step < count - 1) {
    _wizard_step += 1;
    _render_wizard_step();
    return;
  }
  // Past the last step an open wizard closes; with no window open, the steps start again from the
  // first.
  if (_help_win) {
    _close_help_wizard();
    return;
  }
  _wizard_step = 0;
  _render_wizard_step();
}

}  // namespace korvane::launcher::gui
