#pragma once

#include <array>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The environment variables that decide where the programs keep and find their files, read as
// one snapshot, so that code running on many threads never reads the live process environment
// while something else changes it.
namespace korvane::platform {

// The variables a snapshot holds; every other variable is read from the process directly.
inline constexpr std::array<std::string_view, 11> SNAPSHOT_VARIABLES = {"HOME",
                                                                        "XDG_DATA_HOME",
                                                                        "XDG_CONFIG_HOME",
                                                                        "XDG_CACHE_HOME",
                                                                        "XDG_RUNTIME_DIR",
                                                                        "LOCALAPPDATA",
                                                                        "APPDATA",
                                                                        "PROGRAMDATA",
                                                                        "WINEPREFIX",
                                                                        "KORVANE_RESOURCE_DIR",
                                                                        "KORVANE_LAUNCHER_ROLE"};

class Environment {
 public:
  // The process's values now.
  static Environment of_process();

  // The value when it is set and not empty.
  std::optional<std::string> get(std::string_view name) const;
  // Sets (or, with nothing, unsets) one of the snapshot's variables; other names are ignored.
  Environment& set(std::string_view name, std::optional<std::string> value);

  // NAME=VALUE entries for a child process: the process's environment with the snapshot's
  // variables taken from the snapshot.
  std::vector<std::string> for_child() const;

 private:
  std::map<std::string, std::string, std::less<>> values_;  // set and not empty only
};

// Pointers to `entries` ended by a null pointer, as the system's calls that start a program
// take them; valid while `entries` is.
std::vector<char*> envp_of(std::vector<std::string>& entries);

// The snapshot every folder function uses when given none: the one installed by an
// EnvironmentOverride, else the process's own, read anew on each call.
Environment current_environment();

// Makes `env` the current environment for the life of the object, for every thread, and the
// environment of the processes the programs start (tests; an embedding program). Overrides nest
// and end in the reverse order of their making.
class EnvironmentOverride {
 public:
  explicit EnvironmentOverride(Environment env);
  ~EnvironmentOverride();
  EnvironmentOverride(const EnvironmentOverride&) = delete;
  EnvironmentOverride& operator=(const EnvironmentOverride&) = delete;

 private:
  std::optional<Environment> previous_;
};

}  // namespace korvane::platform
