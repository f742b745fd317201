// The service's configuration reads: a failed read keeps the last good configuration, and each
// change of the file's state is logged once.
#include "bridge/config_keeper.h"

#include <gtest/gtest.h>

#include <deque>

#include "support/log_capture.h"

namespace korvane::bridge {
namespace {

using common::ConfigReading;

// Each good reading differs from the defaults in its user key alone, so the key tells which
// configuration the keeper gave back.
ConfigReading file_with(const std::string& key) {
  Json config = common::default_config();
  config["user_key"] = key;
  return {config, ConfigReading::kFile, ""};
}
// The configuration carried here is the defaults, with an empty user key. A step that still
// expects "K1" therefore proves that the keeper gave back the one it had kept and not the one in
// this reading.
ConfigReading failed(const std::string& why) {
  return {common::default_config(), ConfigReading::kReadFailed, why};
}
ConfigReading too_large() {
  return {common::default_config(), ConfigReading::kTooLarge, "larger than 1048576 bytes"};
}

TEST(ConfigKeeper, FailedReadsKeepTheLastGoodConfigurationAndAreLoggedOnce) {
  struct Step {
    ConfigReading reading;
    std::string user_key;  // in the configuration given back
    const char* logged;    // the line this read adds, if any
  };
  // The steps run in order on one keeper, so each expectation rests on the state left by those
  // before it. A repeated failure is silent, but the same kind of failure with another reason
  // counts as a change and is logged again.
  const Step steps[] = {
      {failed("Too many open files"), "",
       "[WARNING] korvane.bridge: Configuration read failed (Too many open files); using the "
       "defaults"},
      {file_with("K1"), "K1", "[INFO] korvane.bridge: Configuration file readable again"},
      {failed("Too many open files"), "K1",
       "[WARNING] korvane.bridge: Configuration read failed (Too many open files); keeping the "
       "last good configuration"},
      {failed("Too many open files"), "K1", nullptr},
      {failed("Input/output error"), "K1",
       "[WARNING] korvane.bridge: Configuration read failed (Input/output error); keeping the "
       "last good configuration"},
      {file_with("K2"), "K2", "[INFO] korvane.bridge: Configuration file readable again"},
      {file_with("K2"), "K2", nullptr},
      {too_large(), "",
       "[WARNING] korvane.bridge: Configuration file unusable (larger than 1048576 bytes); using "
       "the defaults"},
      {too_large(), "", nullptr},
      // The unusable file's defaults were the last configuration given; they stay.
      {failed("Too many open files"), "",
       "[WARNING] korvane.bridge: Configuration read failed (Too many open files); keeping the "
       "last good configuration"},
  };
  testing::LogCapture log;
  std::deque<ConfigReading> readings;
  for (const auto& step : steps)
    readings.push_back(step.reading);
  // Each read() must call this function exactly once. The queue holds one reading per step, so a
  // second call would shift all later steps and finally take front() of an empty deque, which is
  // undefined.
  ConfigKeeper keeper(log.loggers().service, [&readings] {
    ConfigReading next = readings.front();
    readings.pop_front();
    return Result<ConfigReading>::success(next);
  });
  size_t lines = 0;
  for (size_t i = 0; i < std::size(steps); ++i) {
    const Step& step = steps[i];
    auto config = keeper.read();
    ASSERT_TRUE(config.ok()) << i;
    EXPECT_EQ(config->value("user_key", ""), step.user_key) << i;
    if (step.logged) {
      ++lines;
      ASSERT_EQ(log.lines().size(), lines) << i;
      EXPECT_NE(log.lines().back().find(step.logged), std::string::npos)
          << i << ": " << log.lines().back();
    }
    // This also covers the silent steps: the expected count has not grown there, so an extra line
    // fails here.
    EXPECT_EQ(log.lines().size(), lines) << i;
  }
}

}  // namespace
}  // namespace korvane::bridge
