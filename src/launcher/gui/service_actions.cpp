#include "launcher/gui/service_actions.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QPushButton>
#include <array>

#include "launcher/gui/busy_gate.h"
#include "launcher/gui/texts.h"
#include "launcher/gui/widgets/builders.h"

namespace korvane::launcher::gui {

namespace {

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

ServiceActions::ServiceActions(const WindowContext& context, QWidget* parent)
    : QWidget(parent), context_(context) {
  QFrame* primary_row = plain_frame(this);
  QFrame* service_row = plain_frame(this);
  QHBoxLayout* primary = row_layout(primary_row, 12);
  QHBoxLayout* service = row_layout(service_row, 12);
  for (int i = 0; i < static_cast<int>(SERVICE_ACTIONS.size()); ++i) {
    const ServiceAction& action = SERVICE_ACTIONS[static_cast<size_t>(i)];
    const bool first_row = i < 2;
    QPushButton* button =
        make_button(first_row ? primary_row : service_row, QLatin1String(action.name),
                    QString::fromUtf8(action.text), action.style);
    (first_row ? primary : service)->addWidget(button, 1);
    connect(button, &QPushButton::clicked, this, [this, i] { run_action(i); });
    buttons_.append(button);
  }
  QPushButton* refresh_button =
      make_button(service_row, QStringLiteral("btn_refresh"), QStringLiteral("刷新状态"));
  service->addWidget(refresh_button, 1);
  connect(refresh_button, &QPushButton::clicked, this, &ServiceActions::refresh_requested);
  buttons_.append(refresh_button);
  QVBoxLayout* rows = part_rows(this);
  add_padded(rows, primary_row, ROW_PADDING);
  add_padded(rows, service_row, ROW_PADDING);
}

QList<QWidget*> ServiceActions::buttons() const {
  QList<QWidget*> buttons;
  for (QPushButton* button : buttons_)
    buttons.append(button);
  return buttons;
}

void ServiceActions::run_action(int index) {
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

}  // namespace korvane::launcher::gui
