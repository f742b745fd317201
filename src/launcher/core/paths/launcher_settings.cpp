/*
 * Reads the launcher's overridable settings from the bridge configuration, falling back to
 * built-in defaults. Nothing is cached here: each public call loads the configuration again, so a
 * later call can pick up an edited file.
 */
#include "launcher/core/paths/launcher_settings.h"

#include "common/config.h"
#include "common/json_rules.h"
#include "common/strings.h"
#include "platform/signature.h"
#include "platform/text_path.h"

namespace korvane::launcher {

namespace {
// A value of another type, such as a number, counts as not set, and so does "  ". Text that is
// used comes back trimmed.
std::string configured_text(const Json& config, std::string_view key, std::string_view fallback) {
  const Json* value = common::member(config, key);
  if (value == nullptr || !value->is_string())
    return std::string(fallback);
  std::string text = common::trim(value->get_ref<const std::string&>());
  return text.empty() ? std::string(fallback) : text;
}

// A configuration that fails to load becomes an empty object, so callers get their defaults
// instead of an error.
Json launcher_settings() {
  const auto config = common::load_bridge_config();
  return config ? *config : Json::object();
}
}  // namespace

InstallerTrust installer_trust() {
  const Json settings = launcher_settings();
  const std::string roots = configured_text(settings, INSTALLER_TRUSTED_ROOTS_KEY, "");
  return {configured_text(settings, INSTALLER_PUBLISHER_KEY, DEFAULT_INSTALLER_PUBLISHER),
          roots.empty() ? platform::system_trusted_roots() : platform::path_from_utf8(roots)};
}

std::string admin_url() {
  return configured_text(launcher_settings(), ADMIN_URL_KEY, DEFAULT_ADMIN_URL);
}

std::string ea_gen_url() {
  return configured_text(launcher_settings(), EA_GEN_URL_KEY, DEFAULT_EA_GEN_URL);
}

}  // namespace korvane::launcher
