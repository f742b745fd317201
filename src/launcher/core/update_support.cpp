/*
 * Derives the install folder, the cloud address and the user key from the shared bridge
 * configuration, asking for it on each call and keeping no copy here.
 */
#include "launcher/core/update_support.h"

#include "common/config.h"
#include "common/json_rules.h"
#include "common/strings.h"

namespace korvane::launcher {
namespace fs = std::filesystem;

common::Result<fs::path> install_dir() {
  return common::config_dir();
}

std::string cloud_base_url() {
  std::string url(common::DEFAULT_CLOUD_URL);
  if (auto config = common::load_bridge_config()) {
    const Json* value = common::member(*config, "cloud_url");
    if (value != nullptr && value->is_string() && !value->get_ref<const std::string&>().empty()) {
      url = value->get<std::string>();
    }
  }
  url = common::trim(url);
  const std::string insecure_default = "http://" + std::string(common::DEFAULT_CLOUD_HOST);
  if (url.rfind(insecure_default, 0) == 0)
    url = "https://" + url.substr(7);
  // Callers get an address that ends in a slash.
  if (url.empty() || url.back() != '/')
    url.push_back('/');
  return url;
}

std::string bridge_user_key() {
  auto config = common::load_bridge_config();
  if (!config)
    return {};
  const Json* value = common::member(*config, "user_key");
  return value == nullptr ? std::string() : common::trim(common::as_text(*value));
}

}  // namespace korvane::launcher
