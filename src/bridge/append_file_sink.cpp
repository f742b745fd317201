#include "bridge/append_file_sink.h"

#include <spdlog/pattern_formatter.h>

#include <utility>

namespace korvane::bridge {

std::shared_ptr<AppendFileSink> AppendFileSink::open(const std::filesystem::path& file,
                                                     size_t rotate_bytes) {
  auto out = platform::AppendFile::open(file);
  if (!out)
    return nullptr;
  const size_t size = out->size();
  return std::shared_ptr<AppendFileSink>(
      new AppendFileSink(file, std::move(*out), size, rotate_bytes));
}

AppendFileSink::AppendFileSink(std::filesystem::path file, platform::AppendFile out, size_t size,
                               size_t rotate_bytes)
    : file_(std::move(file)),
      rotate_bytes_(rotate_bytes),
      formatter_(std::make_unique<spdlog::pattern_formatter>()),
      out_(std::move(out)),
      size_(size),
      writer_([this] { writer_loop(); }) {}

AppendFileSink::~AppendFileSink() {
  {
    MutexLock lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_one();
  writer_.join();
}

void AppendFileSink::log(const spdlog::details::log_msg& msg) {
  spdlog::memory_buf_t line;
  bool wake;
  {
    MutexLock lock(mutex_);
    formatter_->format(msg, line);
    waiting_.append(line.data(), line.size());
    wake = std::exchange(writer_asleep_, false);
  }
  if (wake)
    wake_.notify_one();
}

void AppendFileSink::append_line(std::string_view line) {
  bool wake;
  {
    MutexLock lock(mutex_);
    waiting_.append(line);
    wake = std::exchange(writer_asleep_, false);
  }
  if (wake)
    wake_.notify_one();
}

void AppendFileSink::flush() {
  if (!write_mutex_.try_lock()) {
    // A write is under way: the writer takes these lines after it, so that no caller (a
    // connection's loop) waits behind a large batch.
    bool wake;
    {
      MutexLock lock(mutex_);
      wake = !waiting_.empty() && std::exchange(writer_asleep_, false);
    }
    if (wake)
      wake_.notify_one();
    return;
  }
  MutexLock file(write_mutex_, std::adopt_lock);
  std::string lines;
  {
    MutexLock lock(mutex_);
    lines.swap(waiting_);
  }
  if (!lines.empty())
    write_locked(lines);
}

void AppendFileSink::writer_loop() {
  std::string lines;
  mutex_.lock();
  for (;;) {
    // Gathers the lines of the next moment into the same write.
    const auto gathered = std::chrono::steady_clock::now() + LOG_BATCH_DELAY;
    while (!stopping_ && wake_.wait_until(mutex_, gathered)) {
    }
    if (waiting_.empty() && !stopping_) {
      // Nothing came: asleep, with no time-out, until a line does.
      writer_asleep_ = true;
      while (!stopping_ && writer_asleep_)
        wake_.wait(mutex_);
      writer_asleep_ = false;
      continue;
    }
    lines.clear();
    lines.swap(waiting_);
    const bool stop = stopping_;
    mutex_.unlock();
    if (!lines.empty())
      write_out(lines);
    mutex_.lock();
    if (stop && waiting_.empty())
      break;
  }
  mutex_.unlock();
}

void AppendFileSink::write_out(const std::string& bytes) {
  MutexLock lock(write_mutex_);
  write_locked(bytes);
}

void AppendFileSink::write_locked(const std::string& bytes) {
  if (size_ > 0 && size_ + bytes.size() > rotate_bytes_) {
    // Another writer of the same file may have moved it already; its real size decides.
    size_ = out_.size();
    if (size_ > 0 && size_ + bytes.size() > rotate_bytes_)
      rotate();
  }
  out_.append(bytes);  // a full disk loses the lines, as a failed flush would
  size_ += bytes.size();
}

void AppendFileSink::rotate() {
  auto moved = [this](int n) {
    std::filesystem::path path = file_;
    path += "." + std::to_string(n);
    return path;
  };
  // The oldest kept file is replaced; the others move one place on (a failure leaves a file
  // where it is, to be replaced by the one behind it).
  for (int n = LOG_KEPT_FILES; n > 1; --n) {
    std::error_code ec;
    if (std::filesystem::exists(moved(n - 1), ec))
      platform::rename_open_file(moved(n - 1), moved(n));
  }
  const std::filesystem::path previous = moved(1);
  if (!platform::rename_open_file(file_, previous))
    return;  // the lines go on into the same file
  auto fresh = platform::AppendFile::open(file_);
  if (!fresh)
    return;  // they go on into the moved file until a later try
  out_ = std::move(*fresh);
  size_ = out_.size();
}

void AppendFileSink::set_pattern(const std::string& pattern) {
  set_formatter(std::make_unique<spdlog::pattern_formatter>(pattern));
}

void AppendFileSink::set_formatter(std::unique_ptr<spdlog::formatter> formatter) {
  MutexLock lock(mutex_);
  formatter_ = std::move(formatter);
}

}  // namespace korvane::bridge
