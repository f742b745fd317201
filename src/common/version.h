#pragma once

#include <string_view>

namespace korvane::common {

// The release number comes from the build: the project version in the top CMakeLists.txt.
#ifndef KORVANE_VERSION
#error "KORVANE_VERSION is defined by the build (the CMake project version)"
#endif

// The release this code base is; the service reports it and the launcher compares with it.
inline constexpr std::string_view BRIDGE_VERSION = KORVANE_VERSION;

// How the service's and the launcher's HTTP requests name themselves.
inline constexpr std::string_view SERVICE_USER_AGENT = "Korvane/" KORVANE_VERSION;
inline constexpr std::string_view LAUNCHER_USER_AGENT = "KorvaneLauncher/" KORVANE_VERSION;

// The cloud service's host, without scheme. The cloud lies outside the system; the address is a
// setting of the release build.
inline constexpr std::string_view DEFAULT_CLOUD_HOST = "cloud.korvane.com";

// The default cloud base URL with the https scheme and a trailing "/".
inline constexpr std::string_view DEFAULT_CLOUD_URL = "https://cloud.korvane.com/";

// The same host with the http scheme, used where EAs ask for the local configuration.
inline constexpr std::string_view DEFAULT_CLOUD_URL_HTTP = "http://cloud.korvane.com/";

}  // namespace korvane::common
