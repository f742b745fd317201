#pragma once

#include <filesystem>
#include <map>
#include <string>

namespace korvane::testing {

// A Wine prefix of one test's own, copied from a template prefix that scripts/wine-template
// booted once. The copy is cheap: the files of drive_c, which Wine only reads once a prefix is
// booted, are hard links to the template's; the registry files, the update stamp and the drive
// links, which Wine writes, are real copies. The user's AppData\Local and AppData\Roaming are
// links to the given folders: Wine sets LOCALAPPDATA and APPDATA from the prefix, whatever the
// Unix environment holds.
class WinePrefix {
 public:
  WinePrefix(const std::filesystem::path& template_dir, const std::filesystem::path& dir,
             const std::filesystem::path& local, const std::filesystem::path& roaming);
  // Ends what runs in it and removes it (before its links could be followed by anyone removing
  // the folder around it).
  ~WinePrefix();
  WinePrefix(const WinePrefix&) = delete;
  WinePrefix& operator=(const WinePrefix&) = delete;

  const std::filesystem::path& path() const { return dir_; }
  // The variables a program run in this prefix needs: WINEPREFIX, no debug output, no Mono or
  // Gecko prompts, no menu entries.
  std::map<std::string, std::string> variables() const;
  // Ends every process of the prefix and its wineserver (`wineserver -k`), and waits for that.
  void end_server() const;

 private:
  std::filesystem::path dir_;
};

// The program's full path from PATH, or an empty path.
std::filesystem::path program_on_path(const std::string& name);

}  // namespace korvane::testing
