#include "launcher/gui/ea_installer.h"

#include <QDir>
#include <filesystem>
#include <utility>

#include "launcher/core/terminals/ea_install.h"
#include "launcher/core/terminals/ea_payload.h"
#include "launcher/core/terminals/terminal_discovery.h"
#include "launcher/gui/texts.h"

namespace korvane::launcher::gui {

namespace {

QString kind_name(const std::string& kind) {
  return q(ea_kind_display_name(kind));
}

QString install_title(const std::string& kind) {
  return QStringLiteral("安装") + kind_name(kind) + QStringLiteral(" EA");
}

// Shared by the scan and by the check of a picked folder, so both look the same to the user.
BusyTexts scan_texts(const std::string& kind) {
  return {
      true, QStringLiteral("◌ 正在扫描终端…"),
      QStringLiteral("检测 MT4/MT5 数据目录，准备安装") + kind_name(kind) + QStringLiteral(" EA")};
}

}  // namespace

// What the scan brings back: the payload check, the terminals, and for an empty find what the
// user is told and where the chooser starts.
struct EaInstaller::Scan {
  // When this is a failure the scan stopped there and the other fields are empty.
  ActionResult assets;
  std::vector<TerminalEntry> terminals;
  // This and `chooser_start` are filled just when `terminals` is empty; pick_folder is their
  // reader.
  std::string summary;
  std::filesystem::path chooser_start;
};

QString ea_install_confirmation_text(const QString& name,
                                     const std::vector<TerminalEntry>& terminals,
                                     const QString& ready_message) {
  const auto count = QString::number(terminals.size());
  QStringList lines;
  lines << QStringLiteral("将把「") + name + QStringLiteral(" EA」安装到以下 ") + count +
               QStringLiteral(" 个终端：")
        << QString();
  for (std::size_t i = 0; i < terminals.size() && i < EA_CONFIRM_LIST_LIMIT; ++i) {
    lines << QStringLiteral("• ") + q(terminals[i].label)
          << QStringLiteral("  ") + path_text(terminals[i].path);
  }
  if (terminals.size() > EA_CONFIRM_LIST_LIMIT)
    lines << QStringLiteral("… 等共 ") + count + QStringLiteral(" 个");
  lines << QString() << ready_message;
  return lines.join('\n');
}

EaInstaller::EaInstaller(const WindowContext& context, QObject* parent)
    : QObject(parent), context_(context) {}

void EaInstaller::install(const std::string& kind) {
  // The single install shows its results in boxes, so the summary line is dropped.
  install_one(kind, true, [](const QString&) {});
}

void EaInstaller::install_kinds(std::vector<std::string> kinds) {
  next_kind(std::move(kinds), {});
}

void EaInstaller::next_kind(std::vector<std::string> kinds, QStringList lines) {
  if (kinds.empty()) {
    const QString results =
        lines.isEmpty() ? QStringLiteral("EA 安装完成。") : lines.join(QStringLiteral("\n\n"));
    emit kinds_installed();
    context_.dialogs->info(
        context_.window, QStringLiteral("EA 安装"),
        results + QStringLiteral("\n\n请重启 MetaTrader，并重新把 EA 拖到图表启用。"));
    return;
  }
  const std::string kind = kinds.front();
  kinds.erase(kinds.begin());
  install_one(kind, false, [this, kinds = std::move(kinds), lines](const QString& line) mutable {
    lines << line;
    next_kind(std::move(kinds), std::move(lines));
  });
}

void EaInstaller::install_one(const std::string& kind, bool ask, Outcome outcome) {
  context_.busy->run<Scan>(
      [scan_for = context_.calls->ea.scan, kind, ask] {
        Scan scan;
        // The buttons check the payload first; the reinstall's install reports what is missing.
        scan.assets = ask ? ea_assets_ready(kind) : ActionResult::success({});
        if (!scan.assets.ok)
          return scan;
        scan.terminals = scan_for(kind);
        if (scan.terminals.empty()) {
          scan.summary = discover_scan_summary();
          scan.chooser_start = terminal_chooser_start();
        }
        return scan;
      },
      [this, kind, ask, outcome = std::move(outcome)](Result<Scan> scan) {
        const QString name = kind_name(kind);
        if (!scan) {
          if (ask)
            context_.dialogs->error(context_.window, install_title(kind),
                                    QStringLiteral("扫描终端失败：") + q(scan.error()));
          outcome(name + QStringLiteral(" EA：扫描失败 — ") + q(scan.error()));
          return;
        }
        if (!scan->assets.ok) {
          context_.dialogs->error(context_.window, install_title(kind), q(scan->assets.message));
          outcome(name + QStringLiteral(" EA：失败 — ") + q(scan->assets.message));
          return;
        }
        if (scan->terminals.empty()) {
          pick_folder(kind, scan.value(), ask, outcome);
          return;
        }
        confirm_and_install(kind, scan->terminals, q(scan->assets.message), ask, outcome);
      },
      scan_texts(kind));
}

void EaInstaller::pick_folder(const std::string& kind, const Scan& scan, bool ask,
                              Outcome outcome) {
  const QString name = kind_name(kind);
  const QString skipped = name + QStringLiteral(" EA：已跳过（未选择终端）");
  const QStringList question{
      QStringLiteral("未检测到 MT4/MT5 终端数据目录。"),
      QString(),
      q(scan.summary),
      QString(),
      QStringLiteral("是否手动选择目录？"),
      QStringLiteral("提示：在 MT4/MT5 中打开「文件 → 打开数据文件夹」，选择打开的那个根目录"
                     "（其下应有 MQL4 或 MQL5）。")};
  if (!context_.dialogs->ask_yes_no(context_.window, install_title(kind), question.join('\n'))) {
    outcome(skipped);
    return;
  }
  const QString start =
      scan.chooser_start.empty() ? QDir::homePath() : path_text(scan.chooser_start);
  const QString chosen = context_.dialogs->choose_folder(
      context_.window,
      QStringLiteral("选择 MetaTrader 数据目录（安装") + name + QStringLiteral(" EA）"), start);
  if (chosen.isEmpty()) {
    outcome(skipped);
    return;
  }
  context_.busy->run<std::vector<TerminalEntry>>(
      [kind, folder = path_from_text(chosen)] {
        return terminals_for_ea_kind(kind, resolve_terminals_from_path(folder));
      },
      [this, kind, chosen, ready = q(scan.assets.message), ask, skipped,
       outcome](Result<std::vector<TerminalEntry>> usable) {
        if (!usable || usable->empty()) {
          const QStringList refusal{
              QStringLiteral("所选目录不是有效的 MetaTrader 数据目录。"),
              QString(),
              QStringLiteral("请选择："),
              QStringLiteral("• 数据文件夹根目录（含 %1 或 %2）")
                  .arg(QDir::toNativeSeparators(QStringLiteral("MQL4/Experts")),
                       QDir::toNativeSeparators(QStringLiteral("MQL5/Experts"))),
              QStringLiteral("• 或 MQL4 / MQL5 文件夹本身"),
              QString(),
              QStringLiteral("当前选择：") + chosen};
          context_.dialogs->error(context_.window, install_title(kind), refusal.join('\n'));
          outcome(skipped);
          return;
        }
        confirm_and_install(kind, usable.value(), ready, ask, outcome);
      },
      scan_texts(kind));
}

void EaInstaller::confirm_and_install(const std::string& kind, std::vector<TerminalEntry> terminals,
                                      const QString& ready_message, bool ask, Outcome outcome) {
  const QString name = kind_name(kind);
  if (ask && !context_.dialogs->ask_yes_no(
                 context_.window, QStringLiteral("确认安装") + name + QStringLiteral(" EA"),
                 ea_install_confirmation_text(name, terminals, ready_message)))
    return;
  const QString count = QString::number(terminals.size());
  context_.busy->run<ActionResult>(
      [kind, terminals = std::move(terminals)] { return install_eas(kind, terminals); },
      [this, kind, name, ask, outcome](Result<ActionResult> result) {
        const ActionResult done = outcome_of(result);
        if (ask) {
          if (done.ok)
            context_.dialogs->info(context_.window, install_title(kind), q(done.message));
          else
            context_.dialogs->error(context_.window, install_title(kind) + QStringLiteral(" 失败"),
                                    q(done.message));
        }
        outcome(name + QStringLiteral(" EA：") +
                (done.ok ? QStringLiteral("成功") : QStringLiteral("失败")) +
                QStringLiteral(" — ") + q(done.message));
      },
      {true, QStringLiteral("◌ 正在安装 EA…"),
       QStringLiteral("安装") + name + QStringLiteral(" EA 到 ") + count +
           QStringLiteral(" 个终端")});
}

}  // namespace korvane::launcher::gui
