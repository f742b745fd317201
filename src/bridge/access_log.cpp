#include "bridge/access_log.h"

#include <chrono>
#include <cstdint>
#include <cstring>
#include <ctime>

#include <spdlog/sinks/sink.h>

#include "bridge/line_sink.h"
#include "bridge/text_writer.h"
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

// Whether every byte is printable ASCII (0x20 to 0x7e), eight bytes at a time.
bool is_plain(std::string_view text) {
  constexpr std::uint64_t ONES = 0x0101010101010101;
  constexpr std::uint64_t HIGH = 0x8080808080808080;
  // Whether any byte of x is below n (n at most 0x80): its borrow reaches that byte's top bit.
  auto any_below = [](std::uint64_t x, std::uint64_t n) { return (x - ONES * n) & ~x & HIGH; };
  size_t i = 0;
  for (; i + 8 <= text.size(); i += 8) {
    std::uint64_t x;
    std::memcpy(&x, text.data() + i, sizeof(x));
    if ((x & HIGH) | any_below(x, 0x20) | any_below(x ^ (ONES * 0x7f), 1))
      return false;
  }
  for (; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c >= 0x7f)
      return false;
  }
  return true;
}

// As the log's own format escapes a message: plain printable ASCII stays as it is, anything
// else is escaped into the thread's `room`.
std::string_view escaped(std::string_view text, std::string& room) {
  if (is_plain(text))
    return text;
  room.clear();
  common::append_escaped_controls(text, room);
  return room;
}

}  // namespace

AccessLog::AccessLog(std::shared_ptr<spdlog::logger> logger) : logger_(std::move(logger)) {
  if (!logger_ || logger_->sinks().size() != 1)
    return;
  sink_ = logger_->sinks().front().get();
  direct_ = dynamic_cast<LineSink*>(sink_);
  name_part_ = "] " + logger_->name() + ": ";
}

void AccessLog::write(std::string_view remote, std::string_view method, std::string_view path,
                      std::string_view version, int status, size_t body_bytes) const {
  if (!logger_ || !logger_->should_log(spdlog::level::info))
    return;
  if (!direct_ || !sink_->should_log(spdlog::level::info)) {
    logger_->info("{} \"{} {} {}\" {} {}", remote, method, path, version, status, body_bytes);
    return;
  }
  thread_local std::string escaped_method;
  thread_local std::string escaped_path;
  // Only the method and the decoded path can carry control characters.
  method = escaped(method, escaped_method);
  path = escaped(path, escaped_path);
  const auto now = std::chrono::system_clock::now();
  const auto since_epoch = now.time_since_epoch();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since_epoch);
  const auto millis =
      std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch - seconds).count();
  const std::string_view date = local_second(static_cast<std::time_t>(seconds.count()));
  constexpr std::string_view INFO_LEVEL = "[INFO";
  thread_local std::string room;
  TextWriter line(room_for(room, date.size() + 5 + INFO_LEVEL.size() + name_part_.size() +
                                     remote.size() + 2 + method.size() + 1 + path.size() + 1 +
                                     version.size() + 2 + TextWriter::MAX_DIGITS + 1 +
                                     TextWriter::MAX_DIGITS + 2));
  line.text(date);
  line.byte(',');
  line.byte(static_cast<char>('0' + millis / 100));
  line.byte(static_cast<char>('0' + millis / 10 % 10));
  line.byte(static_cast<char>('0' + millis % 10));
  line.byte(' ');
  line.text(INFO_LEVEL);
  line.text(name_part_);
  line.text(remote);
  line.text(" \"");
  line.text(method);
  line.byte(' ');
  line.text(path);
  line.byte(' ');
  line.text(version);
  line.text("\" ");
  line.number(static_cast<size_t>(status));
  line.byte(' ');
  line.number(body_bytes);
  line.text("\r\n");
  direct_->append_line(line.written());
}

}  // namespace korvane::bridge
