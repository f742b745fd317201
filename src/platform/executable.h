#pragma once

#include <string_view>

// The build sets KORVANE_EXE_SUFFIX to the suffix of this system's executables: "" here,
// ".exe" on Windows. It is a string literal, so a program name can be joined to it at compile
// time: "KorvaneBridge" KORVANE_EXE_SUFFIX.
namespace korvane::platform {

inline constexpr std::string_view EXECUTABLE_SUFFIX = KORVANE_EXE_SUFFIX;

}  // namespace korvane::platform
