/*
 * Manages the per-user desktop entry that starts a program at login. The check, the write and the
 * removal get their path from one function, so they agree on the file while the environment stays
 * the same. An empty path means no home folder is known: the write then fails, the check says no
 * and the removal succeeds.
 */
#include "platform/autostart.h"

#include <system_error>

#include "platform/files.h"
#include "platform/folders.h"

namespace korvane::platform {
namespace fs = std::filesystem;

bool autostart_supported() {
#if defined(__linux__) || defined(__FreeBSD__) || defined(__OpenBSD__) || defined(__NetBSD__)
  return true;
#else
  return false;
#endif
}

// With no XDG_CONFIG_HOME and the home /home/u, the name "app" gives
// /home/u/.config/autostart/app.desktop.
fs::path autostart_entry_path(std::string_view name) {
  const Environment env = current_environment();
  fs::path base;
  if (auto config = env.get("XDG_CONFIG_HOME")) {
    base = fs::path(*config);
  } else if (auto home = home_dir(env)) {
    base = *home / ".config";
  } else {
    return {};
  }
  return base / "autostart" / (std::string(name) + ".desktop");
}

bool autostart_entry_exists(std::string_view name) {
  const fs::path path = autostart_entry_path(name);
  std::error_code ec;
  // Looks at the link itself, so a dangling symbolic link still counts as an entry.
  return !path.empty() && fs::exists(fs::symlink_status(path, ec));
}

std::string desktop_exec_argument(const fs::path& executable) {
  // Inside a quoted Exec argument ", `, $ and \ take a backslash; "%" is a field code and is
  // doubled; the desktop-file string rules then double every backslash once more.
  std::string quoted = "\"";
  for (char c : executable.string()) {
    switch (c) {
      case '"':
      case '`':
      case '$':
        // Two backslashes go in: $ is written as \\$, which the string rules read as \$ and the
        // quoting rules as $.
        quoted += "\\\\";
        quoted += c;
        break;
      case '\\':
        quoted += "\\\\\\\\";
        break;
      case '%':
        quoted += "%%";
        break;
      default:
        quoted += c;
    }
  }
  quoted += '"';
  return quoted;
}

Status write_autostart_entry(std::string_view name, const fs::path& executable) {
  const fs::path path = autostart_entry_path(name);
  if (path.empty())
    return Status::failure("no home folder for the autostart entry");
  const std::string exe = executable.string();
  // A line break would end the Exec line and make the rest of the path a line of its own.
  if (exe.find_first_of("\n\r") != std::string::npos) {
    return Status::failure("the executable path holds a line break: '" + exe + "'");
  }
  std::error_code ec;
  // The replacing write makes its temporary file beside the entry, so the folder must exist first.
  fs::create_directories(path.parent_path(), ec);
  if (ec)
    return Status::failure(ec.message() + ": '" + path.parent_path().string() + "'");
  const std::string entry =
      "[Desktop Entry]\n"
      "Type=Application\n"
      "Name=" +
      std::string(name) +
      "\n"
      "Exec=" +
      desktop_exec_argument(executable) +
      "\n"
      "Terminal=false\n"
      "NoDisplay=true\n"
      "X-GNOME-Autostart-enabled=true\n";
  return write_file_replacing(path, entry);
}

Status remove_autostart_entry(std::string_view name) {
  const fs::path path = autostart_entry_path(name);
  if (path.empty())
    return Status::success();
  std::error_code ec;
  // A missing file sets no error, so removing twice succeeds.
  fs::remove(path, ec);
  if (ec)
    return Status::failure(ec.message() + ": '" + path.string() + "'");
  return Status::success();
}

}  // namespace korvane::platform
