#include "launcher/gui/status_card.h"

#include <QBoxLayout>
#include <QCheckBox>
#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <array>

#include "launcher/core/service/status_text.h"
#include "launcher/gui/texts.h"
#include "launcher/gui/widgets/builders.h"
#include "launcher/gui/widgets/palette.h"
#include "launcher/gui/widgets/theme.h"

namespace korvane::launcher::gui {

namespace {

constexpr int WRAP_WIDTH = 540;

// A service button, what it asks of the library, and how its task and result are told.
struct ServiceAction {
  const char* name;
  const char* text;
  const char* style;
  ActionResult (*work)(const ServiceCalls&);
  const char* busy_status;
  const char* busy_detail;
  const char* ok_title;
  const char* failed_title;
  DialogKind failed_kind;
};

const std::array<ServiceAction, 3> SERVICE_ACTIONS{{
    {"btn_start", "启动服务", "Primary",
     [](const ServiceCalls& calls) {
       calls.install_or_repair();  // a failed repair still lets an existing copy start
       return calls.start_bridge();
     },
     "◌ 正在启动服务…", "安装检查并启动 Bridge", "启动", "启动失败", DialogKind::Error},
    {"btn_stop", "停止", nullptr, [](const ServiceCalls& calls) { return calls.stop_bridge(); },
     "◌ 正在停止服务…", "请稍候", "停止", "停止", DialogKind::Warning},
    {"btn_install", "安装/修复服务", nullptr,
     [](const ServiceCalls& calls) { return calls.install_or_repair(); }, "◌ 正在安装/修复服务…",
     "请稍候，勿重复点击", "安装/修复服务", "安装/修复失败", DialogKind::Error},
}};

}  // namespace

// What a status read brings back to the window thread.
struct StatusCard::Reading {
  HealthReport health;
  std::string mode;
  bool autostart = false;
};

StatusCard::StatusCard(const WindowContext& context, QWidget* parent)
    : QObject(parent), context_(context) {
  build_card(parent);
  build_actions(parent);
  build_key_row(parent);
  set_lines(QStringLiteral("正在检测…"), QString(), false, true);
}

void StatusCard::build_card(QWidget* parent) {
  Card card(parent, QStringLiteral("status_card"), q(BORDER), q(CARD));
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
}

void StatusCard::build_actions(QWidget* parent) {
  primary_row_ = plain_frame(parent);
  service_row_ = plain_frame(parent);
  QHBoxLayout* primary = row_layout(primary_row_, 12);
  QHBoxLayout* service = row_layout(service_row_, 12);
  for (int i = 0; i < static_cast<int>(SERVICE_ACTIONS.size()); ++i) {
    const ServiceAction& action = SERVICE_ACTIONS[static_cast<size_t>(i)];
    const bool first_row = i < 2;
    QPushButton* button =
        make_button(first_row ? primary_row_ : service_row_, QLatin1String(action.name),
                    QString::fromUtf8(action.text), action.style);
    (first_row ? primary : service)->addWidget(button, 1);
    connect(button, &QPushButton::clicked, this, [this, i] { run_action(i); });
    buttons_.append(button);
  }
  QPushButton* refresh_button =
      make_button(service_row_, QStringLiteral("btn_refresh"), QStringLiteral("刷新状态"));
  service->addWidget(refresh_button, 1);
  connect(refresh_button, &QPushButton::clicked, this, [this] { refresh(); });
  buttons_.append(refresh_button);

  autostart_ = new QCheckBox(QStringLiteral("开机自动启动服务"), parent);
  autostart_->setObjectName(QStringLiteral("chk_autostart"));
  autostart_->setAccessibleName(autostart_->text());
  // The user's click: the box already shows the requested state.
  connect(autostart_, &QCheckBox::clicked, this, [this] { toggle_autostart(); });
}

void StatusCard::build_key_row(QWidget* parent) {
  key_row_ = plain_frame(parent);
  QHBoxLayout* layout = row_layout(key_row_, 0);
  QLabel* caption = make_label(key_row_, QStringLiteral("当前 User Key："), "Muted");
  key_ = make_label(key_row_, QStringLiteral("（未设置）"), "Card");
  key_->setObjectName(QStringLiteral("user_key_label"));
  key_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  key_->setAccessibleName(caption->text());
  use_key_font(key_);
  layout->addWidget(caption);
  layout->addWidget(key_);
  layout->addStretch(1);
}

void StatusCard::add_to(QBoxLayout* rows, const QMargins& margins) {
  add_padded(rows, card_, margins);
  add_padded(rows, primary_row_, margins);
  add_padded(rows, service_row_, margins);
}

QList<QWidget*> StatusCard::action_buttons() const {
  QList<QWidget*> buttons;
  for (QPushButton* button : buttons_)
    buttons.append(button);
  return buttons;
}

BusyDisplay StatusCard::busy_display() {
  BusyDisplay display;
  display.show = [this](const QString& status, const std::optional<QString>& detail) {
    // A status text also turns the colour to "under way"; an empty detail counts.
    set_lines(status.isEmpty() ? status_->text() : status, detail.value_or(detail_->text()),
              status.isEmpty() ? shown_running_ : std::nullopt, false);
    flush();
  };
  display.restore = [this] { set_lines(live_status_, live_detail_, live_running_, false); };
  display.refresh = [this] { refresh(); };
  return display;
}

void StatusCard::set_lines(const QString& status, const QString& detail,
                           std::optional<bool> running, bool live) {
  status_->setText(status);
  detail_->setText(detail);
  const std::string_view color = !running ? MUTED : (*running ? RUNNING : STOPPED);
  status_->setStyleSheet(QStringLiteral("QLabel#status_label { color: %1; }").arg(q(color)));
  shown_running_ = running;
  if (live) {
    live_status_ = status;
    live_detail_ = detail;
    live_running_ = running;
  }
}

void StatusCard::show_work(const QString& status, const QString& detail) {
  set_lines(status, detail, std::nullopt, false);
  flush();
}

void StatusCard::flush() {
  // Texts set just now reach the screen before the work that follows: pending layout work, then
  // a synchronous paint of the card. No other event runs here.
  QWidget* window = context_.window;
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
  context_.runner->run<Reading>(
      [calls = context_.calls->service] {
        Reading reading;
        reading.health = calls.check_health();
        reading.mode = calls.bridge_mode();
        reading.autostart = calls.get_autostart_enabled();
        return reading;
      },
      [this](Result<Reading> reading) {
        reading_ = false;
        // While a marked task runs (or the window closes) its own texts hold the status line;
        // the refresh after the task brings the live state.
        if (context_.is_closing() || context_.busy->busy()) {
          read_again_ = false;
          return;
        }
        if (read_again_) {
          // Asked again while reading: this reading may be older than the question.
          read_again_ = false;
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
  autostart_->setChecked(reading.autostart);
}

void StatusCard::start_polling(std::chrono::milliseconds first, std::chrono::milliseconds period) {
  context_.clock->schedule(this, first, [this, period] { poll(period); });
}

void StatusCard::poll(std::chrono::milliseconds period) {
  if (context_.is_closing())
    return;
  if (!context_.busy->busy())
    refresh();
  context_.clock->schedule(this, period, [this, period] { poll(period); });
}

void StatusCard::refresh_user_key() {
  struct KeyLine {
    std::string key;
    bool guest = false;
  };
  context_.runner->run<KeyLine>(
      [calls = context_.calls->service] {
        return KeyLine{calls.bridge_user_key(), calls.is_guest()};
      },
      [this](Result<KeyLine> line) {
        const QString key = line ? q(line->key) : QString();
        if (key.isEmpty())
          key_->setText(QStringLiteral("（未设置）"));
        else if (line->guest)
          key_->setText(key + QStringLiteral("（本机客人）"));
        else
          key_->setText(key);
      });
}

// --- actions

void StatusCard::bootstrap(std::function<void()> then) {
  const QString status = QStringLiteral("◌ 正在检测并准备…");
  const QString detail = QStringLiteral("安装/修复与健康检查中");
  set_lines(status, detail, std::nullopt, false);
  context_.busy->run<ActionResult>(
      [calls = context_.calls->service] { return calls.bootstrap_and_ensure_running(); },
      [this, then = std::move(then)](Result<ActionResult> result) {
        const ActionResult done = outcome_of(result);
        const QString message = failure_text(done.message);
        // The first start may just have been given a guest key.
        refresh_user_key();
        if (done.ok) {
          set_lines(QStringLiteral("● 服务运行中"), message, true, true);
        } else {
          set_lines(QStringLiteral("○ 服务未运行"), message, false, true);
          context_.dialogs->warning(
              context_.window, QStringLiteral("自动启动未完成"),
              message + QStringLiteral("\n\n可点击「安装/修复服务」或「启动服务」重试。"));
        }
        if (then)
          then();
      },
      {true, status, detail});
}

void StatusCard::run_action(int index) {
  const ServiceAction& action = SERVICE_ACTIONS[static_cast<size_t>(index)];
  context_.busy->run<ActionResult>(
      [calls = context_.calls->service, work = action.work] { return work(calls); },
      [this, &action](Result<ActionResult> result) {
        const ActionResult done = outcome_of(result);
        if (done.ok)
          context_.dialogs->info(context_.window, QString::fromUtf8(action.ok_title),
                                 q(done.message));
        else
          context_.dialogs->message(action.failed_kind, context_.window,
                                    QString::fromUtf8(action.failed_title),
                                    failure_text(done.message));
      },
      {true, QString::fromUtf8(action.busy_status), QString::fromUtf8(action.busy_detail)});
}

void StatusCard::toggle_autostart() {
  const bool requested = autostart_->isChecked();
  struct Toggled {
    ActionResult result;
    bool enabled = false;
  };
  context_.busy->run<Toggled>(
      [calls = context_.calls->service, requested] {
        Toggled toggled{calls.set_autostart(requested), requested};
        if (!toggled.result.ok)
          toggled.enabled = calls.get_autostart_enabled();
        return toggled;
      },
      [this](Result<Toggled> toggled) {
        const ActionResult done =
            toggled ? toggled->result : ActionResult::failure(toggled.error());
        if (done.ok) {
          context_.dialogs->info(context_.window, QStringLiteral("开机自启"), q(done.message));
          return;
        }
        // Set back to the registry's state before the error shows.
        autostart_->setChecked(toggled && toggled->enabled);
        context_.dialogs->error(context_.window, QStringLiteral("开机自启"), q(done.message));
      },
      {true, QString(), std::nullopt});
}

}  // namespace korvane::launcher::gui
