#pragma once

#include <ctime>

namespace korvane::platform {

// The calendar time of `when` in the system's time zone; safe to call from any thread.
std::tm local_time(std::time_t when);

}  // namespace korvane::platform
