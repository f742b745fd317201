#include "support/wine_prefix.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "support/child_process.h"

namespace korvane::testing {
namespace fs = std::filesystem;

namespace {

void link_or_copy(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  fs::create_hard_link(from, to, ec);
  // Another file system than the template's: a copy, slower but the same prefix.
  if (ec)
    fs::copy_file(from, to);
}

// Folders and their real copies of files, links as they are; `into` may hold files already.
void copy_tree(const fs::path& from, const fs::path& into) {
  fs::create_directories(into);
  for (const auto& entry : fs::directory_iterator(from)) {
    const fs::path to = into / entry.path().filename();
    const fs::file_status status = entry.symlink_status();
    if (fs::is_symlink(status)) {
      fs::copy_symlink(entry.path(), to);
    } else if (fs::is_directory(status)) {
      copy_tree(entry.path(), to);
    } else {
      fs::copy_file(entry.path(), to, fs::copy_options::skip_existing);
    }
  }
}

// drive_c: files as hard links. The user's shell folders (Desktop, Documents, ...) link into the
// home the template was made with; here they are empty folders of the prefix's own.
void link_drive(const fs::path& from, const fs::path& into) {
  fs::create_directory(into);
  for (const auto& entry : fs::directory_iterator(from)) {
    const fs::path to = into / entry.path().filename();
    const fs::file_status status = entry.symlink_status();
    if (fs::is_symlink(status)) {
      fs::create_directory(to);
    } else if (fs::is_directory(status)) {
      link_drive(entry.path(), to);
    } else {
      link_or_copy(entry.path(), to);
    }
  }
}

// The one user Wine made in drive_c/users, beside Public.
fs::path wine_user(const fs::path& prefix) {
  for (const auto& entry : fs::directory_iterator(prefix / "drive_c" / "users")) {
    if (entry.path().filename() != "Public" && entry.is_directory())
      return entry.path().filename();
  }
  throw std::runtime_error("no Wine user in " + prefix.string());
}

// The folder of the prefix's server socket, which the server leaves behind:
// server-<device>-<inode> of the prefix, in the user's Wine folder of the temporary folder that
// the prefix's file "wineserver" names (Debian's Wine), else in /tmp/.wine-<uid>.
std::vector<fs::path> server_folders(const fs::path& prefix) {
  struct stat info {};
  if (::stat(prefix.c_str(), &info) != 0)
    return {};
  char name[64];
  std::snprintf(name, sizeof name, "server-%llx-%llx", static_cast<unsigned long long>(info.st_dev),
                static_cast<unsigned long long>(info.st_ino));
  std::vector<fs::path> folders{fs::path("/tmp") / (".wine-" + std::to_string(::getuid())) / name};
  std::string user_folder;
  std::ifstream(prefix / "wineserver") >> user_folder;
  if (!user_folder.empty() && user_folder.find('/') == std::string::npos) {
    const char* tmp = std::getenv("TMPDIR");
    folders.push_back(fs::path(tmp && *tmp ? tmp : "/tmp") / user_folder / name);
  }
  return folders;
}

}  // namespace

WinePrefix::WinePrefix(const fs::path& template_dir, const fs::path& dir, const fs::path& local,
                       const fs::path& roaming)
    : dir_(dir) {
  if (!fs::is_regular_file(template_dir / "system.reg")) {
    throw std::runtime_error("no Wine prefix template in " + template_dir.string() +
                             " (scripts/wine-template makes one)");
  }
  fs::create_directories(dir_);
  for (const auto& entry : fs::directory_iterator(template_dir)) {
    const fs::path to = dir_ / entry.path().filename();
    if (entry.path().filename() == "drive_c") {
      link_drive(entry.path(), to);
    } else if (fs::is_directory(entry.symlink_status())) {
      copy_tree(entry.path(), to);
    } else {
      fs::copy_file(entry.path(), to);
    }
  }
  // The user's application data: the template's (a few empty folders) copied into the test's
  // own folders, which then stand in their place.
  const fs::path app_data = dir_ / "drive_c" / "users" / wine_user(template_dir) / "AppData";
  for (const auto& [name, target] : {std::pair{"Local", local}, std::pair{"Roaming", roaming}}) {
    copy_tree(app_data / name, target);
    fs::remove_all(app_data / name);
    fs::create_directory_symlink(fs::absolute(target), app_data / name);
  }
}

WinePrefix::~WinePrefix() {
  try {
    end_server();
  } catch (const std::exception&) {
    // Removing the prefix below ends nothing, but it must still go.
  }
  std::error_code ec;
  fs::remove_all(dir_, ec);
}

std::map<std::string, std::string> WinePrefix::variables() const {
  return {{"WINEPREFIX", dir_.string()},
          {"WINEDEBUG", "-all"},
          {"WINEDLLOVERRIDES", "mscoree,mshtml=;winemenubuilder.exe=d"}};
}

void WinePrefix::end_server() const {
  const fs::path wineserver = program_on_path("wineserver");
  if (wineserver.empty())
    throw std::runtime_error("wineserver is not on PATH");
  // -k signals the server and waits until it has gone; its programs end with it.
  ChildProcess kill(wineserver, {"-k"}, variables(), dir_ / "wineserver-k.txt");
  if (!kill.wait_exit(std::chrono::seconds(60)))
    return;
  // The server has gone: its folder (a lock file at most) is of no more use.
  for (const fs::path& folder : server_folders(dir_)) {
    std::error_code ec;
    fs::remove_all(folder, ec);
  }
}

fs::path program_on_path(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::istringstream dirs(path ? path : "/usr/bin:/bin");
  for (std::string dir; std::getline(dirs, dir, ':');) {
    const fs::path candidate = fs::path(dir) / name;
    if (::access(candidate.c_str(), X_OK) == 0)
      return candidate;
  }
  return {};
}

}  // namespace korvane::testing
