#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The live process environment, as UTF-8 text; only the platform reads it, through the
// Environment snapshot.
namespace korvane::platform {

// The variable's value when it is set (possibly empty).
std::optional<std::string> process_variable(std::string_view name);

// Sets the variable in the process itself, or removes it without a value (tests; programs the
// platform starts see it).
void set_process_variable(std::string_view name, const std::optional<std::string>& value);

// Every NAME=VALUE entry of the process.
std::vector<std::string> process_entries();

}  // namespace korvane::platform
