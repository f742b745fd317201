#include "launcher/core/update/pending_reinstall.h"

#include <chrono>
#include <exception>
#include <system_error>

#include "common/config.h"
#include "common/json_rules.h"
#include "launcher/core/paths/constants.h"
#include "launcher/core/paths/layout.h"
#include "launcher/core/terminals/ea_kinds.h"
#include "platform/files.h"

namespace korvane::launcher {
namespace fs = std::filesystem;

namespace {

// A marker names a version and two kinds at most; a larger file is not one we wrote.
constexpr std::size_t MARKER_MAX_BYTES = 64 * 1024;

Json kept_kinds(const Json* kinds) {
  Json kept = Json::array();
  if (kinds == nullptr || !kinds->is_array())
    return kept;
  for (const Json& kind : *kinds) {
    if (kind.is_string() && is_ea_kind(kind.get_ref<const std::string&>()))
      kept.push_back(kind);
  }
  return kept;
}

// Wall-clock time, since the value is stored in a file and must keep its meaning in another
// process.
long long seconds_since_epoch() {
  using namespace std::chrono;
  return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

}  // namespace

Result<fs::path> pending_ea_reinstall_path() {
  auto dir = install_dir();
  if (!dir)
    return dir;
  return Result<fs::path>::success(*dir / PENDING_EA_REINSTALL_FILENAME);
}

void mark_pending_ea_reinstall(const std::vector<std::string>& kinds,
                               std::optional<std::string_view> version) {
  // The texts are wrapped as JSON so that the filter used for reading can be applied here too.
  Json listed = Json::array();
  for (const auto& kind : kinds)
    listed.push_back(kind);
  Json kept = kept_kinds(&listed);
  // Returning here also leaves a marker from an earlier call untouched.
  if (kept.empty())
    return;
  const std::string bridge_version =
      version && !version->empty() ? std::string(*version) : std::string(LOCAL_BRIDGE_VERSION);
  Json marker{{"kinds", std::move(kept)},
              {"bridge_version", bridge_version},
              {"created_at", seconds_since_epoch()}};
  try {
    // The same text form as the configuration file: two-blank indent, CR LF, no final line end.
    if (auto path = pending_ea_reinstall_path()) {
      platform::write_file_replacing(*path, common::format_config_file(marker));
    }
  } catch (const std::exception&) {
    // The marker is a convenience; losing it only means the user is not reminded.
  }
}

std::optional<Json> read_pending_ea_reinstall() {
  try {
    const auto path = pending_ea_reinstall_path();
    // A failed path lookup and an unreadable file both end up as an empty text and leave through
    // the same exit.
    const auto text = path ? platform::read_regular_file(*path, MARKER_MAX_BYTES) : std::nullopt;
    if (!text)
      return std::nullopt;
    auto marker = common::parse_json(*text);
    if (!marker || !marker->is_object())
      return std::nullopt;
    Json kinds = kept_kinds(common::member(*marker, "kinds"));
    if (kinds.empty())
      return std::nullopt;
    (*marker)["kinds"] = std::move(kinds);
    // Only `kinds` has been checked; the other members are passed on as stored and may be missing
    // or of another type.
    return marker;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::vector<std::string> pending_ea_reinstall_kinds() {
  std::vector<std::string> kinds;
  if (const std::optional<Json> marker = read_pending_ea_reinstall())
    for (const Json& kind : (*marker)["kinds"])
      kinds.push_back(kind.get<std::string>());
  return kinds;
}

void clear_pending_ea_reinstall() {
  try {
    const auto path = pending_ea_reinstall_path();
    std::error_code ec;
    // The error_code forms report through `ec` instead of throwing, and a missing marker is simply
    // nothing to do.
    if (path && fs::is_regular_file(*path, ec))
      fs::remove(*path, ec);
  } catch (const std::exception&) {
  }
}

}  // namespace korvane::launcher
