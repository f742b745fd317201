#include "platform/shell.h"

#include <windows.h>
// windows.h before the other system headers, which build on it.
#include <shellapi.h>

#include "platform/windows/win_text.h"

namespace korvane::platform {

Status open_with_desktop(const std::string& target) {
  if (target.empty())
    return Status::failure("cannot open '" + target + "'");
  const std::wstring file = win::wide(target);
  SHELLEXECUTEINFOW info{};
  info.cbSize = sizeof info;
  // Not waited for; no window of ours to own the opener's.
  info.fMask = SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
  info.lpVerb = L"open";
  info.lpFile = file.c_str();
  info.nShow = SW_SHOWNORMAL;
  if (!ShellExecuteExW(&info))
    return Status::failure(win::error_text(GetLastError()) + ": '" + target + "'");
  return Status::success();
}

}  // namespace korvane::platform
