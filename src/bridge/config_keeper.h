#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "base/json.h"
#include "base/mutex.h"
#include "base/result.h"
#include "common/config.h"

namespace spdlog {
class logger;
}

namespace korvane::bridge {

// The service's reader of the configuration file. Every read is anew, but one that fails for a
// reason other than a missing file (no descriptor left, an I/O error) gives the last
// configuration that was read well rather than the defaults: a registration would otherwise be
// stored with the default cloud, and an EA would be told that no key is set. Each change of the
// file's state (failing, too large, readable again) is logged once.
//
// A file whose change stamp (see platform::file_change_stamp) is the one of the last reading is
// not read again: that costs a look at the file only, so that even a route answered on a
// connection loop may ask for the configuration as it is now.
class ConfigKeeper {
 public:
  using Reader = std::function<Result<common::ConfigReading>()>;
  // The stamp of the file the reader reads; nothing when it has none (it is read every time).
  using Stamp = std::function<std::optional<std::string>()>;

  // The configuration file of the install folder.
  explicit ConfigKeeper(std::shared_ptr<spdlog::logger> log);
  ConfigKeeper(std::shared_ptr<spdlog::logger> log, Reader reader, Stamp stamp = {});

  // The configuration as read now, or the last good one when this read failed. Fails only when
  // the configuration folder cannot be created.
  Result<Json> read();

 private:
  // The line to log for this reading's state, if it differs from the last one logged.
  std::optional<std::string> state_change(const common::ConfigReading& reading, bool kept)
      REQUIRES(mutex_);

  std::shared_ptr<spdlog::logger> log_;
  Reader reader_;
  Mutex mutex_;
  std::optional<Json> last_good_ GUARDED_BY(mutex_);
  // The problem last logged; "" while the file reads well.
  std::string logged_problem_ GUARDED_BY(mutex_);
  // What the file read as with the stamp it had before that reading.
  std::optional<std::pair<std::string, Json>> unchanged_ GUARDED_BY(mutex_);
  Stamp stamp_;
};

}  // namespace korvane::bridge
