#pragma once

#include <string>
#include <string_view>

// Text as the Windows API takes it: UTF-16 in wchar_t, where the programs speak UTF-8. Only the
// Windows half defines these, for the Windows halves of the layers above (the HTTP client's
// WinHTTP transport); nothing else has a use for wide text.
namespace korvane::platform {

std::wstring wide(std::string_view utf8);
std::string narrow(std::wstring_view utf16);

}  // namespace korvane::platform
