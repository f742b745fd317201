/*
 * Serves the configuration from the reading kept under an unchanged stamp, from a fresh reading,
 * or from the last good one when the fresh one failed. Stamping and reading the file happen
 * outside the mutex, which guards only the remembered state, so a slow disk does not hold up
 * callers waiting for that lock. The log line is chosen under the lock and written after its
 * release.
 */
#include "bridge/config_keeper.h"

#include <spdlog/spdlog.h>

#include "platform/files.h"

namespace korvane::bridge {

namespace {

std::optional<std::string> config_file_stamp() {
  auto path = common::config_path();
  return path ? platform::file_change_stamp(*path) : std::nullopt;
}

}  // namespace

ConfigKeeper::ConfigKeeper(std::shared_ptr<spdlog::logger> log)
    : ConfigKeeper(std::move(log), common::read_config, config_file_stamp) {}

ConfigKeeper::ConfigKeeper(std::shared_ptr<spdlog::logger> log, Reader reader, Stamp stamp)
    : log_(std::move(log)), reader_(std::move(reader)), stamp_(std::move(stamp)) {}

// Compares problem texts: the same failure twice gives one line, a different text gives another.
// The logged text starts empty, so a first good reading logs nothing.
std::optional<std::string> ConfigKeeper::state_change(const common::ConfigReading& reading,
                                                      bool kept) {
  const std::string& problem = reading.problem;
  if (problem == logged_problem_)
    return std::nullopt;
  logged_problem_ = problem;
  if (problem.empty())
    return std::string("Configuration file readable again");
  if (reading.source == common::ConfigReading::kTooLarge)
    return "Configuration file unusable (" + problem + "); using the defaults";
  return "Configuration read failed (" + problem + "); " +
         (kept ? "keeping the last good configuration" : "using the defaults");
}

Result<Json> ConfigKeeper::read() {
  // Taken before the reading: a change during it gives another stamp next time.
  std::optional<std::string> stamp = stamp_ ? stamp_() : std::nullopt;
  if (stamp) {
    MutexLock lock(mutex_);
    if (unchanged_ && unchanged_->first == *stamp)
      return Result<Json>::success(unchanged_->second);
  }
  auto reading = reader_();
  if (!reading)
    return Result<Json>::failure(reading.error());
  common::ConfigReading& now = reading.value();
  const bool failed = now.source == common::ConfigReading::kReadFailed;
  std::optional<std::string> line;
  Json config;
  {
    MutexLock lock(mutex_);
    // With no earlier reading to fall back on, a failed one passes on the configuration the reader
    // supplied.
    const bool kept = failed && last_good_.has_value();
    line = state_change(now, kept);
    if (kept) {
      config = *last_good_;
    } else {
      config = std::move(now.config);
      // A missing or too large file is no failure here, so its configuration replaces the
      // remembered one too.
      if (!failed)
        last_good_ = config;
    }
    // A file that read whole (well or not) reads the same until it changes.
    if (stamp && !failed && now.source != common::ConfigReading::kNoFile)
      unchanged_.emplace(std::move(*stamp), config);
    else
      unchanged_.reset();
  }
  if (line && log_) {
    if (now.problem.empty())
      log_->info("{}", *line);
    else
      log_->warn("{}", *line);
  }
  return Result<Json>::success(std::move(config));
}

}  // namespace korvane::bridge
