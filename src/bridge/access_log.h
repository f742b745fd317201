#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include <spdlog/logger.h>

namespace korvane::bridge {

class LineSink;

// The HTTP layer's access lines, `remote "METHOD path version" status bytes`, at INFO on the
// given logger. When the logger writes to one sink that takes whole lines, each line is made
// here (the same bytes the logger's format gives) and goes straight into the sink's batch;
// otherwise it goes through the logger.
class AccessLog {
 public:
  explicit AccessLog(std::shared_ptr<spdlog::logger> logger);

  void write(std::string_view remote, std::string_view method, std::string_view path,
             std::string_view version, int status, size_t body_bytes) const;

 private:
  std::shared_ptr<spdlog::logger> logger_;
  // The logger's one sink (it lives as long as the logger), and the same as a LineSink.
  spdlog::sinks::sink* sink_ = nullptr;
  LineSink* direct_ = nullptr;
  // "] name: ", what follows the level in every line.
  std::string name_part_;
};

}  // namespace korvane::bridge
