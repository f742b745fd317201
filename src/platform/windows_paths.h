#pragma once

#include <array>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

// Windows drive paths (as MetaTrader writes them) mapped onto the folders of a Wine prefix.
namespace korvane::platform {

// The drive letter of a text such as "C:\a\b" or "c:/a", lower-cased; nothing for any other
// text (relative paths, UNC paths, host paths).
std::optional<char> drive_letter(std::string_view windows_path);

// "X:\a\b" → <prefix>/dosdevices/x:/a/b; with an empty prefix (the system's own drives, on
// Windows) the path itself. Wine keeps one link per drive there and looks names up
// without regard to letter case, so each component takes the spelling found on disk when only
// a spelling in another case exists. Nothing when the text is not a drive path.
std::optional<std::filesystem::path> map_drive_path(const std::filesystem::path& prefix,
                                                    std::string_view windows_path);

// The entry `name` of `dir`: the exact name when it exists, else the one existing entry whose
// name equals it ignoring ASCII letter case, else `dir / name` as given.
std::filesystem::path child_ignoring_case(const std::filesystem::path& dir, std::string_view name);

// The Windows Program Files folders that discovery searches, in this order; no other drive.
inline constexpr std::array<std::string_view, 4> PROGRAM_FILES_WINDOWS_PATHS = {
    "C:\\Program Files", "C:\\Program Files (x86)", "D:\\Program Files", "D:\\Program Files (x86)"};

// The Program Files folders of one prefix that exist as directories, in the fixed order above.
std::vector<std::filesystem::path> program_files_roots(const std::filesystem::path& prefix);

}  // namespace korvane::platform
