/*
 * Converts text between UTF-8 and UTF-16 and builds the strings that Windows calls need on top of
 * that. Error messages come from the system as UTF-16 and leave as UTF-8, while arguments and
 * environment entries go the other way before being joined. Nothing is kept between calls.
 */
#include "platform/windows/win_text.h"

namespace korvane::platform {

std::wstring wide(std::string_view utf8) {
  if (utf8.empty())
    return {};
  // The first call only measures. As the length is passed explicitly, no terminator is counted and
  // n is the exact size of the result.
  const int n =
      MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
  return out;
}

std::string narrow(std::wstring_view utf16) {
  if (utf16.empty())
    return {};
  const int n = WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()),
                                    nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()), out.data(), n,
                      nullptr, nullptr);
  return out;
}

}  // namespace korvane::platform

namespace korvane::platform::win {

std::string error_text(DWORD code) {
  wchar_t* buffer = nullptr;
  // With ALLOCATE_BUFFER the system stores its own buffer's address through this pointer, hence
  // the cast; LocalFree must wait until the text is copied.
  const DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::string text = n != 0 ? narrow(std::wstring_view(buffer, n)) : std::string();
  if (buffer != nullptr)
    LocalFree(buffer);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
    text.pop_back();
  if (text.empty())
    text = "error " + std::to_string(code);
  return text;
}

namespace {

// Backslashes are special only before a quote, so each run is counted first and written once the
// next character is known.
void append_quoted(std::wstring& line, const std::wstring& arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
    line += arg;
    return;
  }
  line += L'"';
  for (std::size_t i = 0;; ++i) {
    std::size_t backslashes = 0;
    while (i < arg.size() && arg[i] == L'\\') {
      ++i;
      ++backslashes;
    }
    if (i == arg.size()) {
      // Doubled, so that the closing quote stays a quote.
      line.append(backslashes * 2, L'\\');
      break;
    }
    if (arg[i] == L'"') {
      // One backslash and a quote become three backslashes and a quote.
      line.append(backslashes * 2 + 1, L'\\');
      line += L'"';
    } else {
      line.append(backslashes, L'\\');
      line += arg[i];
    }
  }
  line += L'"';
}

}  // namespace

std::wstring command_line(const std::vector<std::string>& argv) {
  std::wstring line;
  for (const std::string& arg : argv) {
    // An empty first argument has already added "", so its separator is not lost.
    if (!line.empty())
      line += L' ';
    append_quoted(line, wide(arg));
  }
  return line;
}

std::wstring environment_block(const std::vector<std::string>& entries) {
  std::wstring block;
  for (const std::string& entry : entries) {
    block += wide(entry);
    block += L'\0';
  }
  // This extra null ends the block: A=1\0B=2\0\0. An empty entry would end it early.
  block += L'\0';
  return block;
}

}  // namespace korvane::platform::win
