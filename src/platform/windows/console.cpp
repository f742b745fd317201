#include "platform/console.h"

#include <windows.h>
// windows.h before the other system headers, which build on it.
#include <io.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <iostream>
#include <streambuf>

#include "platform/windows/win_text.h"

namespace korvane::platform {
namespace {

// How many bytes of the UTF-8 sequence that `lead` opens; 1 for a byte that opens none.
std::size_t sequence_length(unsigned char lead) {
  if (lead >= 0xF0 && lead <= 0xF4)
    return 4;
  if (lead >= 0xE0)
    return lead <= 0xEF ? 3 : 1;
  if (lead >= 0xC2)
    return 2;
  return 1;
}

// The length of the longest start of `text` that ends on a whole character: a sequence cut
// at the end of a write waits for the rest of it.
std::size_t whole_characters(const char* text, std::size_t size) {
  for (std::size_t back = 1; back <= 3 && back <= size; ++back) {
    const auto byte = static_cast<unsigned char>(text[size - back]);
    if ((byte & 0xC0) == 0x80)
      continue;  // a continuation byte: look further back for its lead
    return sequence_length(byte) > back ? size - back : size;
  }
  return size;
}

// A stream buffer that writes UTF-8 text to a console as UTF-16.
class ConsoleBuffer : public std::streambuf {
 public:
  explicit ConsoleBuffer(HANDLE console) : console_(console) {
    setp(buffer_.data(), buffer_.data() + buffer_.size());
  }

 protected:
  int_type overflow(int_type c) override {
    if (!write_out())
      return traits_type::eof();
    if (!traits_type::eq_int_type(c, traits_type::eof())) {
      *pptr() = traits_type::to_char_type(c);
      pbump(1);
    }
    return traits_type::not_eof(c);
  }

  int sync() override { return write_out() ? 0 : -1; }

 private:
  // Writes the whole characters held and keeps a cut sequence's start for the next write.
  bool write_out() {
    const std::size_t held = static_cast<std::size_t>(pptr() - pbase());
    std::size_t whole = whole_characters(pbase(), held);
    // A buffer full of one cut sequence cannot wait for more: it is written as it is.
    if (whole == 0 && held == buffer_.size())
      whole = held;
    bool ok = true;
    if (whole > 0) {
      const std::wstring text = win::wide(std::string_view(pbase(), whole));
      DWORD written = 0;
      ok = text.empty() || WriteConsoleW(console_, text.data(), static_cast<DWORD>(text.size()),
                                         &written, nullptr) != FALSE;
    }
    const std::size_t rest = held - whole;
    std::copy(pbase() + whole, pptr(), buffer_.data());
    setp(buffer_.data(), buffer_.data() + buffer_.size());
    pbump(static_cast<int>(rest));
    return ok;
  }

  HANDLE console_;
  std::array<char, 4096> buffer_{};
};

// The console behind a standard handle, or nothing when it is a file, a pipe or absent.
HANDLE console_of(DWORD which) {
  HANDLE handle = GetStdHandle(which);
  DWORD mode = 0;
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE || !GetConsoleMode(handle, &mode))
    return nullptr;
  // The escape sequences the programs use to redraw a progress line (Windows 10 and later).
  SetConsoleMode(handle, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
  return handle;
}

}  // namespace

bool stderr_is_terminal() {
  return _isatty(_fileno(stderr)) != 0;
}

void use_readable_console_streams() {
  // Never destroyed: the runtime flushes the streams into them after every static is gone.
  if (HANDLE out = console_of(STD_OUTPUT_HANDLE)) {
    std::cout.flush();
    std::cout.rdbuf(new ConsoleBuffer(out));
  }
  if (HANDLE err = console_of(STD_ERROR_HANDLE)) {
    std::cerr.flush();
    std::cerr.rdbuf(new ConsoleBuffer(err));
  }
}

}  // namespace korvane::platform
