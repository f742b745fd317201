#include "support/terminal_fixtures.h"

#include <system_error>

#include "platform/folders.h"
#include "platform/text_path.h"

namespace korvane::testing {
namespace fs = std::filesystem;

// With both flags false only the bare folder is made. Existing folders are accepted, so a second
// call can add the other platform.
void make_data_folder(const fs::path& folder, bool mt4, bool mt5) {
  fs::create_directories(folder);
  if (mt4)
    fs::create_directories(folder / "MQL4" / "Experts");
  if (mt5)
    fs::create_directories(folder / "MQL5" / "Experts");
}

void make_install(const fs::path& folder, const std::string& exe) {
  write_file(folder / exe, "MZ");
}

// Each character becomes its own byte followed by a zero high byte, which is right for ASCII only:
// "MZ" gives 4D 00 5A 00, after FF FE when the mark is wanted.
std::string utf16le(std::string_view ascii, bool with_mark) {
  std::string bytes = with_mark ? "\xFF\xFE" : "";
  for (char c : ascii) {
    bytes += c;
    bytes += '\0';
  }
  return bytes;
}

DiscoveryEnv::DiscoveryEnv(bool with_windows_vars) : prefix_(dir_.path() / "wineprefix") {
  fs::create_directories(prefix_ / "drive_c");
  fs::create_directories(prefix_ / "dosdevices");
#ifndef _WIN32
  // Windows programs never look into a Wine prefix, and under Wine they can make no symbolic link.
  fs::create_directory_symlink("../drive_c", prefix_ / "dosdevices" / "c:");
#endif
  const fs::path home = dir_.path() / "home";
  fs::create_directories(home);
  auto set = [&](const char* name, const fs::path& value) {
    // Held by pointer because a ScopedEnv can be neither copied nor moved, which a growing vector
    // would need.
    env_.push_back(std::make_unique<ScopedEnv>(name, platform::path_to_utf8(value).c_str()));
  };
  set("HOME", home);
  set("XDG_DATA_HOME", home / ".local" / "share");
  set("XDG_CONFIG_HOME", home / ".config");
  set("LOCALAPPDATA", dir_.path() / "localappdata");
  set("WINEPREFIX", prefix_);
  if (with_windows_vars) {
    set("APPDATA", dir_.path() / "appdata");
    set("PROGRAMDATA", dir_.path() / "programdata");
  } else {
    // Null unsets the variable, so values from the machine running the test cannot leak into
    // discovery.
    env_.push_back(std::make_unique<ScopedEnv>("APPDATA", nullptr));
    env_.push_back(std::make_unique<ScopedEnv>("PROGRAMDATA", nullptr));
  }
}

fs::path DiscoveryEnv::app_data_terminals() const {
  fs::path dir = dir_.path() / "appdata" / "MetaQuotes" / "Terminal";
  fs::create_directories(dir);
  return dir;
}

fs::path DiscoveryEnv::program_data_terminals() const {
  fs::path dir = dir_.path() / "programdata" / "MetaQuotes" / "Terminal";
  fs::create_directories(dir);
  return dir;
}

fs::path DiscoveryEnv::prefix_app_data_terminals() const {
  fs::path dir = prefix_ / "drive_c" / "users" / platform::user_name() / "AppData" / "Roaming" /
                 "MetaQuotes" / "Terminal";
  fs::create_directories(dir);
  return dir;
}

fs::path DiscoveryEnv::drive(char letter) const {
  const fs::path target = prefix_ / (std::string("drive_") + letter);
  fs::create_directories(target);
  const fs::path link = prefix_ / "dosdevices" / std::string{letter, ':'};
  std::error_code ec;
  // A missing link reads as false here, without throwing. An existing one is kept, so a drive
  // repointed by link_drive stays so.
  if (!fs::is_symlink(link, ec))
    link_drive(letter, target);
  return target;
}

fs::path DiscoveryEnv::program_files(char letter, bool x86) const {
  fs::path dir = drive(letter) / (x86 ? "Program Files (x86)" : "Program Files");
  fs::create_directories(dir);
  return dir;
}

void DiscoveryEnv::link_drive(char letter, const fs::path& target) const {
  const fs::path link = prefix_ / "dosdevices" / std::string{letter, ':'};
  // Creating a link fails if the name is taken. This removes the link itself, not the folder it
  // points to.
  fs::remove(link);
  fs::create_directory_symlink(target, link);
}

void make_payload(const fs::path& payload, std::initializer_list<std::string_view> eas,
                  bool includes) {
  fs::create_directories(payload);
  for (std::string_view ea : eas) {
    const std::string pair(ea);
    const std::string platform = pair.substr(0, pair.find('/'));
    const std::string kind = pair.substr(pair.find('/') + 1);
    // "mt4/follower" gives mt4/follower/Korvane(跟单).ex4. A kind other than "master" gets the
    // follower name, a platform other than "mt4" the ending .ex5.
    const std::string name = std::string(kind == "master" ? "Korvane(喊单)" : "Korvane(跟单)") +
                             (platform == "mt4" ? ".ex4" : ".ex5");
    write_file(payload / platform / kind / platform::path_from_utf8(name), "compiled " + pair);
  }
  if (includes) {
    for (const char* platform : {"mt4", "mt5"}) {
      write_file(payload / "include" / platform / "JAson.mqh", std::string("// json ") + platform);
      write_file(payload / "include" / platform / "UpdateChecker.mqh",
                 std::string("// update ") + platform);
    }
  }
}

}  // namespace korvane::testing
