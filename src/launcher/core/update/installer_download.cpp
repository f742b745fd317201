/*
 * Downloads an installer into a private work folder and returns the path of the program to run.
 * The folder is emptied first, then the body is streamed into an uncommitted file while its
 * headers and first two bytes are noted. Those settle the file's final name and whether it is run
 * directly or unpacked as an archive and searched for the best candidate. Size caps apply to the
 * declared length, the received bytes and the unpacked content. Failures travel back as Status or
 * Result messages, and progress goes to the caller's callback.
 */
#include "launcher/core/update/installer_download.h"

#include <chrono>
#include <cstdio>
#include <exception>
#include <system_error>

#include "common/http_client.h"
#include "common/strings.h"
#include "launcher/core/cloud/http_json.h"
#include "launcher/core/cloud/user_key.h"
#include "launcher/core/paths/constants.h"
#include "launcher/core/update/installer_candidates.h"
#include "launcher/core/update/update_role.h"
#include "launcher/core/update/zip_extract.h"
#include "platform/files.h"
#include "platform/folders.h"
#include "platform/text_path.h"

namespace korvane::launcher {
namespace fs = std::filesystem;

namespace {

// Also serves as the mark for "not known yet": download_into compares the name with it before
// looking at the content, so a server that sends this very name is treated the same way.
constexpr std::string_view UNKNOWN_NAME = "update.bin";
constexpr std::string_view ZIP_NAME = "Korvane-Setup.zip";
constexpr std::string_view EXE_NAME = "Korvane-Setup.exe";

bool ends_with(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

std::string_view strip_char(std::string_view text, char c) {
  while (!text.empty() && text.front() == c)
    text.remove_prefix(1);
  while (!text.empty() && text.back() == c)
    text.remove_suffix(1);
  return text;
}

// Counts in units of 1048576 bytes with one decimal: 1572864 bytes gives "1.5".
std::string megabytes(size_t bytes) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", static_cast<double>(bytes) / 1048576.0);
  return text;
}

// Keeps a reference to the callback, which must therefore outlive the reporter. An empty callback
// turns reporting off.
class ProgressReporter {
 public:
  ProgressReporter(const ProgressCallback& callback, std::optional<size_t> total)
      : callback_(callback), total_(total) {}

  void report(const std::string& message, std::optional<double> fraction) const {
    if (!callback_)
      return;
    try {
      callback_(message, fraction);
    } catch (...) {
      // A failing display must not stop the download.
    }
  }

  // Without a total it reports the amount at each call. With one, it reports only when the whole
  // percentage changes: 3 MB of 8 MB gives 37 %, and further calls at 37 % stay silent. The total
  // must not be zero, because it is the divisor; fetch_into passes no total in that case.
  void after_block(size_t received) {
    if (!total_) {
      report("正在下载… " + megabytes(received) + " MB", std::nullopt);
      return;
    }
    const size_t percent = received * 100 / *total_;
    if (last_percent_ && *last_percent_ == percent)
      return;
    last_percent_ = percent;
    // Capped because a body may turn out longer than its declared length.
    const double fraction = std::min(1.0, static_cast<double>(received) / *total_);
    report("正在下载… " + std::to_string(percent) + "%（" + megabytes(received) + "/" +
               megabytes(*total_) + " MB）",
           fraction);
  }

 private:
  const ProgressCallback& callback_;
  std::optional<size_t> total_;
  std::optional<size_t> last_percent_;
};

bool is_usable_url(std::string_view address) {
  const std::string lower = common::to_lower_ascii(address);
  for (std::string_view scheme : {"http://", "https://"}) {
    if (lower.rfind(scheme, 0) == 0) {
      const std::string_view rest = std::string_view(lower).substr(scheme.size());
      return !rest.empty() && rest.front() != '/' && rest.front() != '?' && rest.front() != '#';
    }
  }
  return false;
}

std::string mebibytes_text(std::uint64_t bytes) {
  return std::to_string(bytes / 1048576) + " MB";
}

// Why a download stopped before its end, beyond what the transport says.
enum class Stop { none, too_large, not_saved };

// Filled by the callbacks in fetch_into and read by download_into afterwards. `file` stays empty
// until the first piece of an accepted body arrives.
struct Download {
  long status = 0;
  std::string content_type;
  std::string disposition;
  std::string name;   // from the headers; "update.bin" until the content tells
  std::string start;  // the first two bytes, for the content to tell
  std::uint64_t received = 0;
  Stop stop = Stop::none;
  std::string save_error;
  std::optional<platform::FileReplacement> file;
};

// Fetches the address into a file in `workdir`, piece by piece as the body arrives, so that no
// more than one piece is ever held. The file is left uncommitted for the caller.
Status fetch_into(Download& download, const fs::path& workdir, const std::string& address,
                  double timeout_seconds, const ProgressCallback& progress,
                  const DownloadLimits& limits) {
  common::HttpClientOptions options =
      launcher_client_options(common::seconds_to_timeout(timeout_seconds));
  options.deadline = common::seconds_to_timeout(limits.deadline_seconds);
  const common::HttpClient client(options);

  std::optional<ProgressReporter> reporter;
  std::uint64_t reported_until = 0;  // bytes covered by the blocks reported so far
  common::HttpRequest request;
  request.url = address;
  request.follow_redirects = true;
  request.on_headers = [&](long status, const common::HttpHeaders& headers) {
    download.status = status;
    std::optional<size_t> total;
    for (const auto& [name, value] : headers) {
      const std::string key = common::to_lower_ascii(name);
      if (key == "content-type")
        download.content_type = common::to_lower_ascii(value);
      if (key == "content-disposition")
        download.disposition = value;
      if (key == "content-length") {
        auto length = common::parse_whole_number(value);
        // A length of zero or one that can't be parsed counts as unknown, which also keeps zero
        // from becoming the divisor of the percentage.
        total = length && *length > 0 ? std::optional<size_t>(*length) : std::nullopt;
      }
    }
    // A declared length over the cap is refused before its first byte is written.
    if (total && *total > limits.max_download_bytes)
      download.stop = Stop::too_large;
    download.name = download_file_name(download.disposition, download.content_type, address);
    reporter.emplace(progress, total);
  };
  // The body arrives in pieces of the transport's size; progress counts it in whole blocks.
  request.on_body = [&](std::string_view chunk) {
    // The body of an error reply is read but not stored, so that the status can be reported after
    // the transfer.
    if (download.status >= 400)
      return true;
    if (download.stop != Stop::none)
      return false;
    // `received` never exceeds the cap, since this test comes before each addition to it, so the
    // subtraction can't wrap around. It also catches bodies with no declared length or a wrong
    // one.
    if (chunk.size() > limits.max_download_bytes - download.received) {
      download.stop = Stop::too_large;
      return false;
    }
    if (!download.file)
      download.file.emplace(workdir / platform::path_from_utf8(download.name));
    if (Status written = download.file->append(chunk); !written) {
      download.stop = Stop::not_saved;
      download.save_error = written.error();
      return false;
    }
    // The first piece may be a single byte, so the two bytes are gathered across pieces.
    if (download.start.size() < 2)
      download.start.append(chunk.substr(0, 2 - download.start.size()));
    download.received += chunk.size();
    // One piece may complete several blocks, and each gets its own report. A remainder waits for
    // later pieces or for the last report after the transfer.
    while (download.received >= reported_until + DOWNLOAD_BLOCK_BYTES) {
      reported_until += DOWNLOAD_BLOCK_BYTES;
      if (reporter)
        reporter->after_block(reported_until);
    }
    return true;
  };
  auto response = client.send(request);
  // The reasons noted by the callbacks are tested before the transport's own error, so that a
  // transfer stopped on purpose is reported with its real cause.
  if (download.stop == Stop::too_large) {
    return Status::failure("下载失败: 安装包超过 " + mebibytes_text(limits.max_download_bytes) +
                           " 上限");
  }
  if (download.stop == Stop::not_saved)
    return Status::failure("保存下载文件失败: " + download.save_error);
  if (!response)
    return Status::failure("下载失败: " + response.error());
  // Still zero when the header callback has set no status; the response then supplies it.
  if (download.status == 0)
    download.status = response->status;
  if (download.status >= 400)
    return Status::failure("下载失败: HTTP " + std::to_string(download.status));
  // Reports the last, partly filled block, which the loop above leaves out.
  if (download.received > reported_until && reporter)
    reporter->after_block(download.received);
  return Status::success();
}

// The installer inside an unpacked archive, or the failure message.
Result<fs::path> installer_from_archive(const fs::path& archive, const fs::path& workdir,
                                        const DownloadLimits& limits) {
  ZipLimits zip_limits;
  zip_limits.max_entries = limits.max_zip_entries;
  zip_limits.max_unpacked_bytes = limits.max_unpacked_bytes;
  const ZipExtractResult extracted = extract_zip_confined(archive, workdir, zip_limits);
  if (!extracted.ok) {
    if (extracted.over_limit) {
      // Nothing of an archive that was refused stays, neither it nor what came out of it.
      prepare_update_workdir(workdir);
      return Result<fs::path>::failure("下载失败: " + extracted.error);
    }
    return Result<fs::path>::failure(extracted.invalid_archive ? "下载的不是有效的 ZIP 安装包"
                                                               : extracted.error);
  }
  // The archive itself lies in this folder too, but can't be picked: a file whose name ends in
  // ".exe" doesn't come through here, and the patterns match nothing else.
  const auto candidates = installer_candidates(workdir);
  if (candidates.empty())
    return Result<fs::path>::failure("安装包中未找到 Setup 程序");
  return Result<fs::path>::success(candidates.front());
}

// Runs the steps in a fixed order: check the address, fetch, check the size, settle the name,
// commit, then run directly or unpack. `workdir` must have been prepared already.
Result<fs::path> download_into(const fs::path& workdir, const std::string& address,
                               const ProgressCallback& progress, double timeout_seconds,
                               const DownloadLimits& limits) {
  ProgressReporter(progress, std::nullopt).report("正在连接…", 0.0);
  if (!is_usable_url(address))
    return Result<fs::path>::failure("无效的下载地址: " + common::url_without_query(address));

  Download download;
  download.name = std::string(UNKNOWN_NAME);
  if (Status fetched = fetch_into(download, workdir, address, timeout_seconds, progress, limits);
      !fetched) {
    return Result<fs::path>::failure(fetched.error());
  }
  // Must stay ahead of the commit: an empty body leaves `download.file` unset, and the commit
  // dereferences it.
  if (download.received < MIN_DOWNLOAD_BYTES) {
    return Result<fs::path>::failure("下载内容过小或为空，请检查网络后重试");
  }

  std::string name = download.name;
  const bool starts_mz = download.start == "MZ";
  // Only an undecided name is changed by the content; one taken from the headers or the address is
  // kept.
  if (name == UNKNOWN_NAME) {
    if (download.start == "PK")
      name = ZIP_NAME;
    if (starts_mz)
      name = EXE_NAME;
  }
  const fs::path saved = workdir / platform::path_from_utf8(name);
  if (Status written = download.file->commit(saved); !written) {
    return Result<fs::path>::failure("保存下载文件失败: " + written.error());
  }
  ProgressReporter(progress, std::nullopt)
      .report("已下载 " + std::to_string(download.received / 1024) + " KB，正在解压…", 1.0);

  fs::path installer;
  // Either sign is enough. Content starting with "MZ" is treated as a program even under another
  // name, so "setup.bin" is renamed to "setup.exe". If the rename fails, the file is used under
  // its old name.
  if (ends_with(common::to_lower_ascii(name), ".exe") || starts_mz) {
    installer = saved;
    if (!ends_with(common::to_lower_ascii(name), ".exe")) {
      fs::path renamed = saved;
      renamed.replace_extension(".exe");
      std::error_code ec;
      fs::rename(saved, renamed, ec);
      if (!ec)
        installer = renamed;
    }
  } else {
    Result<fs::path> found = installer_from_archive(saved, workdir, limits);
    if (!found)
      return found;
    installer = std::move(found).value();
  }

  std::error_code ec;
  if (!fs::is_regular_file(installer, ec))
    return Result<fs::path>::failure("未找到可运行的安装程序");
  ProgressReporter(progress, std::nullopt)
      .report("准备安装: " + platform::path_to_utf8(installer.filename()), 1.0);
  return Result<fs::path>::success(installer);
}

}  // namespace

// The runtime folder is used only if it exists; the cache folder is taken without that check, and
// the temporary folder is the last resort.
fs::path update_workdir() {
  if (auto runtime = platform::user_runtime_dir(); runtime && platform::is_dir(*runtime))
    return *runtime / UPDATE_WORKDIR_NAME;
  if (auto cache = platform::user_cache_dir())
    return *cache / UPDATE_WORKDIR_NAME;
  return platform::temp_folder() / UPDATE_WORKDIR_NAME;
}

// Deletes all that an earlier update left in the folder, so it must run before a download starts
// and not once its result is in use.
Status prepare_update_workdir(const fs::path& dir) {
  platform::remove_tree_best_effort(dir);
  return ensure_private_workdir(dir);
}

Status ensure_private_workdir(const fs::path& dir) {
  if (Status ready = platform::ensure_private_dir(dir); !ready)
    return Status::failure("更新工作目录不可用: " + ready.error());
  return Status::success();
}

// Expects `content_type` in lower case, as fetch_into stores it. A file name in the disposition
// wins over type and address, and an unusable one gives the unknown name without trying those. An
// address such as "a.zip?v=1" doesn't end in ".zip", so unless the type tells, the content decides
// later.
std::string download_file_name(std::string_view disposition, std::string_view content_type,
                               std::string_view address) {
  const std::string lower_address = common::to_lower_ascii(address);
  if (size_t at = disposition.rfind("filename="); at != std::string_view::npos) {
    // The views below point into this string, so it has to be a named local. The 9 is the length
    // of "filename=".
    const std::string trimmed = common::trim(disposition.substr(at + 9));
    std::string_view value = strip_char(strip_char(trimmed, '"'), '\'');
    if (value.empty())
      return std::string(UNKNOWN_NAME);
    // Both separators count, so `C:\tmp\a.exe` and "tmp/a.exe" each give "a.exe".
    const size_t sep = value.find_last_of("/\\");
    std::string_view last = sep == std::string_view::npos ? value : value.substr(sep + 1);
    // A name that points at the folder itself or above it would leave the work folder.
    if (last.empty() || last == "." || last == "..")
      return std::string(UNKNOWN_NAME);
    return std::string(last);
  }
  if (content_type.find("zip") != std::string_view::npos || ends_with(lower_address, ".zip")) {
    return std::string(ZIP_NAME);
  }
  if (content_type.find("exe") != std::string_view::npos || ends_with(lower_address, ".exe")) {
    return std::string(EXE_NAME);
  }
  return std::string(UNKNOWN_NAME);
}

// A missing or blank address is replaced by the default one for the role. Exceptions derived from
// std::exception become failure messages, so callers have a single error path.
Result<fs::path> download_installer_update(std::optional<std::string_view> launcher_role,
                                           std::optional<std::string_view> address,
                                           const ProgressCallback& progress, double timeout_seconds,
                                           const DownloadLimits& limits) {
  try {
    std::string url = address ? common::trim(*address) : std::string();
    if (url.empty())
      url = default_download_url(cloud_base_url(), update_role(launcher_role));
    const fs::path workdir = update_workdir();
    if (Status prepared = prepare_update_workdir(workdir); !prepared) {
      return Result<fs::path>::failure("下载失败: " + prepared.error());
    }
    return download_into(workdir, url, progress, timeout_seconds, limits);
  } catch (const std::exception& e) {
    return Result<fs::path>::failure("下载失败: " + std::string(e.what()));
  }
}

}  // namespace korvane::launcher
