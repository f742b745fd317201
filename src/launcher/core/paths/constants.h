#pragma once

#include <string_view>

#include "common/config.h"
#include "common/version.h"
#include "platform/executable.h"

// The launcher library's fixed names and settings.
namespace korvane::launcher {

inline constexpr int DEFAULT_PORT = common::DEFAULT_PORT;
inline constexpr std::string_view DEFAULT_HOST = common::DEFAULT_HOST;
// Where MT4 EAs reach the service: the port of their second listener, under /bridge.
inline constexpr int DEFAULT_MT4_PORT = common::DEFAULT_MT4_PORT;

// The service executable's file name, and the image name by which running copies are found.
inline constexpr std::string_view BRIDGE_EXE_NAME = "KorvaneBridge" KORVANE_EXE_SUFFIX;
inline constexpr std::string_view PID_FILENAME = "bridge.pid";
inline constexpr std::string_view CONFIG_FILENAME = common::CONFIG_FILENAME;
inline constexpr std::string_view USER_KEY_COMMON_FILENAME = common::USER_KEY_COMMON_FILENAME;
// The name under which the service is registered to start at logon.
inline constexpr std::string_view AUTOSTART_VALUE = "KorvaneBridge";
inline constexpr std::string_view RUN_KEY = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";

inline constexpr std::string_view LOCAL_BRIDGE_VERSION = common::BRIDGE_VERSION;
inline constexpr std::string_view DEFAULT_CLOUD_URL = common::DEFAULT_CLOUD_URL;
// Every request of the launcher to the cloud names it so.
inline constexpr std::string_view LAUNCHER_USER_AGENT = common::LAUNCHER_USER_AGENT;

inline constexpr std::string_view EXAMPLE_CONFIG_FILENAME = "bridge_config.example.json";
inline constexpr std::string_view README_FILENAME = "README.md";
inline constexpr std::string_view RUN_SCRIPT_FILENAME = "run_bridge.bat";

}  // namespace korvane::launcher
