#pragma once

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "launcher/core/action_result.h"
#include "launcher/core/terminals/ea_kinds.h"

// The compiled EAs and include files shipped with the launcher.
namespace korvane::launcher {

// The package version when version.txt is missing or empty.
inline constexpr std::string_view DEFAULT_EA_PACKAGE_VERSION = "1.0.0";

struct EaFileName {
  std::string_view platform;
  std::string_view kind;
  std::string_view file_name;
};

// The compiled EA of each platform and kind, by file name (the parentheses are ASCII).
inline constexpr std::array<EaFileName, 4> EA_FILE_NAMES = {{
    {"mt4", "follower", "Korvane(跟单).ex4"},
    {"mt4", "master", "Korvane(喊单).ex4"},
    {"mt5", "follower", "Korvane(跟单).ex5"},
    {"mt5", "master", "Korvane(喊单).ex5"},
}};

// The payload folder: ea_payload in the resource folder, else beside the launcher executable,
// else in the package folder (resource folder/bridge), whether or not that one exists.
std::filesystem::path ea_payload_dir();

// The text of version.txt, trimmed; "1.0.0" when it is missing or empty.
std::string ea_package_version(const std::filesystem::path& payload = ea_payload_dir());

// "喊单" for "master", "跟单" for every other kind.
std::string_view ea_kind_display_name(std::string_view kind);

// The payload's compiled EA of one platform and kind, if it exists as a file.
std::optional<std::filesystem::path> payload_ea_file(
    std::string_view platform, std::string_view kind,
    const std::filesystem::path& payload = ea_payload_dir());

// Whether any EA of the kind is in the payload, with the message naming what will be installed
// and what is missing.
ActionResult ea_assets_ready(std::string_view kind,
                             const std::filesystem::path& payload = ea_payload_dir());

}  // namespace korvane::launcher
