#pragma once

#include <spdlog/formatter.h>
#include <spdlog/sinks/sink.h>

#include <filesystem>
#include <memory>
#include <mutex>

namespace korvane::bridge {

// A log file written one whole line per write(2) on a descriptor opened for appending: each line
// is in the file when the log call returns, with no buffer to flush, and no lock is held across
// the write, so handler threads logging at once do not queue behind each other's disk work. Only
// the formatting, memory work, is serialised. Lines logged at the same moment by two threads may
// land in either order.
class AppendFileSink : public spdlog::sinks::sink {
 public:
  // Opens (creating if missing, never truncating) the file; nothing when it cannot be opened.
  static std::shared_ptr<AppendFileSink> open(const std::filesystem::path& file);
  ~AppendFileSink() override;
  AppendFileSink(const AppendFileSink&) = delete;
  AppendFileSink& operator=(const AppendFileSink&) = delete;

  void log(const spdlog::details::log_msg& msg) override;
  void flush() override {}
  void set_pattern(const std::string& pattern) override;
  void set_formatter(std::unique_ptr<spdlog::formatter> formatter) override;

 private:
  explicit AppendFileSink(int fd);

  const int fd_;
  std::mutex format_mutex_;
  std::unique_ptr<spdlog::formatter> formatter_;
};

}  // namespace korvane::bridge
