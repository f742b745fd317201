#pragma once

#include <QString>
#include <filesystem>
#include <string>
#include <string_view>

// Turning the library's texts into the window's.
namespace korvane::launcher::gui {

QString q(std::string_view text);

// A path as this system writes it.
QString path_text(const std::filesystem::path& path);

// The path a folder picker's answer names.
std::filesystem::path path_from_text(const QString& text);

// A failure for the user: a network failure (the transfer library's English text) is said in
// Chinese first, with the detail after it; any other text is left as it is.
QString failure_text(const std::string& error);

// `text` without a leading `prefix` (and the colon after it, of either width).
QString without_prefix(const QString& text, const QString& prefix);

}  // namespace korvane::launcher::gui
