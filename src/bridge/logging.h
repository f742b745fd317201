#pragma once

#include <filesystem>
#include <memory>

#include <spdlog/logger.h>
#include <spdlog/sinks/sink.h>

#include "bridge/append_file_sink.h"

namespace korvane::bridge {

inline constexpr const char* SERVICE_LOGGER = "korvane.bridge";
inline constexpr const char* CLOUD_LOGGER = "korvane.bridge.cloud";

// The service's two loggers over one sink, and the service's logger once more for the access
// lines of the HTTP layer, which the file writes in batches (every other line is flushed at once).
struct Loggers {
  std::shared_ptr<spdlog::logger> service;
  std::shared_ptr<spdlog::logger> cloud;
  std::shared_ptr<spdlog::logger> access;
};

// Lines as "2026-12-20 21:31:01,123 [INFO] korvane.bridge: message" with CR LF, INFO and up.
// Control characters in a message (CR, LF, tab, ...) are written as \r, \n, \t or \xHH, C1
// controls, line separators and bidirectional controls as \uHHHH and invalid UTF-8 as \xHH, so a
// logged value can never start a line of its own or show as other text.
Loggers make_loggers(std::shared_ptr<spdlog::sinks::sink> sink);

// Appends to `log_file` (never truncated; moved to `log_file`.1 at `rotate_bytes`); when it
// cannot be opened, standard error instead.
Loggers make_file_loggers(const std::filesystem::path& log_file,
                          size_t rotate_bytes = LOG_ROTATE_BYTES);

// bridge.log beside the running executable.
std::filesystem::path default_log_path();

}  // namespace korvane::bridge
