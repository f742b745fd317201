/*
 * Points the environment variables at folders below one temporary folder and gives tests the paths
 * that result. The constructor creates the folders and sets the variables from variables(), the
 * same list a test can hand to a child process. The path methods build on the same root with the
 * same folder names, so a name changed in variables() must be changed in them too.
 */
#include "support/launcher_env.h"

namespace korvane::testing {
namespace fs = std::filesystem;

LauncherEnv::LauncherEnv() {
  for (const auto& [name, value] : variables()) {
    fs::create_directories(value);
    env_.push_back(std::make_unique<ScopedEnv>(name, value.c_str()));
  }
  // Cleared so that values from the machine running the tests cannot leak in.
  for (const char* name : {"KORVANE_LAUNCHER_ROLE", "XDG_DATA_HOME", "WINEPREFIX"}) {
    env_.push_back(std::make_unique<ScopedEnv>(name, nullptr));
  }
  fs::create_directories(package_dir());
}

LauncherEnv::~LauncherEnv() {
  // Restore in the reverse order of setting.
  while (!env_.empty())
    env_.pop_back();
}

// Computed from the root on each call, so the constructor and a child process get identical
// values.
std::vector<std::pair<std::string, std::string>> LauncherEnv::variables() const {
  const fs::path& r = dir_.path();
  return {{"LOCALAPPDATA", (r / "local").string()},
          {"APPDATA", (r / "roaming").string()},
          {"PROGRAMDATA", (r / "programdata").string()},
          {"HOME", (r / "home").string()},
          {"XDG_CONFIG_HOME", (r / "config").string()},
          {"XDG_CACHE_HOME", (r / "cache").string()},
          {"XDG_RUNTIME_DIR", r.string()},
          {"KORVANE_RESOURCE_DIR", (r / "resources").string()}};
}

fs::path LauncherEnv::install_dir() const {
  // "local" is the folder LOCALAPPDATA points to.
  return dir_.path() / "local" / "Korvane" / "Bridge";
}
fs::path LauncherEnv::resource_dir() const {
  return dir_.path() / "resources";
}
fs::path LauncherEnv::package_dir() const {
  return resource_dir() / "bridge";
}
fs::path LauncherEnv::dist_exe() const {
  return package_dir() / "dist" / ("KorvaneBridge" KORVANE_EXE_SUFFIX);
}
fs::path LauncherEnv::installed_exe() const {
  return install_dir() / ("KorvaneBridge" KORVANE_EXE_SUFFIX);
}

fs::path LauncherEnv::mirror_file() const {
  return dir_.path() / "roaming" / "MetaQuotes" / "Terminal" / "Common" / "Files" /
         "Korvane_userkey.txt";
}

fs::path LauncherEnv::autostart_entry() const {
  return dir_.path() / "config" / "autostart" / "KorvaneBridge.desktop";
}

fs::path LauncherEnv::update_workdir() const {
  return dir_.path() / "KorvaneUpdate";
}

void LauncherEnv::put_in_dist(const fs::path& exe) const {
  // The constructor creates only the package folder, so dist is made here; a later call replaces
  // the earlier executable.
  fs::create_directories(dist_exe().parent_path());
  fs::copy_file(exe, dist_exe(), fs::copy_options::overwrite_existing);
}

void LauncherEnv::write_ports(int port, int mt4_port) const {
  // Ports 8001 and 8002 give {"port": 8001, "mt4_port": 8002}.
  write_file(
      install_dir() / "bridge_config.json",
      "{\"port\": " + std::to_string(port) + ", \"mt4_port\": " + std::to_string(mt4_port) + "}");
}

}  // namespace korvane::testing
