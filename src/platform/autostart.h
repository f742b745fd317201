#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.h"

// Starting a program at logon: an XDG autostart entry, which desktop sessions on Linux honour.
namespace korvane::platform {

// This system has a way to start programs at logon.
bool autostart_supported();

// $XDG_CONFIG_HOME/autostart/<name>.desktop, else ~/.config/autostart/<name>.desktop; empty when
// there is no home folder either.
std::filesystem::path autostart_entry_path(std::string_view name);

// The entry exists (whatever it holds).
bool autostart_entry_exists(std::string_view name);

// Writes the entry that starts `executable` without arguments at logon, replacing an older one.
Status write_autostart_entry(std::string_view name, const std::filesystem::path& executable);

// Removes the entry; an entry that is not there is no failure.
Status remove_autostart_entry(std::string_view name);

// The executable path as one quoted argument of an entry's Exec line, escaped for both the
// Exec rules and the desktop-file string rules.
std::string desktop_exec_argument(const std::filesystem::path& executable);

}  // namespace korvane::platform
