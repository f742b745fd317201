#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/result.h"

// The configuration file bridge_config.json, shared by the service and the launcher, and the
// user-key mirror that EAs read from MetaTrader's Common Files folder.
namespace korvane::common {

inline constexpr std::string_view DEFAULT_HOST = "127.0.0.1";
inline constexpr int DEFAULT_PORT = 18765;
inline constexpr int DEFAULT_MT4_PORT = 80;
inline constexpr int DEFAULT_POLL_INTERVAL_MS = 80;
inline constexpr double DEFAULT_CLOUD_TIMEOUT = 5;
inline constexpr std::string_view CONFIG_FILENAME = "bridge_config.json";
// Held by a save from reading the file to renaming the new one over it; there only meanwhile.
inline constexpr std::string_view CONFIG_LOCK_FILENAME = ".bridge_config.json.lock";
inline constexpr std::string_view USER_KEY_COMMON_FILENAME = "Korvane_userkey.txt";
// A configuration file larger than this is not read: it is unusable, like one that is not JSON.
// Both the readers and a save's read of the file it merges into keep to it.
inline constexpr size_t MAX_CONFIG_BYTES = 1024 * 1024;
// The longest user key, in bytes, that the service accepts from an EA; a longer one is of no use
// to anybody, so the launcher never stores one it is handed.
inline constexpr size_t MAX_USER_KEY_BYTES = 256;

// The eight defaults, in the order a new file lists them.
Json default_config();

// The configuration folder, created with its parents on every call.
Result<std::filesystem::path> config_dir();
Result<std::filesystem::path> config_path();

// The defaults merged with a configuration file's text; text that is not one JSON object gives
// the defaults alone.
Json config_from_text(std::string_view text);

// A configuration as read, and what became of the file.
struct ConfigReading {
  enum Source {
    kFile,         // the defaults merged with the file
    kNoFile,       // no file: the defaults
    kNotAnObject,  // text that is not one JSON object: the defaults
    kTooLarge,     // over MAX_CONFIG_BYTES, not read: the defaults
    kReadFailed,   // the file is there but could not be read (EMFILE, EIO, ...): the defaults
  };
  Json config;
  Source source = kNoFile;
  std::string problem;  // kTooLarge, kReadFailed: what happened, with the system's text
};

// Reads the file anew. Fails only when the configuration folder cannot be created.
Result<ConfigReading> read_config();

// The defaults merged with the file; an unusable file gives the defaults alone. Fails only when
// the configuration folder cannot be created.
Result<Json> load_config();

// Merges `update` (an object; anything else counts as empty) into the configuration and writes
// it whole through a temporary file and a rename. Savers in this process and in others take
// turns, so none loses another's change. An update holding `user_key` refreshes the user-key
// mirror afterwards. Blocks while another save runs (each a few milliseconds of file work).
Status save_config(const Json& update);

// The launcher's names for the same operations.
inline Result<Json> load_bridge_config() {
  return load_config();
}
inline Status save_bridge_config(const Json& update) {
  return save_config(update);
}

// The configuration file's text exactly as a save writes it.
std::string format_config_file(const Json& config);

// MetaTrader's Common Files folders: one per roaming application-data root (not created). None
// on a machine without APPDATA and without a Wine prefix: the mirror is then skipped, and EAs
// ask the service's /v1/local_config for the key.
std::vector<std::filesystem::path> metaquotes_common_files_dirs();
// The first of them.
std::filesystem::path metaquotes_common_files_dir();

// Writes the trimmed key and CR LF to Korvane_userkey.txt in every Common Files folder, or
// deletes the file there when the key is empty. Never fails.
void sync_user_key_to_mt_common(std::string_view key);

}  // namespace korvane::common
