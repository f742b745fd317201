#pragma once

#include <spdlog/formatter.h>
#include <spdlog/sinks/sink.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "base/mutex.h"
#include "bridge/line_sink.h"
#include "platform/append_file.h"

namespace korvane::bridge {

// The size at which bridge.log is moved to bridge.log.1, so that the log of a busy service
// cannot fill the disk.
inline constexpr size_t LOG_ROTATE_BYTES = 16 * 1024 * 1024;
// The moved files kept: bridge.log.1 goes on to bridge.log.2 (replacing the one before), so that
// a burst of lines that fills one file never takes the lines of the file before it. At most
// (1 + LOG_KEPT_FILES) x LOG_ROTATE_BYTES on disk.
inline constexpr int LOG_KEPT_FILES = 2;

// How long a line logged without a flush may wait to be written with the lines that follow it.
inline constexpr std::chrono::milliseconds LOG_BATCH_DELAY{10};

// A log file opened for appending. A line logged and flushed (the service's
// loggers flush every line) is in the file when the call returns; a line logged without a flush
// (the access lines) is written with the others of the next few milliseconds in one write,
// by a writer thread that sleeps until there is something to write. A flush writes the waiting
// lines first, and so does the sink's end; a forced kill loses what waits, at most
// LOG_BATCH_DELAY of lines. Lines logged at the same moment by two threads may land in either
// order. A flush never waits for a write under way (a large batch of access lines): its lines
// follow that write, by the writer, within LOG_BATCH_DELAY.
class AppendFileSink : public spdlog::sinks::sink, public LineSink {
 public:
  // Opens (creating if missing, never truncating) the file; nothing when it cannot be opened.
  static std::shared_ptr<AppendFileSink> open(const std::filesystem::path& file,
                                              size_t rotate_bytes = LOG_ROTATE_BYTES);
  ~AppendFileSink() override;
  AppendFileSink(const AppendFileSink&) = delete;
  AppendFileSink& operator=(const AppendFileSink&) = delete;

  void log(const spdlog::details::log_msg& msg) override;
  void append_line(std::string_view line) override;
  void flush() override;
  void set_pattern(const std::string& pattern) override;
  void set_formatter(std::unique_ptr<spdlog::formatter> formatter) override;

 private:
  AppendFileSink(std::filesystem::path file, platform::AppendFile out, size_t size,
                 size_t rotate_bytes);

  void writer_loop() EXCLUDES(mutex_);
  // Writes the bytes whole; moves the file aside first when they would take it past the bound.
  void write_out(const std::string& bytes) EXCLUDES(write_mutex_);
  // The same with write_mutex_ held.
  void write_locked(const std::string& bytes) REQUIRES(write_mutex_);
  void rotate() REQUIRES(write_mutex_);

  const std::filesystem::path file_;
  const size_t rotate_bytes_;

  // Guards the formatter and the waiting lines.
  Mutex mutex_;
  CondVar wake_;
  std::unique_ptr<spdlog::formatter> formatter_ GUARDED_BY(mutex_);
  std::string waiting_ GUARDED_BY(mutex_);
  bool stopping_ GUARDED_BY(mutex_) = false;
  // The writer sleeps until woken: the next line must wake it. While lines keep coming it
  // wakes on its own, once every LOG_BATCH_DELAY, and nobody needs to wake it.
  bool writer_asleep_ GUARDED_BY(mutex_) = false;

  // Guards the file and the size written to it.
  Mutex write_mutex_;
  platform::AppendFile out_ GUARDED_BY(write_mutex_);
  size_t size_ GUARDED_BY(write_mutex_);

  std::thread writer_;
};

}  // namespace korvane::bridge
