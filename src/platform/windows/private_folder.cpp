#include "platform/files.h"

#include <windows.h>
// windows.h before the other system headers, which build on it.
#include <aclapi.h>
#include <sddl.h>

#include <memory>
#include <string>
#include <system_error>

#include "platform/text_path.h"
#include "platform/windows/win_text.h"

namespace korvane::platform {
namespace fs = std::filesystem;

namespace {

// The current user's SID, as text.
std::wstring current_user_sid() {
  HANDLE raw = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &raw))
    return {};
  win::Handle token(raw);
  DWORD size = 0;
  GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
  auto buffer = std::make_unique<unsigned char[]>(size);
  if (!GetTokenInformation(token.get(), TokenUser, buffer.get(), size, &size))
    return {};
  wchar_t* text = nullptr;
  if (!ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.get())->User.Sid, &text))
    return {};
  std::wstring sid(text);
  LocalFree(text);
  return sid;
}

// The owner of the folder, as SID text; empty when it cannot be read.
std::wstring owner_sid(const std::wstring& path) {
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner,
                            nullptr, nullptr, nullptr, &descriptor) != ERROR_SUCCESS) {
    return {};
  }
  wchar_t* text = nullptr;
  std::wstring sid;
  if (ConvertSidToStringSidW(owner, &text)) {
    sid = text;
    LocalFree(text);
  }
  LocalFree(descriptor);
  return sid;
}

}  // namespace

// Windows has no permission bits to narrow: a folder made here inherits the access of its parent
// (the user's own application data or temporary folder). What is checked is that the name is not
// taken by something else: a link or junction, a file, or a folder another user made.
Status ensure_private_dir(const fs::path& dir) {
  const std::string name = path_to_utf8(dir);
  std::error_code ec;
  if (dir.has_parent_path())
    fs::create_directories(dir.parent_path(), ec);
  const std::wstring wide = dir.wstring();
  if (CreateDirectoryW(wide.c_str(), nullptr))
    return Status::success();
  const DWORD error = GetLastError();
  if (error != ERROR_ALREADY_EXISTS)
    return Status::failure(win::error_text(error) + ": '" + name + "'");
  const DWORD attributes = GetFileAttributesW(wide.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES)
    return Status::failure(win::error_text(GetLastError()) + ": '" + name + "'");
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0 ||
      (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    return Status::failure("not a folder: '" + name + "'");
  }
  const std::wstring owner = owner_sid(wide);
  const std::wstring self = current_user_sid();
  // Folders an administrator makes belong to the Administrators group.
  if (!owner.empty() && !self.empty() && owner != self && owner != L"S-1-5-32-544")
    return Status::failure("owned by another user: '" + name + "'");
  return Status::success();
}

}  // namespace korvane::platform
