#include "launcher/core/terminals/ea_install.h"

#include <system_error>

#include "base/result.h"
#include "common/strings.h"
#include "common/version.h"
#include "platform/files.h"
#include "platform/folders.h"
#include "platform/text_path.h"

namespace korvane::launcher {
namespace fs = std::filesystem;

namespace {

// CLOSING_LINE names this folder to the user, so the two must change together.
constexpr std::string_view EA_SUBFOLDER = "Korvane";
constexpr std::array<std::string_view, 2> INCLUDE_FILES = {"JAson.mqh", "UpdateChecker.mqh"};
constexpr std::string_view CLOSING_LINE =
    "请重启 MT4/MT5 或刷新导航器后，从「Korvane」目录拖入图表。";

// Octal: the owner may read and write, everyone else may read.
constexpr unsigned WRITTEN_FILE_MODE = 0644;

std::string error_text(const std::error_code& ec, const fs::path& path) {
  return ec.message() + ": " + platform::path_to_utf8(path);
}

Status create_folder(const fs::path& folder) {
  std::error_code ec;
  // A folder that already exists is no error, so installing again passes through here.
  fs::create_directories(folder, ec);
  if (ec)
    return Status::failure(error_text(ec, folder));
  return Status::success();
}

// A copy that replaces the target and carries the modification time over. The target gets
// ordinary permissions rather than the source's, so a read-only payload never leaves a file that
// the next install cannot replace.
Status copy_payload_file(const fs::path& from, const fs::path& to) {
  return platform::copy_file_replacing(from, to, WRITTEN_FILE_MODE);
}

// Writes the UTF-8 text whole, creating the parent folders first.
Status write_text(const fs::path& path, std::string_view text) {
  if (auto made = create_folder(path.parent_path()); !made)
    return made;
  return platform::write_file_replacing(path, text, WRITTEN_FILE_MODE);
}

// The last line gets its ending too, and an empty string gives a blank line: {"a", ""} becomes
// "a", CR LF, CR LF. config_ini_text separates its two sections that way.
std::string lines_crlf(std::initializer_list<std::string> lines) {
  std::string text;
  for (const auto& line : lines)
    text += line + "\r\n";
  return text;
}

// The first failure ends the work and is returned. Files written before it stay in place; a
// repeated install replaces them.
Status write_payload(const TerminalEntry& terminal, std::string_view kind, std::string_view version,
                     const fs::path& ea_file, const fs::path& payload, const fs::path& ea_folder,
                     const std::string& ea_name) {
  // Discovery tests only the Experts folder, so the include and files folders may not exist yet.
  // All three must be there before the copies start.
  for (const fs::path& folder : {ea_folder, terminal.include, terminal.files}) {
    if (auto made = create_folder(folder); !made)
      return made;
  }
  if (auto copied = copy_payload_file(ea_file, ea_folder / platform::path_from_utf8(ea_name));
      !copied)
    return copied;
  for (std::string_view name : INCLUDE_FILES) {
    const fs::path source = payload / "include" / platform::path_from_utf8(terminal.platform) /
                            platform::path_from_utf8(name);
    std::error_code ec;
    // An include file that is absent from the payload is skipped rather than failing the install.
    // A failed test counts as absent too, which is why ec is not looked at.
    if (!fs::is_regular_file(source, ec))
      continue;
    if (auto copied = copy_payload_file(source, terminal.include / platform::path_from_utf8(name));
        !copied) {
      return copied;
    }
  }
  const std::pair<std::string_view, std::string> settings[] = {
      {"Korvane_version.ini", version_ini_text(version)},
      {"Korvane_config.ini", config_ini_text(kind)},
      {"Korvane_platform.ini", platform_ini_text(terminal)},
  };
  for (const auto& [name, text] : settings) {
    if (auto written = write_text(terminal.files / platform::path_from_utf8(name), text);
        !written) {
      return written;
    }
  }
  return Status::success();
}

// Both outcomes begin with the terminal's label, since install_eas puts the messages into the
// summary as they are and the user must see which terminal each one belongs to.
ActionResult install_to_terminal(const TerminalEntry& terminal, std::string_view kind,
                                 std::string_view version, const fs::path& payload) {
  // The terminals were chosen by this same lookup, but the file is looked up again for its path
  // and may have gone in the meantime.
  const auto ea_file = payload_ea_file(terminal.platform, kind, payload);
  if (!ea_file) {
    return ActionResult::failure(terminal.label + ": 无对应 " + terminal.platform + " EA 资源");
  }
  const std::string ea_name = versioned_ea_name(*ea_file, version);
  const fs::path ea_folder = terminal.experts / platform::path_from_utf8(EA_SUBFOLDER);
  if (auto done = write_payload(terminal, kind, version, *ea_file, payload, ea_folder, ea_name);
      !done) {
    return ActionResult::failure(terminal.label + ": " + done.error());
  }
  return ActionResult::success(terminal.label + " → " + ea_name);
}

}  // namespace

// With version "1.0.0", "Korvane(跟单).ex4" becomes "Korvane(跟单)-v1.0.0.ex4". As the version is part
// of the name, a new version lands beside an older one and does not replace it.
std::string versioned_ea_name(const fs::path& payload_file, std::string_view version) {
  return platform::path_to_utf8(payload_file.stem()) + "-v" + std::string(version) +
         platform::path_to_utf8(payload_file.extension());
}

std::string version_ini_text(std::string_view version) {
  return lines_crlf({"[Version]", "version=" + std::string(version)});
}

std::string config_ini_text(std::string_view kind) {
  // Trailing slashes are removed so that exactly one stands before "api/version".
  const std::string server = common::strip_trailing_slashes(common::DEFAULT_CLOUD_URL);
  return lines_crlf({"[UpdateServer]", "ServerURL=" + server + "/api/version",
                     "CheckInterval=86400", "", "[Installation]",
                     "Installer=Launcher-" + std::string(kind)});
}

std::string platform_ini_text(const TerminalEntry& terminal) {
  return lines_crlf({"[Platform]", "Id=" + platform::path_to_utf8(terminal.path.filename()),
                     "Label=" + terminal.label});
}

std::vector<TerminalEntry> terminals_for_ea_kind(
    std::string_view kind, const std::optional<std::vector<TerminalEntry>>& terminals,
    const fs::path& payload) {
  const std::vector<TerminalEntry> candidates = terminals ? *terminals : discover_terminals();
  // The payload is looked up once for each platform instead of once for each terminal.
  const bool has_mt4 = payload_ea_file(PLATFORM_MT4, kind, payload).has_value();
  const bool has_mt5 = payload_ea_file(PLATFORM_MT5, kind, payload).has_value();
  std::vector<TerminalEntry> usable;
  for (const auto& terminal : candidates) {
    if ((terminal.platform == PLATFORM_MT4 && has_mt4) ||
        (terminal.platform == PLATFORM_MT5 && has_mt5)) {
      usable.push_back(terminal);
    }
  }
  return usable;
}

ActionResult install_eas(std::string_view kind,
                         const std::optional<std::vector<TerminalEntry>>& terminals,
                         const fs::path& payload) {
  if (!is_ea_kind(kind)) {
    return ActionResult::failure("无效 EA 类型: " + std::string(kind));
  }
  const ActionResult ready = ea_assets_ready(kind, payload);
  if (!ready.ok)
    return ActionResult::failure(ready.message);
  const auto targets = terminals_for_ea_kind(kind, terminals, payload);
  if (targets.empty())
    return ActionResult::failure("未检测到可安装的 MT4/MT5 终端数据目录（" +
                                 platform::metaquotes_terminal_hint() + "）");

  const std::string version = ea_package_version(payload);
  std::vector<std::string> successes;
  std::vector<std::string> errors;
  for (const auto& terminal : targets) {
    ActionResult one = install_to_terminal(terminal, kind, version, payload);
    (one.ok ? successes : errors).push_back(std::move(one.message));
  }

  std::string summary = ready.message;
  summary +=
      "\n成功 " + std::to_string(successes.size()) + " / 失败 " + std::to_string(errors.size());
  for (std::size_t i = 0; i < successes.size() && i < INSTALL_SUMMARY_SUCCESS_LINES; ++i) {
    summary += "\n" + successes[i];
  }
  for (std::size_t i = 0; i < errors.size() && i < INSTALL_SUMMARY_ERROR_LINES; ++i) {
    summary += "\n" + errors[i];
  }
  summary += "\n" + std::string(CLOSING_LINE);
  return {!successes.empty(), std::move(summary)};
}

}  // namespace korvane::launcher
