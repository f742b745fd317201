#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace korvane::testing {

// Every folder the launcher library reads or writes, redirected into one temporary folder for
// the life of the object: the install folder (LOCALAPPDATA), the roaming and machine-wide
// application data, the home and XDG folders, and the resource folder. The temporary folder
// itself is the user's runtime folder (XDG_RUNTIME_DIR), so the update work folder is
// <root>/KorvaneUpdate. The launcher role variable is unset.
class LauncherEnv {
 public:
  LauncherEnv();
  ~LauncherEnv();

  const std::filesystem::path& root() const { return dir_.path(); }
  std::filesystem::path install_dir() const;  // <LOCALAPPDATA>/Korvane/Bridge
  std::filesystem::path resource_dir() const;
  std::filesystem::path package_dir() const;  // <resource folder>/bridge
  std::filesystem::path dist_exe() const;     // <package>/dist/KorvaneBridge
  std::filesystem::path installed_exe() const;
  std::filesystem::path mirror_file() const;  // the user-key mirror under APPDATA
  std::filesystem::path autostart_entry() const;
  std::filesystem::path update_workdir() const;  // <XDG_RUNTIME_DIR>/KorvaneUpdate

  // The same variables as NAME=VALUE pairs, for a program started by the test.
  std::vector<std::pair<std::string, std::string>> variables() const;

  // Copies `exe` (the real service executable) into the package folder's dist folder.
  void put_in_dist(const std::filesystem::path& exe) const;
  // Writes the install folder's configuration with these ports (and nothing else).
  void write_ports(int port, int mt4_port) const;

 private:
  TempDir dir_;
  std::vector<std::unique_ptr<ScopedEnv>> env_;
};

}  // namespace korvane::testing
