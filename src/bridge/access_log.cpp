#include "bridge/access_log.h"

#include <charconv>
#include <chrono>
#include <ctime>

#include <spdlog/sinks/sink.h>

#include "bridge/line_sink.h"
#include "common/strings.h"
#include "platform/local_time.h"

namespace korvane::bridge {

namespace {

// "YYYY-MM-DD HH:MM:SS" of local time, made once a second per thread.
std::string_view local_second(std::time_t now) {
  thread_local std::time_t cached = -1;
  thread_local char text[32];
  thread_local size_t size = 0;
  if (now != cached) {
    const std::tm local = platform::local_time(now);
    size = std::strftime(text, sizeof(text), "%Y-%m-%d %H:%M:%S", &local);
    cached = now;
  }
  return {text, size};
}

// As the log's own format escapes a message: plain printable ASCII goes in as it is.
void append_escaped(std::string& out, std::string_view text) {
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c >= 0x7f)
      return common::append_escaped_controls(text, out);
  }
  out.append(text);
}

void append_number(std::string& out, size_t value) {
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof(digits), value).ptr;
  out.append(digits, end);
}

}  // namespace

AccessLog::AccessLog(std::shared_ptr<spdlog::logger> logger) : logger_(std::move(logger)) {
  if (!logger_ || logger_->sinks().size() != 1)
    return;
  direct_ = dynamic_cast<LineSink*>(logger_->sinks().front().get());
  name_part_ = "] " + logger_->name() + ": ";
}

void AccessLog::write(std::string_view remote, std::string_view method, std::string_view path,
                      std::string_view version, int status, size_t body_bytes) const {
  if (!logger_ || !logger_->should_log(spdlog::level::info))
    return;
  if (!direct_ || !logger_->sinks().front()->should_log(spdlog::level::info)) {
    logger_->info("{} \"{} {} {}\" {} {}", remote, method, path, version, status, body_bytes);
    return;
  }
  const auto now = std::chrono::system_clock::now();
  const auto since_epoch = now.time_since_epoch();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since_epoch);
  const auto millis =
      std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch - seconds).count();
  thread_local std::string line;
  line.clear();
  line.append(local_second(static_cast<std::time_t>(seconds.count())));
  const char ms[5] = {',', static_cast<char>('0' + millis / 100),
                      static_cast<char>('0' + millis / 10 % 10),
                      static_cast<char>('0' + millis % 10), ' '};
  line.append(ms, sizeof(ms));
  line.append("[INFO");
  line.append(name_part_);
  // Only the method and the decoded path can carry control characters.
  line.append(remote);
  line.append(" \"");
  append_escaped(line, method);
  line.push_back(' ');
  append_escaped(line, path);
  line.push_back(' ');
  line.append(version);
  line.append("\" ");
  append_number(line, static_cast<size_t>(status));
  line.push_back(' ');
  append_number(line, body_bytes);
  line.append("\r\n");
  direct_->append_line(line);
}

}  // namespace korvane::bridge
