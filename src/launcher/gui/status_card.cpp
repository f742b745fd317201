#include "launcher/gui/status_card.h"

#include <QBoxLayout>
#include <QLabel>
#include <utility>

#include "launcher/core/service/status_text.h"
#include "launcher/gui/busy_gate.h"
#include "launcher/gui/texts.h"
#include "launcher/gui/widgets/builders.h"
#include "launcher/gui/widgets/palette.h"
#include "launcher/gui/widgets/theme.h"

namespace korvane::launcher::gui {

namespace {

constexpr int WRAP_WIDTH = 540;

}  // namespace

// What a status read brings back to the window thread.
struct StatusCard::Reading {
  HealthReport health;
  std::string mode;
  bool autostart = false;
};

StatusCard::StatusCard(const WindowContext& context, QWidget* parent)
    : QWidget(parent), context_(context) {
  Card card(this, QStringLiteral("status_card"), q(BORDER), q(CARD));
  card_ = card.outer();
  auto* layout = new QVBoxLayout(card.body());
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(4);
  status_ = make_label(card.body(), QString());
  status_->setObjectName(QStringLiteral("status_label"));
  detail_ = make_label(card.body(), QString());
  detail_->setObjectName(QStringLiteral("detail_label"));
  detail_->setWordWrap(true);
  detail_->setMaximumWidth(WRAP_WIDTH);
  layout->addWidget(status_);
  layout->addWidget(detail_);
  add_padded(part_rows(this), card_, ROW_PADDING);
  set_lines(QStringLiteral("正在检测…"), QString(), false, true);
}

void StatusCard::show_task_texts(const QString& status, const std::optional<QString>& detail) {
  // A status text also turns the colour to "under way"; an empty detail counts.
  set_lines(status.isEmpty() ? status_->text() : status, detail.value_or(detail_->text()),
            status.isEmpty() ? shown_running_ : std::nullopt, false);
  flush();
}

void StatusCard::restore_live_texts() {
  set_lines(live_status_, live_detail_, live_running_, false);
}

void StatusCard::set_lines(const QString& status, const QString& detail,
                           std::optional<bool> running, bool live) {
  status_->setText(status);
  detail_->setText(detail);
  // Three states: no value gives the muted colour of work under way, true the running colour,
  // false the stopped one.
  const std::string_view color = !running ? MUTED : (*running ? RUNNING : STOPPED);
  status_->setStyleSheet(QStringLiteral("QLabel#status_label { color: %1; }").arg(q(color)));
  shown_running_ = running;
  // Only a live text replaces what restore goes back to. If a task's "◌" text were stored here, it
  // would remain on the card after the task.
  if (live) {
    live_status_ = status;
    live_detail_ = detail;
    live_running_ = running;
  }
}

void StatusCard::show_work(const QString& status, const QString& detail) {
  // Temporary by design: the remembered live state is untouched.
  set_lines(status, detail, std::nullopt, false);
  flush();
}

void StatusCard::stop() {
  stopped_ = true;
}

void StatusCard::flush() {
  // Texts set just now reach the screen before the work that follows: pending layout work, then
  // a synchronous paint of the card. No other event runs here.
  QWidget* window = context_.window;
  // The layout is brought up to date first, so that a longer detail text is painted in its new
  // place and not in the old geometry.
  if (window != nullptr && window->layout() != nullptr)
    window->layout()->activate();
  if (window != nullptr && window->isVisible())
    card_->repaint();
}

// --- the service state

void StatusCard::refresh() {
  // The health check can take seconds against a service that accepts but never answers, so it
  // runs off the window thread, one at a time; a request meanwhile is served by one more read.
  if (reading_) {
    read_again_ = true;
    return;
  }
  reading_ = true;
  // A marked task that begins while the read is out makes the read stale: the task's texts hold
  // the status line while it runs, and the read after it brings the state it left.
  const int tasks_before = context_.busy->marked_tasks_begun();
  context_.runner->run<Reading>(
      [calls = context_.calls->service] {
        Reading reading;
        reading.health = calls.check_health();
        reading.mode = calls.bridge_mode();
        reading.autostart = calls.get_autostart_enabled();
        return reading;
      },
      [this, tasks_before](Result<Reading> reading) {
        reading_ = false;
        if (stopped_ || context_.busy->busy()) {
          read_again_ = false;
          return;
        }
        if (std::exchange(read_again_, false) ||
            context_.busy->marked_tasks_begun() != tasks_before) {
          // Asked again while reading, or a task ran meanwhile: this reading may be older than
          // the question.
          refresh();
          return;
        }
        if (reading)
          apply(reading.value());
        else
          set_lines(QStringLiteral("○ 服务未运行"), q(reading.error()), false, true);
      });
}

void StatusCard::apply(const Reading& reading) {
  const StatusText text = status_text(reading.health, reading.mode);
  // A busy service runs but is not known to be well: shown in the muted colour.
  const std::optional<bool> running =
      reading.health.busy ? std::nullopt : std::optional<bool>(reading.health.healthy);
  set_lines(q(text.status), q(text.detail), running, true);
  emit autostart_read(reading.autostart);
}

void StatusCard::start_polling(std::chrono::milliseconds first, std::chrono::milliseconds period) {
  context_.clock->schedule(this, first, [this, period] { poll(period); });
}

void StatusCard::poll(std::chrono::milliseconds period) {
  if (stopped_)
    return;
  if (!context_.busy->busy())
    refresh();
  context_.clock->schedule(this, period, [this, period] { poll(period); });
}

// --- the bootstrap

void StatusCard::bootstrap() {
  const QString status = QStringLiteral("◌ 正在检测并准备…");
  const QString detail = QStringLiteral("安装/修复与健康检查中");
  set_lines(status, detail, std::nullopt, false);
  context_.busy->run<ActionResult>(
      [calls = context_.calls->service] { return calls.bootstrap_and_ensure_running(); },
      [this](Result<ActionResult> result) {
        const ActionResult done = outcome_of(result);
        const QString message = failure_text(done.message);
        emit bootstrap_returned();
        if (done.ok) {
          set_lines(QStringLiteral("● 服务运行中"), message, true, true);
        } else {
          set_lines(QStringLiteral("○ 服务未运行"), message, false, true);
          context_.dialogs->warning(
              context_.window, QStringLiteral("自动启动未完成"),
              message + QStringLiteral("\n\n可点击「安装/修复服务」或「启动服务」重试。"));
        }
        emit bootstrapped();
      },
      {true, status, detail});
}

}  // namespace korvane::launcher::gui
