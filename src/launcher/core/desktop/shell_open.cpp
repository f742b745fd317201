#include "launcher/core/desktop/shell_open.h"

#include <system_error>

#include "launcher/core/paths/layout.h"
#include "platform/shell.h"

namespace korvane::launcher {
namespace fs = std::filesystem;

Status open_path(const fs::path& path) {
  std::error_code ec;
  const fs::path absolute = fs::absolute(path, ec);
  if (ec)
    return Status::failure(ec.message() + ": '" + path.string() + "'");
  if (!fs::exists(absolute, ec)) {
    return Status::failure(std::make_error_code(std::errc::no_such_file_or_directory).message() +
                           ": '" + absolute.string() + "'");
  }
  return platform::open_with_desktop(absolute.string());
}

Status open_install_dir() {
  auto dir = install_dir();
  if (!dir)
    return Status::failure(dir.error());
  return open_path(*dir);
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
