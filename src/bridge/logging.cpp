#include "bridge/logging.h"

#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/stdout_sinks.h>

#include <algorithm>
#include <string>

#include "bridge/append_file_sink.h"
#include "common/strings.h"
#include "platform/folders.h"

namespace korvane::bridge {

namespace {

// The level names of the log: INFO, WARNING, ERROR, DEBUG.
class LevelNameFlag : public spdlog::custom_flag_formatter {
 public:
  void format(const spdlog::details::log_msg& msg, const std::tm&,
              spdlog::memory_buf_t& dest) override {
    std::string_view name = level_name(msg.level);
    dest.append(name.data(), name.data() + name.size());
  }
  std::unique_ptr<custom_flag_formatter> clone() const override {
    return std::make_unique<LevelNameFlag>();
  }

 private:
  static std::string_view level_name(spdlog::level::level_enum level) {
    switch (level) {
      case spdlog::level::trace:
      case spdlog::level::debug:
        return "DEBUG";
      case spdlog::level::info:
        return "INFO";
      case spdlog::level::warn:
        return "WARNING";
      case spdlog::level::err:
        return "ERROR";
      case spdlog::level::critical:
        return "CRITICAL";
      default:
        return "INFO";
    }
  }
};

// The message with the characters escaped that could forge or disguise a line: controls, line
// separators, bidirectional overrides and invalid UTF-8 (a percent-decoded path may hold any
// byte).
class EscapedMessageFlag : public spdlog::custom_flag_formatter {
 public:
  void format(const spdlog::details::log_msg& msg, const std::tm&,
              spdlog::memory_buf_t& dest) override {
    const std::string_view text(msg.payload.data(), msg.payload.size());
    const bool plain = std::all_of(text.begin(), text.end(), [](char ch) {
      const auto c = static_cast<unsigned char>(ch);
      return c >= 0x20 && c < 0x7f;
    });
    if (plain) {
      dest.append(text.data(), text.data() + text.size());
      return;
    }
    escaped_.clear();
    common::append_escaped_controls(text, escaped_);
    dest.append(escaped_.data(), escaped_.data() + escaped_.size());
  }
  std::unique_ptr<custom_flag_formatter> clone() const override {
    return std::make_unique<EscapedMessageFlag>();
  }

 private:
  std::string escaped_;
};

std::unique_ptr<spdlog::formatter> make_formatter() {
  auto formatter = std::make_unique<spdlog::pattern_formatter>(spdlog::pattern_time_type::local,
                                                               std::string("\r\n"));
  formatter->add_flag<LevelNameFlag>('*');
  formatter->add_flag<EscapedMessageFlag>('k');
  formatter->set_pattern("%Y-%m-%d %H:%M:%S,%e [%*] %n: %k");
  return formatter;
}

std::shared_ptr<spdlog::logger> make_logger(const char* name,
                                            std::shared_ptr<spdlog::sinks::sink> sink,
                                            spdlog::level::level_enum flush_level) {
  auto logger = std::make_shared<spdlog::logger>(name, std::move(sink));
  logger->set_level(spdlog::level::info);
  logger->flush_on(flush_level);
  return logger;
}

}  // namespace

Loggers make_loggers(std::shared_ptr<spdlog::sinks::sink> sink) {
  sink->set_formatter(make_formatter());
  // Every line but an access line reaches the file at once: the launcher and people read it
  // while the service runs. Access lines follow within a few milliseconds, warnings at once.
  return Loggers{make_logger(SERVICE_LOGGER, sink, spdlog::level::info),
                 make_logger(CLOUD_LOGGER, sink, spdlog::level::info),
                 make_logger(SERVICE_LOGGER, sink, spdlog::level::warn)};
}

Loggers make_file_loggers(const std::filesystem::path& log_file, size_t rotate_bytes) {
  std::shared_ptr<spdlog::sinks::sink> sink = AppendFileSink::open(log_file, rotate_bytes);
  if (!sink)
    sink = std::make_shared<spdlog::sinks::stderr_sink_mt>();
  return make_loggers(std::move(sink));
}

std::filesystem::path default_log_path() {
  return platform::executable_path().parent_path() / "bridge.log";
}

}  // namespace korvane::bridge
