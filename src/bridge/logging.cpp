#include "bridge/logging.h"

#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/stdout_sinks.h>

#include "bridge/append_file_sink.h"
#include "bridge/log_escape.h"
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

// The message with its control characters escaped.
class EscapedMessageFlag : public spdlog::custom_flag_formatter {
 public:
  void format(const spdlog::details::log_msg& msg, const std::tm&,
              spdlog::memory_buf_t& dest) override {
    append_log_escaped(std::string_view(msg.payload.data(), msg.payload.size()), dest);
  }
  std::unique_ptr<custom_flag_formatter> clone() const override {
    return std::make_unique<EscapedMessageFlag>();
  }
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
