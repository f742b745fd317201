#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace korvane::launcher {

inline constexpr std::string_view UPDATE_WORKDIR_NAME = "KorvaneUpdate";
inline constexpr size_t DOWNLOAD_BLOCK_BYTES = 65536;
inline constexpr size_t MIN_DOWNLOAD_BYTES = 1024;
// For connecting and for each wait for data.
inline constexpr double DOWNLOAD_TIMEOUT_SECONDS = 180;
// The download as a whole, however steadily its data trickles in: an installer of 100 MB still
// arrives at 60 KB/s.
inline constexpr double DOWNLOAD_DEADLINE_SECONDS = 1800;

// What a download may bring: an installer is some tens of megabytes, so anything far larger is
// refused rather than let fill the disk. The body is never held in memory, whatever its size.
struct DownloadLimits {
  // The body's bytes, checked against a declared length before the first byte too.
  std::uint64_t max_download_bytes = std::uint64_t{1} << 30;
  // A ZIP archive's members: how many, and their bytes unpacked together.
  std::uint64_t max_zip_entries = 10000;
  std::uint64_t max_unpacked_bytes = std::uint64_t{1} << 30;
  // The whole exchange, from connecting to the body's last byte, redirects included.
  double deadline_seconds = DOWNLOAD_DEADLINE_SECONDS;
};

// A progress report: the message for the user and the fraction done, or none when the total size
// is unknown. Called on the downloading thread; anything it throws is ignored.
using ProgressCallback =
    std::function<void(const std::string& message, std::optional<double> fraction)>;

// The download work folder, KorvaneUpdate in a folder of this user's own: the runtime folder
// ($XDG_RUNTIME_DIR) when it exists, else the cache folder (~/.cache), else (no home at all) the
// system's temporary folder. Never a fixed name in a folder other users share while there is a
// folder of the user's, so nobody else can take the name first.
std::filesystem::path update_workdir();

// Empties and re-creates the work folder as a folder of this user that nobody else may enter.
// Files that cannot be deleted stay. Fails when the name is taken by something that is not this
// user's own folder.
Status prepare_update_workdir(const std::filesystem::path& dir);

// Makes sure the work folder exists as this user's own folder that nobody else may enter,
// keeping what it holds. Fails as above.
Status ensure_private_workdir(const std::filesystem::path& dir);

// The file name a download is saved under, from the Content-Disposition header, the content type
// (lower case) and the requested address; "update.bin" when none of them tells.
std::string download_file_name(std::string_view disposition, std::string_view content_type,
                               std::string_view address);

// Downloads the installer of the role's newest release into the work folder, unpacking a ZIP
// archive, and gives the installer's full path, or the failure sentence for the user. The
// time-out (DOWNLOAD_TIMEOUT_SECONDS) limits the connection and each wait for data; the whole
// download ends within `limits.deadline_seconds`, and its body within the byte caps of `limits`.
Result<std::filesystem::path> download_installer_update(
    std::optional<std::string_view> launcher_role = std::nullopt,
    std::optional<std::string_view> address = std::nullopt, const ProgressCallback& progress = {},
    double timeout_seconds = DOWNLOAD_TIMEOUT_SECONDS, const DownloadLimits& limits = {});

}  // namespace korvane::launcher
