/*
 * Checks a folder, file or web address and then passes it as UTF-8 text to the platform's desktop
 * opener. Local targets go through open_path(), which makes them absolute and requires them to
 * exist; web addresses take a separate route through a syntax check and never touch the file
 * system. Errors are returned as text, and success means only that the opener accepted the
 * request.
 */
#include "launcher/core/desktop/shell_open.h"

#include <algorithm>
#include <cctype>
#include <string>
#include <system_error>

#include "launcher/core/paths/layout.h"
#include "platform/shell.h"
#include "platform/text_path.h"

namespace korvane::launcher {
namespace fs = std::filesystem;

namespace {

// The prefix must already be lower case, because only the text is lowered. The size test has to
// come first, since std::equal reads as many characters of text as the prefix has.
bool starts_with_no_case(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() &&
         std::equal(prefix.begin(), prefix.end(), text.begin(), [](char lower, char c) {
           return std::tolower(static_cast<unsigned char>(c)) == lower;
         });
}

// An http(s) address with a host, and nothing in it that a shell or an opener could split on.
bool is_web_address(std::string_view url) {
  std::string_view rest;
  if (starts_with_no_case(url, "https://"))
    rest = url.substr(8);
  else if (starts_with_no_case(url, "http://"))
    rest = url.substr(7);
  else
    return false;
  if (rest.empty() || rest.front() == '/')
    return false;
  // The whole address is scanned, not just the host. Bytes above 0x7f pass, so UTF-8 text in a
  // path is accepted.
  return std::none_of(url.begin(), url.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte <= 0x20 || byte == 0x7f;
  });
}

}  // namespace

Status open_path(const fs::path& path) {
  std::error_code ec;
  const fs::path absolute = fs::absolute(path, ec);
  if (ec)
    return Status::failure(ec.message() + ": '" + platform::path_to_utf8(path) + "'");
  // exists() also gives false when the path cannot be examined, so such a path is reported as
  // missing too.
  if (!fs::exists(absolute, ec)) {
    return Status::failure(std::make_error_code(std::errc::no_such_file_or_directory).message() +
                           ": '" + platform::path_to_utf8(absolute) + "'");
  }
  return platform::open_with_desktop(platform::path_to_utf8(absolute));
}

Status open_install_dir() {
  auto dir = install_dir();
  if (!dir)
    return Status::failure(dir.error());
  return open_path(*dir);
}

Status open_url(std::string_view url) {
  if (!is_web_address(url))
    return Status::failure("not a web address: '" + std::string(url) + "'");
  return platform::open_with_desktop(std::string(url));
}

Result<fs::path> open_readme() {
  const fs::path readme = readme_path();
  std::error_code ec;
  if (!fs::is_regular_file(readme, ec))
    return Result<fs::path>::failure("未找到使用说明文件");
  const fs::path absolute = fs::absolute(readme, ec);
  if (auto opened = open_path(absolute); !opened)
    return Result<fs::path>::failure(opened.error());
  return Result<fs::path>::success(absolute);
}

}  // namespace korvane::launcher
