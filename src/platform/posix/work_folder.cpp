/*
 * Gives the temporary folder and makes a folder that only the current user can enter, reusing an
 * existing one only after checking its type and owner.
 */
#include "platform/work_folder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/text_path.h"

namespace korvane::platform {
namespace fs = std::filesystem;

fs::path temp_folder() {
  return fs::temp_directory_path();
}

Status ensure_private_folder(const fs::path& dir) {
  const std::string name = path_to_utf8(dir);
  if (::mkdir(dir.c_str(), 0700) == 0)
    return Status::success();
  if (errno != EEXIST)
    return Status::failure(std::strerror(errno) + std::string(": '") + name + "'");
  // Something stayed behind: use it only when it is this user's own real folder.
  struct stat st {};
  // lstat does not follow links, so a symbolic link is refused even when it leads to a folder of
  // this user.
  if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid())
    return Status::failure("更新工作目录已被占用且不属于当前用户: '" + name + "'");
  // A folder left with wider access, such as 0755, is narrowed to 0700.
  if (::chmod(dir.c_str(), 0700) != 0)
    return Status::failure(std::strerror(errno) + std::string(": '") + name + "'");
  return Status::success();
}

}  // namespace korvane::platform
