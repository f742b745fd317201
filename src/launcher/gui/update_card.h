#pragma once

#include <QString>
#include <QWidget>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "launcher/core/update/update_check.h"
#include "launcher/gui/window_context.h"

class QLabel;
class QProgressBar;
class QPushButton;

namespace korvane::launcher::gui {

// The update check runs again this long after each run.
inline constexpr std::chrono::milliseconds UPDATE_CHECK_INTERVAL{300000};

// The card's text for a record that needs an update.
QString update_card_text(const UpdateInfo& info);

// The page "打开网页下载" opens: the record's address unless there is none or it is the direct
// download endpoint; then the admin console `admin`.
QString update_page_address(const std::optional<UpdateInfo>& info, const QString& admin);

// The display names of the kinds joined by "、".
QString kind_names(const std::vector<std::string>& kinds);

// The update card below the status card: shown while the cloud offers a newer release, with its
// download, the signed installer's launch and, on the next start, the EA reinstall it asks for.
// At most one check runs at a time.
class UpdateCard : public QWidget {
  Q_OBJECT

 public:
  UpdateCard(const WindowContext& context, QWidget* parent);

  // A check from `first` on, then every UPDATE_CHECK_INTERVAL.
  void start_checking(std::chrono::milliseconds first);
  // Asks the cloud off the window thread; asked while a check runs, one more follows it.
  void check();
  void apply(UpdateInfo info);
  void download();
  void open_page();
  // Offers the reinstall the last update marked, if any.
  void offer_pending_reinstall();
  // The marker of the last update goes (its reinstall is done or declined).
  void clear_pending_reinstall();
  // No check starts and no result or download report is applied any more.
  void stop();

  bool downloading() const { return downloading_; }

 signals:
  // The card has appeared: the window makes room for it.
  void shown();
  // The installer runs; the process ends right after.
  void exiting();
  // The user agreed to reinstall these kinds after an update.
  void reinstall_requested(const std::vector<std::string>& kinds);

 private:
  void periodic_check();
  void show_progress(bool show, std::optional<double> fraction = std::nullopt);
  void set_buttons_enabled(bool enabled);
  void report_download_failure(const std::string& error);
  void offer_installer(const std::filesystem::path& installer,
                       const std::optional<UpdateInfo>& offered);

  WindowContext context_;
  QLabel* label_ = nullptr;
  QProgressBar* progress_ = nullptr;
  QPushButton* update_ = nullptr;
  QPushButton* page_ = nullptr;
  std::optional<UpdateInfo> info_;
  bool checking_ = false;
  bool check_again_ = false;
  bool downloading_ = false;
  bool stopped_ = false;
};

}  // namespace korvane::launcher::gui
