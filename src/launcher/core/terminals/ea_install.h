#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "launcher/core/action_result.h"
#include "launcher/core/terminals/ea_payload.h"
#include "launcher/core/terminals/terminal_discovery.h"

// Copying the EA of one kind, its include files and its settings files into terminals.
namespace korvane::launcher {

// At most this many success lines and error lines appear in the summary.
inline constexpr std::size_t INSTALL_SUMMARY_SUCCESS_LINES = 20;
inline constexpr std::size_t INSTALL_SUMMARY_ERROR_LINES = 10;

// The terminals (the given ones, else those of a full discovery) whose platform has an EA of
// this kind in the payload, in their order. A given empty list stays empty: no discovery runs.
std::vector<TerminalEntry> terminals_for_ea_kind(
    std::string_view kind,
    const std::optional<std::vector<TerminalEntry>>& terminals = std::nullopt,
    const std::filesystem::path& payload = ea_payload_dir());

// Installs the EA of the kind into every usable terminal and gives the summary for the user.
// Succeeds when at least one terminal succeeded; one failing terminal does not stop the others.
// File work only: a discovery when no list is given, then the copies.
ActionResult install_eas(std::string_view kind,
                         const std::optional<std::vector<TerminalEntry>>& terminals = std::nullopt,
                         const std::filesystem::path& payload = ea_payload_dir());

// The EA's file name in the terminal: stem, "-v", version, extension.
std::string versioned_ea_name(const std::filesystem::path& payload_file, std::string_view version);

// The three settings files written beside the EA, each line ended by CR LF.
std::string version_ini_text(std::string_view version);
std::string config_ini_text(std::string_view kind);
std::string platform_ini_text(const TerminalEntry& terminal);

}  // namespace korvane::launcher
