// Installing the EA files of one kind into the detected or chosen MetaTrader folders.
#include <QDir>
#include <QFileInfo>
#include <QStringList>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "launcher/core/terminals/ea_install.h"
#include "launcher/core/terminals/ea_payload.h"
#include "launcher/core/terminals/terminal_discovery.h"
#include "launcher/gui/bridge_launcher_app.h"
#include "launcher/gui/ea_install_flow.h"

namespace korvane::launcher::gui {

namespace {

// The length is passed along, so the view need not end in a null character.
QString q(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// Going through UTF-16 keeps folder names with Chinese or other non-ASCII letters intact whatever
// the system's narrow encoding is.
QString path_text(const std::filesystem::path& path) {
  return QString::fromStdU16String(path.u16string());
}

// The result of the scan task; a scan that failed with an error carries its text.
struct ScanResult {
  // Empty after a failed scan as well as after one that found nothing, so `error` has to be tested
  // first.
  std::vector<TerminalEntry> terminals;
  std::optional<std::string> error;
};

}  // namespace

// An explicit specialization must be declared before the first use that would instantiate the
// template for ScanResult, which is why it stands above the install flow.
template <>
inline ScanResult task_failure<ScanResult>(const std::string& error_text) {
  return ScanResult{{}, error_text};
}

// Builds a heading with the full count, two lines per terminal (label, then path), and the payload
// message after a blank line. The count in the heading is the real one even when the list is cut.
QString ea_install_confirmation_text(const QString& kind_name,
                                     const std::vector<TerminalEntry>& terminals,
                                     const QString& ready_message) {
  const auto count = QString::number(terminals.size());
  QStringList lines;
  lines << QStringLiteral("将把「") + kind_name + QStringLiteral(" EA」安装到以下 ") + count +
               QStringLiteral(" 个终端：")
        << QString();
  for (std::size_t i = 0; i < terminals.size() && i < EA_CONFIRM_LIST_LIMIT; ++i) {
    lines << QStringLiteral("• ") + q(terminals[i].label)
          << QStringLiteral("  ") + path_text(terminals[i].path);
  }
  // With 30 terminals all are listed and this line is left out; with 32 the first 30 are listed
  // and the line gives the total, 32.
  if (terminals.size() > EA_CONFIRM_LIST_LIMIT)
    lines << QStringLiteral("… 等共 ") + count + QStringLiteral(" 个");
  lines << QString() << ready_message;
  return lines.join('\n');
}

// Runs in two tasks: a scan, then the install, with the questions to the user asked in the
// callback between them. A busy window or a missing payload ends it before the scan starts.
void BridgeLauncherApp::_do_install_ea(std::string_view kind_view) {
  // The tasks and callbacks capture this string, since the caller's view may no longer be valid
  // when they run.
  const std::string kind(kind_view);
  const QString kind_name = q(ea_kind_display_name(kind));
  const QString title = QStringLiteral("安装") + kind_name + QStringLiteral(" EA");
  if (_busy) {
    dialogs().info(this, QStringLiteral("请稍候"),
                   QStringLiteral("当前有任务进行中，请等待完成后再试。"));
    return;
  }
  // Checked before the scan, so nobody waits for a scan when there is nothing to install. On
  // success the message is kept and closes the confirmation text.
  const ActionResult assets = ea_assets_ready(kind);
  if (!assets.ok) {
    dialogs().error(this, title, q(assets.message));
    return;
  }
  const QString ready_message = q(assets.message);

  // Apart from `this`, the captures are copies, so the callback does not depend on the locals of
  // this function.
  auto on_scanned = [this, kind, kind_name, title, ready_message](ScanResult scan) {
    // A failed scan also has no terminals; without this test first it would be taken for an empty
    // find and lead to the folder question.
    if (scan.error) {
      dialogs().error(this, title, QStringLiteral("扫描终端失败：") + q(*scan.error));
      return;
    }
    std::vector<TerminalEntry> terminals = std::move(scan.terminals);
    if (terminals.empty())
      terminals = _pick_terminals_manually(kind, kind_name);
    // Still empty means the user declined, closed the chooser or picked a folder that was refused
    // with its own box, so no further message is due.
    if (terminals.empty())
      return;
    if (!dialogs().ask_yes_no(this, QStringLiteral("确认安装") + kind_name + QStringLiteral(" EA"),
                              ea_install_confirmation_text(kind_name, terminals, ready_message)))
      return;
    const auto count = QString::number(terminals.size());
    _run_async([kind, terminals] { return install_eas(kind, terminals); },
               [this, title](ActionResult result) {
                 if (result.ok)
                   dialogs().info(this, title, q(result.message));
                 else
                   dialogs().error(this, title + QStringLiteral(" 失败"), q(result.message));
               },
               BusyTexts{true, QStringLiteral("◌ 正在安装 EA…"),
                         QStringLiteral("安装") + kind_name + QStringLiteral(" EA 到 ") + count +
                             QStringLiteral(" 个终端")});
  };
  _run_async<ScanResult>(
      [kind] {
        return ScanResult{terminals_for_ea_kind(kind), std::nullopt};
      },
      std::move(on_scanned),
      BusyTexts{
          true, QStringLiteral("◌ 正在扫描终端…"),
          QStringLiteral("检测 MT4/MT5 数据目录，准备安装") + kind_name + QStringLiteral(" EA")});
}

// Asks, lets the user choose a folder and returns its terminals that take the kind. Declining,
// cancelling and an unsuitable folder all give an empty list, which the caller treats as the end
// of the flow.
std::vector<TerminalEntry> BridgeLauncherApp::_pick_terminals_manually(std::string_view kind,
                                                                       const QString& kind_name) {
  const QString title = QStringLiteral("安装") + kind_name + QStringLiteral(" EA");
  const QStringList question{
      QStringLiteral("未检测到 MT4/MT5 终端数据目录。"),
      QString(),
      q(discover_scan_summary()),
      QString(),
      QStringLiteral("是否手动选择目录？"),
      QStringLiteral("提示：在 MT4/MT5 中打开「文件 → 打开数据文件夹」，选择打开的那个根目录"
                     "（其下应有 MQL4 或 MQL5）。")};
  if (!dialogs().ask_yes_no(this, title, question.join('\n')))
    return {};

  const std::filesystem::path base = terminal_base_path();
  // With an error code the directory test reports false instead of throwing, and the chooser then
  // starts in the home folder.
  std::error_code error;
  const QString start =
      std::filesystem::is_directory(base, error) ? path_text(base) : QDir::homePath();
  const QString chosen = dialogs().choose_folder(
      this, QStringLiteral("选择 MetaTrader 数据目录（安装") + kind_name + QStringLiteral(" EA）"),
      start);
  if (chosen.isEmpty())
    return {};

  const std::filesystem::path folder(chosen.toStdString());
  // The folder is first resolved to terminals and those are then filtered by kind, so the list can
  // be empty because the folder holds no terminal or because none of them suits this kind.
  std::vector<TerminalEntry> usable =
      terminals_for_ea_kind(kind, resolve_terminals_from_path(folder));
  if (usable.empty()) {
    const QStringList refusal{
        QStringLiteral("所选目录不是有效的 MetaTrader 数据目录。"),
        QString(),
        QStringLiteral("请选择："),
        QStringLiteral("• 数据文件夹根目录（含 MQL4\\Experts 或 MQL5\\Experts）"),
        QStringLiteral("• 或 MQL4 / MQL5 文件夹本身"),
        QString(),
        QStringLiteral("当前选择：") + chosen};
    dialogs().error(this, title, refusal.join('\n'));
  }
  return usable;
}

}  // namespace korvane::launcher::gui
