#pragma once

#include <windows.h>

#include <string>
#include <string_view>
#include <vector>

#include "platform/wide_text.h"

// Text at the edge of the Windows API: its calls take UTF-16, the programs speak UTF-8.
namespace korvane::platform::win {

using platform::narrow;
using platform::wide;

// The system's description of an error code, in UTF-8, without the trailing line break.
std::string error_text(DWORD code);

// The command line that CommandLineToArgvW (and every program built with the C runtime) splits
// back into exactly these arguments.
std::wstring command_line(const std::vector<std::string>& argv);

// An environment block for CreateProcessW from NAME=VALUE entries.
std::wstring environment_block(const std::vector<std::string>& entries);

// Closes a handle on every path out.
class Handle {
 public:
  Handle() = default;
  explicit Handle(HANDLE handle) : handle_(handle) {}
  ~Handle() { reset(); }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  Handle(Handle&& other) noexcept : handle_(other.release()) {}
  Handle& operator=(Handle&& other) noexcept {
    reset(other.release());
    return *this;
  }
  HANDLE get() const { return handle_; }
  bool valid() const { return handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE; }
  HANDLE release() {
    HANDLE h = handle_;
    handle_ = nullptr;
    return h;
  }
  void reset(HANDLE handle = nullptr) {
    if (valid())
      CloseHandle(handle_);
    handle_ = handle;
  }

 private:
  HANDLE handle_ = nullptr;
};

}  // namespace korvane::platform::win
