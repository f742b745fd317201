#pragma once

#include <QObject>
#include <QString>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/mutex.h"
#include "base/result.h"
#include "launcher/core/action_result.h"
#include "launcher/core/update/installer_download.h"
#include "launcher/core/update/update_check.h"

// The pieces of the update card that reach outside the window, and its texts.
namespace korvane::launcher::gui {

// The update check runs again this long after each run.
inline constexpr int UPDATE_CHECK_INTERVAL_MS = 300000;

struct UpdateCalls {
  std::function<UpdateInfo(const std::string& role)> check;
  std::function<Result<std::filesystem::path>(const std::string& role,
                                              const std::optional<std::string>& address,
                                              const ProgressCallback& progress)>
      download;
  // Verifies and starts the installer (blocks; runs off the window thread).
  std::function<ActionResult(const std::filesystem::path& installer)> launch;
  std::function<void(const QString& address)> open_url;
  // Ends the process after the installer has started.
  std::function<void(int status)> exit_process;
};

// Calls handed to the window thread from any thread, in the order posted; dropped once the
// owner (the parent of its receiver) is gone.
class WindowMailbox {
 public:
  static std::shared_ptr<WindowMailbox> attach(QObject* owner);
  void post(std::function<void()> call);
  void detach();

 private:
  Mutex mutex_;
  QObject* receiver_ GUARDED_BY(mutex_) = nullptr;
};

// The library's own calls, the default browser and an immediate process end.
UpdateCalls default_update_calls();

// The card's text for a record that needs an update.
QString update_card_text(const UpdateInfo& info);

// The page "打开网页下载" opens: the record's address unless it is the direct download endpoint.
QString update_page_address(const std::optional<UpdateInfo>& info);

// The EA kinds that must be reinstalled after the update the record offers.
std::vector<std::string> ea_reinstall_kinds(const std::optional<UpdateInfo>& info, bool manager);

// The display names of the kinds joined by "、".
QString kind_names(const std::vector<std::string>& kinds);

}  // namespace korvane::launcher::gui
