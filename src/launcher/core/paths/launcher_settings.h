#pragma once

#include <filesystem>
#include <string>
#include <string_view>

// The launcher's settings that a release or a user may change: each has a default here and may
// be overridden by a key of bridge_config.json.
namespace korvane::launcher {

// The subject common name of the certificate that signs our installers.
inline constexpr std::string_view DEFAULT_INSTALLER_PUBLISHER = "Korvane";
// The root certificates an installer's signature must lead to: the system's trusted set.
inline constexpr std::string_view DEFAULT_INSTALLER_TRUSTED_ROOTS =
    "/etc/ssl/certs/ca-certificates.crt";

inline constexpr std::string_view INSTALLER_PUBLISHER_KEY = "installer_publisher";
inline constexpr std::string_view INSTALLER_TRUSTED_ROOTS_KEY = "installer_trusted_roots";

struct InstallerTrust {
  std::string publisher;
  std::filesystem::path trusted_roots;
};

// The defaults, each replaced by its configuration key when that holds a non-blank text.
InstallerTrust installer_trust();

}  // namespace korvane::launcher
