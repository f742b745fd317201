#include "common/config.h"

#include <system_error>

#include "common/json_rules.h"
#include "common/strings.h"
#include "common/version.h"
#include "platform/file_lock.h"
#include "platform/files.h"
#include "platform/folders.h"
#include "platform/text_path.h"

namespace korvane::common {
namespace fs = std::filesystem;

namespace {

std::string system_error_text(const std::error_code& ec, const fs::path& path) {
  return ec.message() + ": '" + platform::path_to_utf8(path) + "'";
}

// The configuration folder before it is created.
fs::path config_dir_location() {
  if (auto base = platform::local_app_data_dir())
    return *base / "Korvane" / "Bridge";
  // Without any per-user folder, each program keeps its own next to its files.
  return platform::executable_path().parent_path() / "bridge" / "data";
}

void merge_into(Json& target, const Json& update) {
  if (!update.is_object())
    return;
  for (const auto& [key, value] : update.items())
    target[key] = value;
}

}  // namespace

Json default_config() {
  return Json{{"host", std::string(DEFAULT_HOST)},
              {"port", DEFAULT_PORT},
              {"poll_interval_ms", DEFAULT_POLL_INTERVAL_MS},
              {"cloud_timeout", static_cast<int>(DEFAULT_CLOUD_TIMEOUT)},
              {"cloud_url", std::string(DEFAULT_CLOUD_URL)},
              {"user_key", ""},
              {"install_id", ""},
              {"is_guest", false}};
}

Result<fs::path> config_dir() {
  fs::path dir = config_dir_location();
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec)
    return Result<fs::path>::failure(system_error_text(ec, dir));
  return Result<fs::path>::success(dir);
}

Result<fs::path> config_path() {
  auto dir = config_dir();
  if (!dir)
    return dir;
  return Result<fs::path>::success(*dir / CONFIG_FILENAME);
}

Json config_from_text(std::string_view text) {
  Json config = default_config();
  if (auto parsed = parse_json(text); parsed && parsed->is_object())
    merge_into(config, *parsed);
  return config;
}

Result<ConfigReading> read_config() {
  auto path = config_path();
  if (!path)
    return Result<ConfigReading>::failure(path.error());
  ConfigReading reading;
  platform::BoundedRead file = platform::read_regular_file_bounded(*path, MAX_CONFIG_BYTES);
  switch (file.outcome) {
    case platform::BoundedRead::kRead:
      if (auto parsed = parse_json(file.content); parsed && parsed->is_object()) {
        reading.config = default_config();
        merge_into(reading.config, *parsed);
        reading.source = ConfigReading::kFile;
        return Result<ConfigReading>::success(std::move(reading));
      }
      reading.source = ConfigReading::kNotAnObject;
      break;
    case platform::BoundedRead::kMissing:
      reading.source = ConfigReading::kNoFile;
      break;
    case platform::BoundedRead::kTooLarge:
      reading.source = ConfigReading::kTooLarge;
      reading.problem = std::move(file.error);
      break;
    case platform::BoundedRead::kFailed:
      reading.source = ConfigReading::kReadFailed;
      reading.problem = std::move(file.error);
      break;
  }
  reading.config = default_config();
  return Result<ConfigReading>::success(std::move(reading));
}

Result<Json> load_config() {
  auto reading = read_config();
  if (!reading)
    return Result<Json>::failure(reading.error());
  return Result<Json>::success(std::move(reading.value().config));
}

std::string format_config_file(const Json& config) {
  std::string text = config.dump(2, ' ', false, Json::error_handler_t::replace);
  // JSON text holds no raw line feed inside strings, so every one is a line end.
  std::string out;
  out.reserve(text.size() + text.size() / 16);
  for (char c : text) {
    if (c == '\n')
      out.push_back('\r');
    out.push_back(c);
  }
  return out;
}

Status save_config(const Json& update) {
  auto path = config_path();
  if (!path)
    return Status::failure(path.error());
  Json merged;
  {
    // Savers take turns from reading to renaming, so each merges into what the one before
    // wrote; readers never wait, since they always meet a whole file.
    auto lock = platform::FileLock::acquire(path->parent_path() / CONFIG_LOCK_FILENAME);
    if (!lock)
      return Status::failure(lock.error());
    // Read as the readers read it: a file past their bound is one they take for the defaults,
    // so the save starts from those too rather than take in a file of any size.
    platform::BoundedRead file = platform::read_regular_file_bounded(*path, MAX_CONFIG_BYTES);
    if (file.outcome == platform::BoundedRead::kFailed)
      return Status::failure(file.error);
    merged = file.outcome == platform::BoundedRead::kRead ? config_from_text(file.content)
                                                          : default_config();
    merge_into(merged, update);
    // The file holds the user key: for its owner's eyes only.
    if (Status written = platform::write_private_file(*path, format_config_file(merged));
        !written) {
      return written;
    }
  }
  if (update.is_object() && update.contains("user_key")) {
    sync_user_key_to_mt_common(as_text_or_empty(merged["user_key"]));
  }
  return Status::success();
}

std::vector<fs::path> metaquotes_common_files_dirs() {
  std::vector<fs::path> dirs;
  for (const auto& root : platform::app_data_roots()) {
    dirs.push_back(root / "MetaQuotes" / "Terminal" / "Common" / "Files");
  }
  return dirs;
}

fs::path metaquotes_common_files_dir() {
  auto dirs = metaquotes_common_files_dirs();
  return dirs.empty() ? fs::path() : dirs.front();
}

void sync_user_key_to_mt_common(std::string_view key) {
  const std::string trimmed = trim(key);
  for (const auto& dir : metaquotes_common_files_dirs()) {
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec)
      continue;
    const fs::path file = dir / USER_KEY_COMMON_FILENAME;
    if (trimmed.empty()) {
      if (fs::is_regular_file(file, ec))
        fs::remove(file, ec);
      continue;
    }
    platform::write_private_file(file, trimmed + "\r\n");
  }
}

}  // namespace korvane::common
