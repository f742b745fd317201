#include "platform/threads.h"

#include "platform/windows/win_text.h"

namespace korvane::platform {

namespace {

// Windows 10 1607 and later; looked up, so the programs still start where it is missing.
using SetDescription = HRESULT(WINAPI*)(HANDLE, PCWSTR);

SetDescription set_description() {
  static const auto function = reinterpret_cast<SetDescription>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "SetThreadDescription")));
  return function;
}

}  // namespace

void name_this_thread(const char* name) {
  if (const SetDescription set = set_description())
    set(GetCurrentThread(), win::wide(name).c_str());
}

}  // namespace korvane::platform
