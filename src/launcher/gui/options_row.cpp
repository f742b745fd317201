#include "launcher/gui/options_row.h"

#include <QCheckBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QPushButton>

#include "launcher/gui/busy_gate.h"
#include "launcher/gui/texts.h"
#include "launcher/gui/widgets/builders.h"

namespace korvane::launcher::gui {

OptionsRow::OptionsRow(const WindowContext& context, QWidget* parent)
    : QWidget(parent), context_(context) {
  QFrame* row = plain_frame(this);
  QHBoxLayout* layout = row_layout(row, 0);
  autostart_ = new QCheckBox(QStringLiteral("开机自动启动服务"), row);
  autostart_->setObjectName(QStringLiteral("chk_autostart"));
  autostart_->setAccessibleName(autostart_->text());
  connect(autostart_, &QCheckBox::clicked, this, [this] { toggle_autostart(); });
  QPushButton* settings =
      make_button(row, QStringLiteral("btn_settings"), QStringLiteral("设置 User Key"));
  QPushButton* help = make_button(row, QStringLiteral("btn_help"), QStringLiteral("使用说明"));
  QPushButton* support =
      make_button(row, QStringLiteral("btn_support"), QStringLiteral("客服微信"));
  layout->addWidget(autostart_);
  layout->addStretch(1);
  layout->addWidget(settings);
  layout->addSpacing(8);
  layout->addWidget(help);
  layout->addSpacing(8);
  layout->addWidget(support);
  connect(settings, &QPushButton::clicked, this, &OptionsRow::settings_requested);
  connect(help, &QPushButton::clicked, this, &OptionsRow::help_requested);
  connect(support, &QPushButton::clicked, this, &OptionsRow::support_requested);
  add_padded(part_rows(this), row, ROW_PADDING);
}

void OptionsRow::show_autostart(bool enabled) {
  autostart_->setChecked(enabled);
}

void OptionsRow::toggle_autostart() {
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
