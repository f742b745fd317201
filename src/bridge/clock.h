#pragma once

#include <chrono>

namespace korvane::bridge {

// Seconds since 1970-01-01 00:00 UTC, with a fractional part.
inline double now_seconds() {
  using namespace std::chrono;
  return duration<double>(system_clock::now().time_since_epoch()).count();
}

}  // namespace korvane::bridge
