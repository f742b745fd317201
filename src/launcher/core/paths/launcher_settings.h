#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "launcher/core/paths/constants.h"

// The launcher's settings that a release or a user may change: each has a default here and may
// be overridden by a key of bridge_config.json.
namespace korvane::launcher {

// The subject common name of the certificate that signs our installers.
inline constexpr std::string_view DEFAULT_INSTALLER_PUBLISHER = "Korvane";
inline constexpr std::string_view INSTALLER_PUBLISHER_KEY = "installer_publisher";
inline constexpr std::string_view INSTALLER_TRUSTED_ROOTS_KEY = "installer_trusted_roots";

struct InstallerTrust {
  std::string publisher;
  // The root certificates an installer's signature must lead to: by default the system's
  // trusted set (platform::system_trusted_roots).
  std::filesystem::path trusted_roots;
};

// The defaults, each replaced by its configuration key when that holds a non-blank text.
InstallerTrust installer_trust();

// The admin console: by default the cloud's own address.
inline constexpr std::string_view DEFAULT_ADMIN_URL = DEFAULT_CLOUD_URL;
// The page that generates an EA for a user.
inline constexpr std::string_view DEFAULT_EA_GEN_URL = "https://cloud.korvane.com/ea-generator";

inline constexpr std::string_view ADMIN_URL_KEY = "admin_url";
inline constexpr std::string_view EA_GEN_URL_KEY = "ea_gen_url";

// The two web pages of the window's footer: the default, or the configuration key when that holds
// a non-blank text. The configured cloud_url is not consulted. One read of the configuration
// file, no network.
std::string admin_url();
std::string ea_gen_url();

}  // namespace korvane::launcher
