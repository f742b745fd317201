#include "bridge/append_file_sink.h"

#include <fcntl.h>
#include <spdlog/pattern_formatter.h>
#include <unistd.h>

#include <cerrno>

namespace korvane::bridge {

std::shared_ptr<AppendFileSink> AppendFileSink::open(const std::filesystem::path& file) {
  const int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0)
    return nullptr;
  return std::shared_ptr<AppendFileSink>(new AppendFileSink(fd));
}

AppendFileSink::AppendFileSink(int fd)
    : fd_(fd), formatter_(std::make_unique<spdlog::pattern_formatter>()) {}

AppendFileSink::~AppendFileSink() {
  ::close(fd_);
}

void AppendFileSink::log(const spdlog::details::log_msg& msg) {
  spdlog::memory_buf_t line;
  {
    std::lock_guard lock(format_mutex_);
    formatter_->format(msg, line);
  }
  // An append to a regular file is one step for the kernel, so lines never interleave.
  const char* data = line.data();
  size_t left = line.size();
  while (left > 0) {
    const ssize_t written = ::write(fd_, data, left);
    if (written < 0 && errno == EINTR)
      continue;
    if (written <= 0)
      return;  // a full disk loses the line, as a failed flush would
    data += written;
    left -= static_cast<size_t>(written);
  }
}

void AppendFileSink::set_pattern(const std::string& pattern) {
  set_formatter(std::make_unique<spdlog::pattern_formatter>(pattern));
}

void AppendFileSink::set_formatter(std::unique_ptr<spdlog::formatter> formatter) {
  std::lock_guard lock(format_mutex_);
  formatter_ = std::move(formatter);
}

}  // namespace korvane::bridge
