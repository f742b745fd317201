#include "launcher/core/cloud/user_key.h"

#include <array>
#include <cstdio>
#include <random>

#include "common/config.h"
#include "common/json_rules.h"
#include "common/strings.h"
#include "common/version.h"
#include "launcher/core/cloud/http_json.h"
#include "platform/crypto.h"

namespace korvane::launcher {

namespace {

constexpr std::string_view PROVISION_FAILED = "需联网完成首次登记：";
constexpr std::size_t INSTALL_ID_MIN_LENGTH = 8;
constexpr std::size_t ANSWER_EXCERPT_CHARS = 200;

std::string failed(std::string_view reason) {
  return std::string(PROVISION_FAILED) + std::string(reason);
}

// The default host right after the scheme, ending there or at a port, path, query or fragment.
bool names_default_host(std::string_view url, std::string_view scheme) {
  if (!url.starts_with(scheme))
    return false;
  std::string_view rest = url.substr(scheme.size());
  if (!rest.starts_with(common::DEFAULT_CLOUD_HOST))
    return false;
  // The next character decides: a longer host name that merely begins with the default one is not
  // matched.
  rest.remove_prefix(common::DEFAULT_CLOUD_HOST.size());
  return rest.empty() || rest.front() == '/' || rest.front() == ':' || rest.front() == '?' ||
         rest.front() == '#';
}

std::string configured_cloud_url() {
  auto config = common::load_bridge_config();
  if (!config)
    return std::string(common::DEFAULT_CLOUD_URL);
  const Json* url = common::member(*config, "cloud_url");
  if (url == nullptr || !common::is_non_empty(*url) || !url->is_string()) {
    return std::string(common::DEFAULT_CLOUD_URL);
  }
  return common::trim(url->get_ref<const std::string&>());
}

std::string request_body(const std::string& install_id) {
  return "{\"install_id\": " + common::dump_ascii(Json(install_id)) + "}";
}

}  // namespace

std::string cloud_base_url() {
  std::string url = configured_cloud_url();
  if (names_default_host(url, "http://"))
    url = "https://" + url.substr(7);
  if (!url.ends_with('/'))
    url += '/';
  return url;
}

std::string bridge_user_key() {
  auto config = common::load_bridge_config();
  if (!config)
    return "";
  return common::trim(common::as_text_or_empty(config->value("user_key", Json())));
}

Result<std::string> stored_user_key() {
  auto config = common::load_bridge_config();
  if (!config)
    return Result<std::string>::failure(config.error());
  return Result<std::string>::success(common::as_text_or_empty(config->value("user_key", Json())));
}

Status save_own_user_key(const std::string& key) {
  return common::save_bridge_config(Json{{"user_key", key}, {"is_guest", false}});
}

bool configured_as_guest() {
  auto config = common::load_bridge_config();
  return config && common::member_non_empty(*config, "is_guest");
}

std::string new_uuid4() {
  std::array<unsigned char, 16> bytes{};
  if (!platform::random_bytes(bytes)) {
    // Used only when the platform's random source fails.
    std::random_device device;
    for (auto& b : bytes)
      b = static_cast<unsigned char>(device());
  }
  // Sets the version and variant bits: a byte 6 of 0xAB becomes 0x4B, and a byte 8 of 0xFF becomes
  // 0xBF.
  bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);
  bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);
  std::string out;
  char hex[3];
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // Hyphens before bytes 4, 6, 8 and 10 give groups of 8, 4, 4, 4 and 12 digits.
    if (i == 4 || i == 6 || i == 8 || i == 10)
      out += '-';
    std::snprintf(hex, sizeof hex, "%02x", bytes[i]);
    out += hex;
  }
  return out;
}

Result<std::string> ensure_install_id() {
  using R = Result<std::string>;
  auto config = common::load_bridge_config();
  if (!config)
    return R::failure(config.error());
  std::string stored = common::trim(common::as_text(config->value("install_id", Json())));
  if (common::utf8_length(stored) >= INSTALL_ID_MIN_LENGTH)
    return R::success(std::move(stored));
  std::string fresh = new_uuid4();
  // Saved before it is returned, so the caller never uses an id that a later call would not find.
  if (auto saved = common::save_bridge_config(Json{{"install_id", fresh}}); !saved) {
    return R::failure(saved.error());
  }
  return R::success(std::move(fresh));
}

// Failures before the request are returned as they are; from the request on they carry the
// PROVISION_FAILED prefix.
Result<std::string> ensure_guest_user_key(double timeout_seconds, double deadline_seconds) {
  auto config = common::load_bridge_config();
  if (!config)
    return Result<std::string>::failure(config.error());
  const std::string current =
      common::trim(common::as_text_or_empty(config->value("user_key", Json())));
  // The placeholder "0000" counts as no key.
  if (!current.empty() && current != "0000")
    return Result<std::string>::success(current);

  // The id is stored before the request, so a retry after a failed exchange sends the same one.
  auto install_id = ensure_install_id();
  if (!install_id)
    return Result<std::string>::failure(install_id.error());

  common::HttpRequest request;
  request.method = "POST";
  request.url = cloud_base_url() + "api/auth/guest-provision";
  request.headers = {{"Content-Type", "application/json"}};
  request.body = request_body(*install_id);
  auto answer = fetch_json(std::move(request), exchange_limits(timeout_seconds, deadline_seconds,
                                                               MAX_PROVISION_ANSWER_BYTES));
  if (!answer)
    return Result<std::string>::failure(failed(answer.error()));
  if (!answer->json.is_object())
    return Result<std::string>::failure(failed("answer is not a JSON object"));
  const Json& body = answer->json;

  if (common::to_lower_ascii(common::member_text(body, {"status"})) != "success") {
    // The reason is the cloud's message, else the first 200 characters of the answer, else a fixed
    // sentence.
    std::string reason = common::as_text_or_empty(body.value("message", Json()));
    if (reason.empty())
      reason = common::utf8_prefix(answer->text, ANSWER_EXCERPT_CHARS);
    if (reason.empty())
      reason = "客人申领失败";
    return Result<std::string>::failure(failed(reason));
  }

  const Json* data = common::member(body, "data");
  // The key is looked for inside "data" when that is an object, otherwise at the top level.
  const Json& holder = data != nullptr && data->is_object() ? *data : body;
  const std::string key = common::trim(common::as_text_or_empty(holder.value("user_key", Json())));
  if (key.empty())
    return Result<std::string>::failure(failed("服务器未返回 User Key"));
  // Measured in bytes, not characters.
  if (key.size() > common::MAX_USER_KEY_BYTES) {
    return Result<std::string>::failure(failed("服务器返回的 User Key 过长（超过 " +
                                               std::to_string(common::MAX_USER_KEY_BYTES) +
                                               " 字节）"));
  }

  // Key, install id and guest mark go into one save, so they are written together.
  const Json update{{"user_key", key}, {"install_id", *install_id}, {"is_guest", true}};
  // A key that could not be saved is reported as a failure, and the next call asks the cloud
  // again.
  if (auto saved = common::save_bridge_config(update); !saved) {
    return Result<std::string>::failure(failed(saved.error()));
  }
  return Result<std::string>::success(key);
}

std::optional<std::string> user_key_mirror_note() {
  // Tests only whether a folder exists to mirror into; it writes nothing itself.
  if (!common::metaquotes_common_files_dirs().empty())
    return std::nullopt;
  return std::string(
      "未找到 Wine 前缀，未写入 Korvane_userkey.txt（EA 将通过 /v1/local_config 获取 Key）");
}

}  // namespace korvane::launcher
