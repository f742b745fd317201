#pragma once

#include <string>

namespace korvane::launcher {

// The outcome of a launcher operation: a success flag and a complete sentence for the user.
struct ActionResult {
  bool ok = false;
  std::string message;

  static ActionResult success(std::string message) { return {true, std::move(message)}; }
  static ActionResult failure(std::string message) { return {false, std::move(message)}; }
};

}  // namespace korvane::launcher
