// The update card: the periodic check, the installer download and the reinstall offer.
#include "launcher/gui/update_flow.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QStringList>
#include <QTimer>
#include <QUrl>
#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "launcher/core/paths/constants.h"
#include "launcher/core/terminals/ea_install.h"
#include "launcher/core/terminals/ea_payload.h"
#include "launcher/core/update/changelog.h"
#include "launcher/core/update/installer_launch.h"
#include "launcher/core/update/pending_reinstall.h"
#include "launcher/gui/bridge_launcher_app.h"
#include "launcher/gui/palette.h"

namespace korvane::launcher::gui {

namespace {

QString q(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

QString admin_url() {
  return q(ADMIN_URL);
}

bool is_kind(const std::string& kind) {
  return kind == EA_KIND_MASTER || kind == EA_KIND_FOLLOWER;
}

// A kinds list of a marker, if it holds one.
std::vector<std::string> marker_kinds(const Json& marker) {
  std::vector<std::string> kinds;
  if (!marker.is_object() || !marker.contains("kinds") || !marker["kinds"].is_array())
    return kinds;
  for (const auto& kind : marker["kinds"])
    if (kind.is_string() && is_kind(kind.get<std::string>()))
      kinds.push_back(kind.get<std::string>());
  return kinds;
}

std::vector<std::string> for_role(std::vector<std::string> kinds, bool manager) {
  if (!manager)
    std::erase_if(kinds, [](const std::string& kind) { return kind != EA_KIND_FOLLOWER; });
  return kinds;
}

struct ReinstallScan {
  std::vector<TerminalEntry> terminals;
  std::optional<std::string> error;
};

}  // namespace

template <>
inline UpdateInfo task_failure<UpdateInfo>(const std::string& error_text) {
  UpdateInfo info;
  info.error = error_text;
  return info;
}

template <>
inline Result<std::filesystem::path> task_failure<Result<std::filesystem::path>>(
    const std::string& error_text) {
  return Result<std::filesystem::path>::failure(error_text);
}

template <>
inline ReinstallScan task_failure<ReinstallScan>(const std::string& error_text) {
  return ReinstallScan{{}, error_text};
}

namespace {

// Lets the mailbox go with its owner.
class MailboxAnchor : public QObject {
 public:
  MailboxAnchor(QObject* owner, std::weak_ptr<WindowMailbox> mailbox)
      : QObject(owner), mailbox_(std::move(mailbox)) {}
  ~MailboxAnchor() override {
    if (auto mailbox = mailbox_.lock())
      mailbox->detach();
  }

 private:
  std::weak_ptr<WindowMailbox> mailbox_;
};

}  // namespace

std::shared_ptr<WindowMailbox> WindowMailbox::attach(QObject* owner) {
  auto mailbox = std::make_shared<WindowMailbox>();
  auto* anchor = new MailboxAnchor(owner, mailbox);
  MutexLock lock(mailbox->mutex_);
  mailbox->receiver_ = anchor;
  return mailbox;
}

void WindowMailbox::post(std::function<void()> call) {
  MutexLock lock(mutex_);
  if (receiver_ != nullptr)
    QMetaObject::invokeMethod(receiver_, std::move(call), Qt::QueuedConnection);
}

void WindowMailbox::detach() {
  MutexLock lock(mutex_);
  receiver_ = nullptr;
}

UpdateCalls default_update_calls() {
  UpdateCalls calls;
  calls.check = [](const std::string& role) {
    return check_bridge_update(UPDATE_CHECK_TIMEOUT_SECONDS, role);
  };
  calls.download = [](const std::string& role, const std::optional<std::string>& address,
                      const ProgressCallback& progress) {
    std::optional<std::string_view> at;
    if (address)
      at = *address;
    return download_installer_update(role, at, progress);
  };
  calls.launch = [](const std::filesystem::path& installer) { return launch_installer(installer); };
  calls.open_url = [](const QString& address) { QDesktopServices::openUrl(QUrl(address)); };
  calls.exit_process = [](int status) {
    std::fflush(nullptr);
    std::_Exit(status);
  };
  return calls;
}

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
  if (info.requires_ea_reinstall || !info.ea_reinstall_kinds.empty())
    text += QStringLiteral("\n⚠ 本次更新包含 EA 改动，安装启动器后请重新「一键安装 EA」。");
  return text;
}

QString update_page_address(const std::optional<UpdateInfo>& info) {
  const QString address = info && !info->update_url.empty() ? q(info->update_url) : admin_url();
  return address.contains(QStringLiteral("/api/installer/")) ? admin_url() : address;
}

std::vector<std::string> ea_reinstall_kinds(const std::optional<UpdateInfo>& info, bool manager) {
  std::vector<std::string> kinds;
  if (info)
    std::copy_if(info->ea_reinstall_kinds.begin(), info->ea_reinstall_kinds.end(),
                 std::back_inserter(kinds), is_kind);
  // Kinds this launcher does not install count as none, so a release that changes only the
  // other role's EA still asks a follower launcher to reinstall its own.
  kinds = for_role(std::move(kinds), manager);
  if (kinds.empty() && info && info->requires_ea_reinstall) {
    if (manager)
      kinds = {std::string(EA_KIND_MASTER), std::string(EA_KIND_FOLLOWER)};
    else
      kinds = {std::string(EA_KIND_FOLLOWER)};
  }
  return kinds;
}

QString kind_names(const std::vector<std::string>& kinds) {
  QStringList names;
  for (const auto& kind : kinds)
    names << q(ea_kind_display_name(kind));
  return names.join(QStringLiteral("、"));
}

void BridgeLauncherApp::_check_update() {
  if (_closing)
    return;
  // Off the window thread and unmarked; each result that arrives is applied, the last one wins.
  runner().run<UpdateInfo>([check = update_calls.check, role = role] { return check(role); },
                           [this](UpdateInfo info) {
                             if (!_closing)
                               _apply_update_info(std::move(info));
                           });
  QTimer::singleShot(UPDATE_CHECK_INTERVAL_MS, this, [this] { _check_update(); });
}

void BridgeLauncherApp::_apply_update_info(UpdateInfo info) {
  _update_info = std::move(info);
  if (!_update_info->needs_update) {
    update_outer->hide();
    return;
  }
  update_var.set(update_card_text(*_update_info));
  update_outer->show();
  if (!_updating) {
    btn_update->setEnabled(true);
    btn_update_web->setEnabled(true);
  }
}

void BridgeLauncherApp::_show_update_progress(bool show, std::optional<double> fraction) {
  if (!show) {
    update_progress->setRange(0, 100);
    update_progress->setValue(0);
    update_progress->hide();
    return;
  }
  update_progress->show();
  if (!fraction) {
    // Qt's busy indicator: the bar steps by itself while its range is empty.
    update_progress->setRange(0, 0);
    return;
  }
  if (update_progress->maximum() == 0)
    update_progress->setRange(0, 100);
  update_progress->setValue(std::clamp(static_cast<int>(*fraction * 100), 0, 100));
}

std::vector<std::string> BridgeLauncherApp::_ea_reinstall_kinds_from_update() const {
  return ea_reinstall_kinds(_update_info, is_manager);
}

void BridgeLauncherApp::_do_download_update() {
  if (_updating || _closing)
    return;
  _updating = true;
  btn_update->setEnabled(false);
  btn_update_web->setEnabled(false);
  update_var.set(QStringLiteral("正在下载安装包…"));
  _show_update_progress(true, 0.0);
  std::optional<std::string> address;
  if (_update_info)
    address = _update_info->update_url;
  // The reports reach the window through the runner, in order and before the result; none is
  // applied once the window is closing.
  if (!update_mailbox_)
    update_mailbox_ = WindowMailbox::attach(this);
  auto mailbox = update_mailbox_;
  ProgressCallback progress = [mailbox, this](const std::string& message,
                                              std::optional<double> fraction) {
    mailbox->post([this, text = q(message), fraction] {
      if (_closing)
        return;
      update_var.set(text);
      _show_update_progress(true, fraction);
    });
  };
  _run_async<Result<std::filesystem::path>>(
      [download = update_calls.download, role = role, address, progress] {
        return download(role, address, progress);
      },
      [this, offered = _update_info](Result<std::filesystem::path> result) {
        _updating = false;
        _show_update_progress(false);
        if (result.ok())
          _offer_installer(result.value(), offered);
        else
          _report_download_failure(q(result.error()));
      },
      BusyTexts{false, {}, std::nullopt});
}

void BridgeLauncherApp::_report_download_failure(const QString& message) {
  update_var.set(QStringLiteral("下载失败：") + message);
  btn_update->setEnabled(true);
  btn_update_web->setEnabled(true);
  if (dialogs().ask_yes_no(this, QStringLiteral("下载失败"),
                           message + QStringLiteral("\n\n是否打开网页手动下载？")))
    _open_update_page();
}

void BridgeLauncherApp::_offer_installer(const std::filesystem::path& installer,
                                         const std::optional<UpdateInfo>& offered) {
  update_var.set(QStringLiteral("下载完成：") +
                 QString::fromStdU16String(installer.filename().u16string()));
  btn_update->setEnabled(true);
  btn_update_web->setEnabled(true);
  // The release that was downloaded, even when a later check no longer offers it.
  const std::vector<std::string> kinds = ea_reinstall_kinds(offered, is_manager);
  QString ea_note;
  if (!kinds.empty())
    ea_note = QStringLiteral("\n\n⚠ 本次更新包含 EA 改动。安装完成后请重新「一键安装 ") +
              kind_names(kinds) + QStringLiteral(" EA」。");
  const QString question =
      QStringLiteral(
          "安装包已下载完成。\n\n是否立即运行安装程序？\n"
          "将先关闭本启动器与 Bridge，以便覆盖安装；安装结束页请保持勾选「打开启动器」。") +
      ea_note;
  if (!dialogs().ask_yes_no(this, QStringLiteral("安装更新"), question))
    return;
  if (!kinds.empty())
    mark_pending_ea_reinstall(
        kinds, _update_info ? std::optional<std::string_view>(_update_info->latest_version)
                            : std::nullopt);
  _run_async([launch = update_calls.launch, installer] { return launch(installer); },
             [this, with_kinds = !kinds.empty()](ActionResult launched) {
               if (!launched.ok) {
                 dialogs().error(this, QStringLiteral("安装更新"), q(launched.message));
                 update_calls.open_url(admin_url());
                 return;
               }
               QString text =
                   q(launched.message) + QStringLiteral(
                                             "\n\n本窗口即将关闭。请在安装向导中完成安装；"
                                             "结束后会自动打开新版启动器。");
               if (with_kinds)
                 text += QStringLiteral("\n打开后将提示重新一键安装 EA。");
               dialogs().info(this, QStringLiteral("安装更新"), text);
               _closing = true;
               hide();
               update_calls.exit_process(0);
             },
             BusyTexts{false, {}, std::nullopt});
}

void BridgeLauncherApp::_open_update_page() {
  update_calls.open_url(update_page_address(_update_info));
}

void BridgeLauncherApp::_prompt_pending_ea_reinstall() {
  const std::optional<Json> marker = read_pending_ea_reinstall();
  if (!marker)
    return;
  const std::vector<std::string> kinds = for_role(marker_kinds(*marker), is_manager);
  if (kinds.empty()) {
    clear_pending_ea_reinstall();
    return;
  }
  const QStringList question{QStringLiteral("检测到本次启动器更新包含 EA 改动。"),
                             QString(),
                             QStringLiteral("请重新一键安装：") + kind_names(kinds) +
                                 QStringLiteral(" EA，否则图表上的旧 EA 可能仍在使用旧逻辑。"),
                             QString(),
                             QStringLiteral("是否现在安装？"),
                             QStringLiteral("（选「否」可稍后在上方「EA 一键安装」自行操作）")};
  if (!dialogs().ask_yes_no(this, QStringLiteral("请重新安装 EA"), question.join('\n'))) {
    clear_pending_ea_reinstall();
    return;
  }
  _run_reinstall_chain(kinds, {});
}

void BridgeLauncherApp::_run_reinstall_chain(std::vector<std::string> kinds, QStringList lines) {
  if (kinds.empty()) {
    clear_pending_ea_reinstall();
    const QString results =
        lines.isEmpty() ? QStringLiteral("EA 安装完成。") : lines.join(QStringLiteral("\n\n"));
    dialogs().info(this, QStringLiteral("EA 安装"),
                   results + QStringLiteral("\n\n请重启 MetaTrader，并重新把 EA 拖到图表启用。"));
    return;
  }
  const std::string kind = kinds.front();
  std::vector<std::string> rest(kinds.begin() + 1, kinds.end());
  const QString name = q(ea_kind_display_name(kind));
  if (_busy) {
    // The refusal of a marked task ends the chain; the marker stays for the next start.
    dialogs().info(this, QStringLiteral("请稍候"),
                   QStringLiteral("当前有任务进行中，请等待完成后再试。"));
    return;
  }
  _run_async<ReinstallScan>(
      [kind] {
        return ReinstallScan{terminals_for_ea_kind(kind), std::nullopt};
      },
      [this, kind, name, rest, lines](ReinstallScan scan) mutable {
        if (scan.error) {
          lines << name + QStringLiteral(" EA：扫描失败 — ") + q(*scan.error);
          _run_reinstall_chain(rest, lines);
          return;
        }
        std::vector<TerminalEntry> terminals = std::move(scan.terminals);
        if (terminals.empty())
          terminals = _pick_terminals_manually(kind, name);
        if (terminals.empty()) {
          lines << name + QStringLiteral(" EA：已跳过（未选择终端）");
          _run_reinstall_chain(rest, lines);
          return;
        }
        const QString count = QString::number(terminals.size());
        _run_async([kind, terminals] { return install_eas(kind, terminals); },
                   [this, name, rest, lines](ActionResult result) mutable {
                     lines << name + QStringLiteral(" EA：") +
                                  (result.ok ? QStringLiteral("成功") : QStringLiteral("失败")) +
                                  QStringLiteral(" — ") + q(result.message);
                     _run_reinstall_chain(rest, lines);
                   },
                   BusyTexts{true, QStringLiteral("◌ 正在安装 EA…"),
                             QStringLiteral("安装") + name + QStringLiteral(" EA 到 ") + count +
                                 QStringLiteral(" 个终端")});
      },
      BusyTexts{true, QStringLiteral("◌ 正在扫描终端…"),
                QStringLiteral("检测 MT4/MT5 数据目录，准备安装") + name + QStringLiteral(" EA")});
}

}  // namespace korvane::launcher::gui
