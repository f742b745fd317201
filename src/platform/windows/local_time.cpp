/*
 * Breaks a time into local calendar fields, without localtime's shared buffer.
 */
#include "platform/local_time.h"

namespace korvane::platform {

std::tm local_time(std::time_t when) {
  std::tm local{};
  localtime_s(&local, &when);
  return local;
}

}  // namespace korvane::platform
