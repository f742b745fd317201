#pragma once

#include <filesystem>
#include <memory>

#include <spdlog/logger.h>
#include <spdlog/sinks/sink.h>

namespace korvane::bridge {

inline constexpr const char* SERVICE_LOGGER = "korvane.bridge";
inline constexpr const char* CLOUD_LOGGER = "korvane.bridge.cloud";

// The service's two loggers over one sink.
struct Loggers {
  std::shared_ptr<spdlog::logger> service;
  std::shared_ptr<spdlog::logger> cloud;
};

// Lines as "2026-12-20 21:31:01,123 [INFO] korvane.bridge: message" with CR LF, INFO and up.
Loggers make_loggers(std::shared_ptr<spdlog::sinks::sink> sink);

// Appends to `log_file` (never truncated); when it cannot be opened, standard error instead.
Loggers make_file_loggers(const std::filesystem::path& log_file);

// bridge.log beside the running executable.
std::filesystem::path default_log_path();

}  // namespace korvane::bridge
