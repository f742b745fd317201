#include "launcher/gui/update_card.h"

#include <QFrame>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QStringList>
#include <QVBoxLayout>
#include <algorithm>

#include "launcher/core/paths/constants.h"
#include "launcher/core/paths/launcher_settings.h"
#include "launcher/core/terminals/ea_kinds.h"
#include "launcher/core/terminals/ea_payload.h"
#include "launcher/core/update/changelog.h"
#include "launcher/core/update/pending_reinstall.h"
#include "launcher/gui/texts.h"
#include "launcher/gui/web_links.h"
#include "launcher/gui/widgets/builders.h"
#include "launcher/gui/widgets/palette.h"

namespace korvane::launcher::gui {

namespace {

constexpr int UPDATE_WRAP_WIDTH = 520;

}  // namespace

QString update_card_text(const UpdateInfo& info) {
  const QString latest = info.latest_version.empty() ? QStringLiteral("?") : q(info.latest_version);
  const QString current =
      info.current_version.empty() ? q(LOCAL_BRIDGE_VERSION) : q(info.current_version);
  const QString note =
      info.message.empty() ? QStringLiteral("发现新版本，可一键下载并安装。") : q(info.message);
  QString text = QStringLiteral("发现新版本 ") + latest + QStringLiteral("（当前 ") + current +
                 QStringLiteral("）\n") + note;
  const std::string brief =
      info.changelog ? format_changelog_brief(*info.changelog, 3) : std::string();
  if (!brief.empty())
    text += QStringLiteral("\n更新内容：\n") + q(brief);
  // Either sign is enough here, and the role is not looked at; the exact kinds are worked out by
  // ea_reinstall_kinds() when the installer is offered.
  if (info.requires_ea_reinstall || !info.ea_reinstall_kinds.empty())
    text += QStringLiteral("\n⚠ 本次更新包含 EA 改动，安装启动器后请重新「一键安装 EA」。");
  return text;
}

QString update_page_address(const std::optional<UpdateInfo>& info, const QString& admin) {
  const QString address = info && !info->update_url.empty() ? q(info->update_url) : admin;
  // An address under /api/installer/ is replaced by the admin page, as is a missing one, so the
  // browser opens a page rather than an installer address.
  return address.contains(QStringLiteral("/api/installer/")) ? admin : address;
}

QString kind_names(const std::vector<std::string>& kinds) {
  QStringList names;
  for (const auto& kind : kinds)
    names << q(ea_kind_display_name(kind));
  return names.join(QStringLiteral("、"));
}

UpdateCard::UpdateCard(const WindowContext& context, QWidget* parent)
    : QWidget(parent), context_(context) {
  Card card(this, QStringLiteral("update_card"), q(UPDATE_BORDER), q(UPDATE_FILL));
  add_padded(part_rows(this), card.outer(), ROW_PADDING);
  auto* layout = new QVBoxLayout(card.body());
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(8);
  label_ = make_label(card.body(), QString());
  label_->setObjectName(QStringLiteral("update_label"));
  label_->setWordWrap(true);
  label_->setMaximumWidth(UPDATE_WRAP_WIDTH);
  progress_ = new QProgressBar(card.body());
  progress_->setObjectName(QStringLiteral("update_progress"));
  progress_->setAccessibleName(QStringLiteral("下载进度"));
  progress_->setRange(0, 100);
  progress_->setValue(0);
  progress_->setTextVisible(false);
  progress_->hide();
  QFrame* buttons = plain_frame(card.body());
  buttons->setObjectName(QStringLiteral("update_btns"));
  QHBoxLayout* row = row_layout(buttons, 8);
  update_ = make_button(buttons, QStringLiteral("btn_update"), QStringLiteral("下载并安装更新"),
                        "Accent");
  page_ = make_button(buttons, QStringLiteral("btn_update_web"), QStringLiteral("打开网页下载"));
  row->addWidget(update_);
  row->addWidget(page_);
  row->addStretch(1);
  layout->addWidget(label_);
  layout->addWidget(progress_);
  layout->addWidget(buttons);
  connect(update_, &QPushButton::clicked, this, [this] { download(); });
  connect(page_, &QPushButton::clicked, this, [this] { open_page(); });
  // Built but not shown: a check that finds an update shows it.
  hide();
}

// --- the check

void UpdateCard::start_checking(std::chrono::milliseconds first) {
  context_.clock->schedule(this, first, [this] { periodic_check(); });
}

void UpdateCard::periodic_check() {
  if (stopped_)
    return;
  check();
  context_.clock->schedule(this, UPDATE_CHECK_INTERVAL, [this] { periodic_check(); });
}

void UpdateCard::check() {
  if (stopped_)
    return;
  // One check at a time: a cloud that never answers holds one thread, not one every turn.
  if (checking_) {
    check_again_ = true;
    return;
  }
  checking_ = true;
  context_.runner->run<UpdateInfo>(
      [check = context_.calls->update.check, role = context_.role] { return check(role); },
      [this](Result<UpdateInfo> info) {
        checking_ = false;
        if (stopped_)
          return;
        if (info) {
          apply(std::move(info).value());
        } else {
          UpdateInfo failed;
          failed.error = info.error();
          apply(std::move(failed));
        }
        if (std::exchange(check_again_, false))
          check();
      });
}

void UpdateCard::apply(UpdateInfo info) {
  info_ = std::move(info);
  if (!info_->needs_update) {
    hide();
    return;
  }
  label_->setText(update_card_text(*info_));
  const bool appears = isHidden();
  show();
  if (!downloading_)
    set_buttons_enabled(true);
  if (appears)
    emit shown();
}

// --- the download and the installer

void UpdateCard::set_buttons_enabled(bool enabled) {
  update_->setEnabled(enabled);
  page_->setEnabled(enabled);
}

void UpdateCard::show_progress(bool show, std::optional<double> fraction) {
  if (!show) {
    // The range is put back as well as the value, since the bar may have been left in its busy
    // state.
    progress_->setRange(0, 100);
    progress_->setValue(0);
    progress_->hide();
    return;
  }
  progress_->show();
  if (!fraction) {
    // Qt's busy indicator: the bar steps by itself while its range is empty.
    progress_->setRange(0, 0);
    return;
  }
  // A maximum of 0 means the last report had no fraction; without a real range the value below
  // could not be shown.
  if (progress_->maximum() == 0)
    progress_->setRange(0, 100);
  // The fraction is cut to a whole percent and kept in range: 0.456 shows 45, and 1.2 shows 100.
  progress_->setValue(std::clamp(static_cast<int>(*fraction * 100), 0, 100));
}

void UpdateCard::download() {
  if (downloading_ || stopped_)
    return;
  downloading_ = true;
  set_buttons_enabled(false);
  label_->setText(QStringLiteral("正在下载安装包…"));
  show_progress(true, 0.0);
  std::optional<std::string> address;
  if (info_)
    address = info_->update_url;
  // The reports reach the window in order and before the result; none is applied once the
  // window is closing.
  TaskRunner* runner = context_.runner;
  ProgressCallback progress = [runner, this](const std::string& message,
                                             std::optional<double> fraction) {
    runner->post([this, text = q(message), fraction] {
      if (stopped_ || !downloading_)
        return;
      label_->setText(text);
      show_progress(true, fraction);
    });
  };
  context_.busy->run<Result<std::filesystem::path>>(
      [download = context_.calls->update.download, role = context_.role, address, progress] {
        return download(role, address, progress);
      },
      [this, offered = info_](Result<Result<std::filesystem::path>> result) {
        downloading_ = false;
        show_progress(false);
        if (!result)
          report_download_failure(result.error());
        else if (!result->ok())
          report_download_failure(result->error());
        else
          offer_installer(result->value(), offered);
      },
      BusyTexts{false, {}, std::nullopt});
}

void UpdateCard::report_download_failure(const std::string& error) {
  const QString failure = failure_text(error);
  // The prefix is taken off the failure so that the label does not say "下载失败" twice; the question
  // below uses the full text.
  label_->setText(QStringLiteral("下载失败：") +
                  without_prefix(failure, QStringLiteral("下载失败")));
  set_buttons_enabled(true);
  if (context_.dialogs->ask_yes_no(context_.window, QStringLiteral("下载失败"),
                                   failure + QStringLiteral("\n\n是否打开网页手动下载？")))
    open_page();
}

void UpdateCard::offer_installer(const std::filesystem::path& installer,
                                 const std::optional<UpdateInfo>& offered) {
  label_->setText(QStringLiteral("下载完成：") + path_text(installer.filename()));
  set_buttons_enabled(true);
  // The release that was downloaded, even when a later check no longer offers it.
  const std::vector<std::string> kinds =
      offered ? ea_reinstall_kinds(*offered, context_.role) : std::vector<std::string>{};
  QString ea_note;
  if (!kinds.empty())
    ea_note = QStringLiteral("\n\n⚠ 本次更新包含 EA 改动。安装完成后请重新「一键安装 ") +
              kind_names(kinds) + QStringLiteral(" EA」。");
  const QString question =
      QStringLiteral(
          "安装包已下载完成。\n\n是否立即运行安装程序？\n"
          "将先关闭本启动器与 Bridge，以便覆盖安装；安装结束页请保持勾选「打开启动器」。") +
      ea_note;
  if (!context_.dialogs->ask_yes_no(context_.window, QStringLiteral("安装更新"), question))
    return;
  const std::string version = offered ? offered->latest_version : std::string();
  context_.busy->run<ActionResult>(
      [launch = context_.calls->update.launch, installer, kinds, version] {
        if (!kinds.empty())
          mark_pending_ea_reinstall(kinds, version);
        return launch(installer);
      },
      [this, with_kinds = !kinds.empty()](Result<ActionResult> result) {
        const ActionResult launched = outcome_of(result);
        if (!launched.ok) {
          context_.dialogs->error(context_.window, QStringLiteral("安装更新"), q(launched.message));
          open_web_page(context_, [] { return admin_url(); });
          return;
        }
        QString text = q(launched.message) + QStringLiteral(
                                                 "\n\n本窗口即将关闭。请在安装向导中完成安装；"
                                                 "结束后会自动打开新版启动器。");
        if (with_kinds)
          text += QStringLiteral("\n打开后将提示重新一键安装 EA。");
        context_.dialogs->info(context_.window, QStringLiteral("安装更新"), text);
        emit exiting();
        context_.calls->update.exit_process(0);
      },
      BusyTexts{false, {}, std::nullopt});
}

// --- pages

void UpdateCard::open_page() {
  open_web_page(context_,
                [info = info_] { return update_page_address(info, q(admin_url())).toStdString(); });
}

// --- the reinstall after an update

void UpdateCard::offer_pending_reinstall() {
  context_.runner->run<std::vector<std::string>>(
      [] { return pending_ea_reinstall_kinds(); },
      [this](Result<std::vector<std::string>> marked) {
        if (!marked || marked->empty())
          return;
        const std::vector<std::string> kinds = ea_kinds_for_role(marked.value(), context_.role);
        if (kinds.empty()) {
          clear_pending_reinstall();
          return;
        }
        const QStringList question{
            QStringLiteral("检测到本次启动器更新包含 EA 改动。"),
            QString(),
            QStringLiteral("请重新一键安装：") + kind_names(kinds) +
                QStringLiteral(" EA，否则图表上的旧 EA 可能仍在使用旧逻辑。"),
            QString(),
            QStringLiteral("是否现在安装？"),
            QStringLiteral("（选「否」可稍后在上方「EA 一键安装」自行操作）")};
        if (!context_.dialogs->ask_yes_no(context_.window, QStringLiteral("请重新安装 EA"),
                                          question.join('\n'))) {
          clear_pending_reinstall();
          return;
        }
        emit reinstall_requested(kinds);
      });
}

void UpdateCard::clear_pending_reinstall() {
  context_.runner->run<bool>(
      [] {
        clear_pending_ea_reinstall();
        return true;
      },
      {});
}

void UpdateCard::stop() {
  stopped_ = true;
}

}  // namespace korvane::launcher::gui
