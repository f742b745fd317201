#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <type_traits>

#include "platform/environment.h"

namespace korvane::testing {

// A fresh folder under the system's temporary folder, removed with everything in it.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& rel) const { return path_ / rel; }

 private:
  std::filesystem::path path_;
};

// The path as UTF-8 text.
std::string path_text(const std::filesystem::path& path);

// Sets an environment variable for the life of the object (unset when `value` is null) and puts
// the old value back afterwards. The folder variables of platform::Environment change the
// library's environment snapshot instead of the process's, so threads that read folders while
// a test sets them never race with it; programs the library starts see them all the same.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, const char* value);
  // A folder's wide c_str() as the value (Windows), set in UTF-8.
  template <class Char>
  requires std::is_same_v<Char, wchar_t> ScopedEnv(std::string name, const Char* value)
      : ScopedEnv(std::move(name), path_text(std::filesystem::path(value)).c_str()) {}
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  bool had_old_ = false;
  std::string old_;
  std::unique_ptr<platform::EnvironmentOverride> snapshot_;
};

std::string read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, const std::string& content);

}  // namespace korvane::testing
