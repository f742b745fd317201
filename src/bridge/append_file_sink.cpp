#include "bridge/append_file_sink.h"

#include <fcntl.h>
#include <spdlog/pattern_formatter.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace korvane::bridge {

namespace {

// Only a regular file is a log: opening a FIFO or a device someone put in its place must neither
// wait (a FIFO without a reader would hold the start for good) nor hand the lines to it.
int open_for_append(const std::filesystem::path& file) {
  const int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0644);
  if (fd < 0)
    return -1;
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    return -1;
  }
  return fd;
}

size_t size_of(int fd) {
  struct stat info {};
  return ::fstat(fd, &info) == 0 ? static_cast<size_t>(info.st_size) : 0;
}

void write_whole(int fd, const std::string& bytes) {
  const char* data = bytes.data();
  size_t left = bytes.size();
  while (left > 0) {
    const ssize_t written = ::write(fd, data, left);
    if (written < 0 && errno == EINTR)
      continue;
    if (written <= 0)
      return;  // a full disk loses the lines, as a failed flush would
    data += written;
    left -= static_cast<size_t>(written);
  }
}

}  // namespace

std::shared_ptr<AppendFileSink> AppendFileSink::open(const std::filesystem::path& file,
                                                     size_t rotate_bytes) {
  const int fd = open_for_append(file);
  if (fd < 0)
    return nullptr;
  return std::shared_ptr<AppendFileSink>(new AppendFileSink(file, fd, size_of(fd), rotate_bytes));
}

AppendFileSink::AppendFileSink(std::filesystem::path file, int fd, size_t size, size_t rotate_bytes)
    : file_(std::move(file)),
      rotate_bytes_(rotate_bytes),
      formatter_(std::make_unique<spdlog::pattern_formatter>()),
      fd_(fd),
      size_(size),
      writer_([this] { writer_loop(); }) {}

AppendFileSink::~AppendFileSink() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_one();
  writer_.join();
  ::close(fd_);
}

void AppendFileSink::log(const spdlog::details::log_msg& msg) {
  spdlog::memory_buf_t line;
  bool was_empty;
  {
    std::lock_guard lock(mutex_);
    formatter_->format(msg, line);
    was_empty = waiting_.empty();
    waiting_.append(line.data(), line.size());
  }
  if (was_empty)
    wake_.notify_one();
}

void AppendFileSink::append_line(std::string_view line) {
  bool was_empty;
  {
    std::lock_guard lock(mutex_);
    was_empty = waiting_.empty();
    waiting_.append(line);
  }
  if (was_empty)
    wake_.notify_one();
}

void AppendFileSink::flush() {
  std::string lines;
  {
    std::lock_guard lock(mutex_);
    lines.swap(waiting_);
  }
  if (!lines.empty())
    write_out(lines);
}

void AppendFileSink::writer_loop() {
  std::string lines;
  std::unique_lock lock(mutex_);
  for (;;) {
    // Asleep, with no time-out, while nothing waits.
    wake_.wait(lock, [this] { return stopping_ || !waiting_.empty(); });
    if (!stopping_) {
      // Gathers the lines of the next moment into the same write.
      wake_.wait_for(lock, LOG_BATCH_DELAY, [this] { return stopping_; });
    }
    lines.clear();
    lines.swap(waiting_);
    const bool stop = stopping_;
    lock.unlock();
    if (!lines.empty())
      write_out(lines);
    lock.lock();
    if (stop && waiting_.empty())
      return;
  }
}

void AppendFileSink::write_out(const std::string& bytes) {
  std::lock_guard lock(write_mutex_);
  if (size_ > 0 && size_ + bytes.size() > rotate_bytes_) {
    // Another writer of the same file may have moved it already; its real size decides.
    size_ = size_of(fd_);
    if (size_ > 0 && size_ + bytes.size() > rotate_bytes_)
      rotate();
  }
  write_whole(fd_, bytes);
  size_ += bytes.size();
}

void AppendFileSink::rotate() {
  std::filesystem::path previous = file_;
  previous += ".1";
  if (std::rename(file_.c_str(), previous.c_str()) != 0)
    return;  // the lines go on into the same file
  const int fd = open_for_append(file_);
  if (fd < 0)
    return;  // they go on into the moved file until a later try
  ::close(fd_);
  fd_ = fd;
  size_ = size_of(fd_);
}

void AppendFileSink::set_pattern(const std::string& pattern) {
  set_formatter(std::make_unique<spdlog::pattern_formatter>(pattern));
}

void AppendFileSink::set_formatter(std::unique_ptr<spdlog::formatter> formatter) {
  std::lock_guard lock(mutex_);
  formatter_ = std::move(formatter);
}

}  // namespace korvane::bridge
