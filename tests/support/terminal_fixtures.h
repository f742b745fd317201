#pragma once

#include <filesystem>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "support/temp_dir.h"

// Small MetaTrader layouts in temporary folders: data folders, installs, Wine prefixes and EA
// payloads.
namespace korvane::testing {

// Creates MQL4/Experts and/or MQL5/Experts below `folder`.
void make_data_folder(const std::filesystem::path& folder, bool mt4, bool mt5);

// Creates `folder` with the terminal program in it.
void make_install(const std::filesystem::path& folder, const std::string& exe = "terminal64.exe");

// The ASCII text as UTF-16 little-endian bytes, with or without the byte-order mark.
std::string utf16le(std::string_view ascii, bool with_mark);

// The environment that discovery reads, pointed into one temporary folder: HOME, the XDG
// folders, LOCALAPPDATA, WINEPREFIX (a prefix with drive_c and the dosdevices link c:) and,
// unless `with_windows_vars` is false, APPDATA and PROGRAMDATA.
class DiscoveryEnv {
 public:
  explicit DiscoveryEnv(bool with_windows_vars = true);

  const std::filesystem::path& root() const { return dir_.path(); }
  const std::filesystem::path& prefix() const { return prefix_; }
  // APPDATA and PROGRAMDATA followed by MetaQuotes/Terminal (folders made on first use).
  std::filesystem::path app_data_terminals() const;
  std::filesystem::path program_data_terminals() const;
  // The prefix's own roaming folder followed by MetaQuotes/Terminal.
  std::filesystem::path prefix_app_data_terminals() const;
  // The folder drive `letter` links to (drive_<letter>, drive_c for c), link made on first use.
  std::filesystem::path drive(char letter) const;
  // "Program Files" (or "Program Files (x86)") on that drive, created.
  std::filesystem::path program_files(char letter = 'c', bool x86 = false) const;
  // Points dosdevices/<letter>: at another folder.
  void link_drive(char letter, const std::filesystem::path& target) const;

 private:
  TempDir dir_;
  std::filesystem::path prefix_;
  std::vector<std::unique_ptr<ScopedEnv>> env_;
};

// A payload folder holding the EAs named by "platform/kind" (mt4/follower, …), each file's
// content naming its pair; include files for both platforms when `includes` is set.
void make_payload(const std::filesystem::path& payload, std::initializer_list<std::string_view> eas,
                  bool includes = true);

}  // namespace korvane::testing
