/*
 * Reads, changes and lists this process's environment variables, handing out copies.
 */
#include <cstdlib>

#include "platform/process_environment.h"

extern char** environ;

namespace korvane::platform {

// A variable set to nothing gives an empty string, unlike an unset one.
std::optional<std::string> process_variable(std::string_view name) {
  const char* value = std::getenv(std::string(name).c_str());
  if (value == nullptr)
    return std::nullopt;
  return std::string(value);
}

// No value removes the variable; an existing one is overwritten.
void set_process_variable(std::string_view name, const std::optional<std::string>& value) {
  const std::string key(name);
  if (value)
    ::setenv(key.c_str(), value->c_str(), 1);
  else
    ::unsetenv(key.c_str());
}

std::vector<std::string> process_entries() {
  std::vector<std::string> entries;
  for (char** e = environ; *e != nullptr; ++e)
    entries.emplace_back(*e);
  return entries;
}

}  // namespace korvane::platform
