/*
 * Collects log lines in memory so a test can search them. LogCapture builds the loggers on one
 * CapturingSink, which takes formatted log messages and ready-made lines into the same list; has
 * and count search a copy of that list.
 */
#include "support/log_capture.h"

#include <spdlog/sinks/base_sink.h>

#include <algorithm>
#include <mutex>

#include "bridge/line_sink.h"

namespace korvane::testing {

// Keeps every formatted line in memory, readable while the service writes. Lines made whole
// by their writer (the access lines) arrive as the file's sink would take them.
class CapturingSink : public spdlog::sinks::base_sink<std::mutex>, public bridge::LineSink {
 public:
  // Locks the base class's mutex itself. The base already holds that mutex when it calls sink_it_,
  // so locking there as well would deadlock.
  void append_line(std::string_view line) override {
    std::lock_guard lock(mutex_);
    keep(std::string(line));
  }
  std::vector<std::string> lines() {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    lines_.clear();
  }

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    spdlog::memory_buf_t formatted;
    formatter_->format(msg, formatted);
    keep(std::string(formatted.data(), formatted.size()));
  }
  void flush_() override {}

 private:
  // The caller must hold the mutex. Line ends are stripped, so "ready\r\n" is kept as "ready".
  void keep(std::string line) {
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
      line.pop_back();
    lines_.push_back(std::move(line));
  }

  std::vector<std::string> lines_;
};

LogCapture::LogCapture()
    : sink_(std::make_shared<CapturingSink>()), loggers_(bridge::make_loggers(sink_)) {}

std::vector<std::string> LogCapture::lines() const {
  return sink_->lines();
}

bool LogCapture::has(const std::string& fragment) const {
  return count(fragment) > 0;
}

// Counts matching lines, not occurrences: a line holding the fragment twice counts once.
size_t LogCapture::count(const std::string& fragment) const {
  auto all = lines();
  return std::count_if(all.begin(), all.end(), [&](const std::string& line) {
    return line.find(fragment) != std::string::npos;
  });
}

void LogCapture::clear() {
  sink_->clear();
}

}  // namespace korvane::testing
