// The service's configuration reads: a failed read keeps the last good configuration, each
// change of the file's state is logged once, and an unchanged file is not read again.
#include "bridge/config_keeper.h"

#include <gtest/gtest.h>

#include <deque>
#include <optional>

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

// A file whose stamp has not changed since it was read is not read again; any other is.
TEST(ConfigKeeper, AFileIsReadAgainOnlyWhenItsStampChanged) {
  struct Step {
    std::optional<std::string> stamp;
    ConfigReading reading;  // given when the file is read
    bool read;              // whether it is
    std::string user_key;   // in the configuration given back
  };
  const Step steps[] = {
      {"s1", file_with("K1"), true, "K1"},
      {"s1", file_with("unread"), false, "K1"},
      {"s2", file_with("K2"), true, "K2"},
      // No stamp (no file, or it cannot be looked at): read every time.
      {std::nullopt, file_with("K3"), true, "K3"},
      {"s3", failed("Input/output error"), true, "K3"},
      // A failed read is never taken for the file's content.
      {"s3", file_with("K4"), true, "K4"},
      {"s3", file_with("unread"), false, "K4"},
  };
  testing::LogCapture log;
  size_t step = 0;
  size_t reads = 0;
  ConfigKeeper keeper(
      log.loggers().service,
      [&] {
        ++reads;
        return Result<ConfigReading>::success(steps[step].reading);
      },
      [&] { return steps[step].stamp; });
  for (; step < std::size(steps); ++step) {
    const size_t before = reads;
    auto config = keeper.read();
    ASSERT_TRUE(config.ok()) << step;
    EXPECT_EQ(reads - before, steps[step].read ? 1u : 0u) << step;
    EXPECT_EQ(config->value("user_key", ""), steps[step].user_key) << step;
  }
}

}  // namespace
}  // namespace korvane::bridge
