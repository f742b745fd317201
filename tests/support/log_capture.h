#pragma once

#include <memory>
#include <string>
#include <vector>

#include "bridge/logging.h"

namespace korvane::testing {

class CapturingSink;

// The service's two loggers writing formatted lines into memory.
class LogCapture {
 public:
  LogCapture();
  const bridge::Loggers& loggers() const { return loggers_; }
  // Every line so far, without its line end.
  std::vector<std::string> lines() const;
  bool has(const std::string& fragment) const;
  size_t count(const std::string& fragment) const;
  void clear();

 private:
  std::shared_ptr<CapturingSink> sink_;
  bridge::Loggers loggers_;
};

}  // namespace korvane::testing
