/*
 * Parses an HTTP request head in one forward pass, without copying: every text in the result is a
 * view into the caller's bytes, which must outlive it. The entry function clears the result and
 * runs a scanner that takes the request line, then one header line per round until the blank line.
 * All steps share one offset, which only moves forward. The first step to meet something it does
 * not take ends the scan with false, and the result may then be half filled, so it counts only
 * after true.
 */
#include "bridge/http/simple_head.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

namespace korvane::bridge::http {

namespace {

// tchar: any visible character but the separators.
constexpr std::array<bool, 256> token_table() {
  std::array<bool, 256> table{};
  for (int c = 0x21; c < 0x7f; ++c)
    table[c] = true;
  // The loop above let in all visible bytes, so the separators are struck out afterwards; the
  // order of the two loops matters.
  for (char c : std::string_view("\"(),/:;<=>?@[\\]{}"))
    table[static_cast<unsigned char>(c)] = false;
  return table;
}

constexpr std::array<bool, 256> kToken = token_table();

// Eight bytes at once: whether any is below `low` (at most 0x80) or above 0x7e.
bool any_outside(const char* p, unsigned char low) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ull;
  constexpr std::uint64_t kHigh = 0x8080808080808080ull;
  std::uint64_t word;
  // Copied rather than cast, since `p` may be unaligned. Byte order does not matter, as the answer
  // is about the whole word.
  std::memcpy(&word, p, sizeof word);
  // A byte below `low` borrows and gets its top bit set: with `low` 0x21, a blank gives 0x20 -
  // 0x21 = 0xff. `& ~word` drops bytes whose top bit was set already. A borrow can spill into the
  // next byte only from one that is itself below `low`, so the whole-word answer stays right.
  const std::uint64_t below = (word - kOnes * low) & ~word;
  // Adding 1 turns 0x7f into 0x80 while 0x7e stays at 0x7f; `| word` keeps the bytes from 0x80 up.
  const std::uint64_t above = (word + kOnes) | word;
  return ((below | above) & kHigh) != 0;
}

// The end of the run of bytes from 0x21 (or 0x20 when `blank_too`) to 0x7e that starts at `p`.
const char* printable_run(const char* p, const char* end, bool blank_too) {
  const unsigned char low = blank_too ? 0x20 : 0x21;
  // A block with a byte outside the range is left to the loop below, which finds the exact place.
  // A run of 11 bytes takes one block, then three single steps.
  while (end - p >= 8 && !any_outside(p, low))
    p += 8;
  while (p < end && static_cast<unsigned char>(*p) >= low && static_cast<unsigned char>(*p) < 0x7f)
    ++p;
  return p;
}

bool is_token(char c) {
  // The cast keeps a negative `char` from indexing before the table.
  return kToken[static_cast<unsigned char>(c)];
}

bool is_blank(char c) {
  return c == ' ' || c == '\t';
}

char lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c;
}

// `text` against a lower-case word, ignoring ASCII case.
bool iequals(std::string_view text, std::string_view lower_word) {
  if (text.size() != lower_word.size())
    return false;
  for (size_t i = 0; i < text.size(); ++i) {
    if (lower(text[i]) != lower_word[i])
      return false;
  }
  return true;
}

enum class Name {
  other,
  host,
  origin,
  referer,
  sec_fetch_site,
  content_type,
  expect,
  connection,
  // What frames a body or changes the connection: left to the full parser.
  refused,
};

Name name_of(std::string_view name) {
  // The length picks the candidates, so a name is compared with two words at most.
  switch (name.size()) {
    case 4:
      return iequals(name, "host") ? Name::host : Name::other;
    case 6:
      if (iequals(name, "origin"))
        return Name::origin;
      return iequals(name, "expect") ? Name::expect : Name::other;
    case 7:
      if (iequals(name, "referer"))
        return Name::referer;
      return iequals(name, "upgrade") ? Name::refused : Name::other;
    case 10:
      return iequals(name, "connection") ? Name::connection : Name::other;
    case 12:
      return iequals(name, "content-type") ? Name::content_type : Name::other;
    case 14:
      if (iequals(name, "sec-fetch-site"))
        return Name::sec_fetch_site;
      return iequals(name, "content-length") ? Name::refused : Name::other;
    case 16:
      return iequals(name, "proxy-connection") ? Name::refused : Name::other;
    case 17:
      return iequals(name, "transfer-encoding") ? Name::refused : Name::other;
    default:
      return Name::other;
  }
}

void keep_first(HeaderField& field, std::string_view value) {
  // Repeats are counted but do not replace the value: two Host lines leave the first value and a
  // count of 2.
  if (field.count++ == 0)
    field.value = value;
}

// Reads the head at the start of its bytes, one part after another; any step that finds
// something it does not take stops the reading.
class HeadScanner {
 public:
  // Cutting the text here enforces the total limit: a head whose blank line lies beyond it runs
  // out of text and gives false.
  HeadScanner(std::string_view bytes, const SimpleHeadLimits& limits, SimpleHead& head)
      : text_(bytes.substr(0, limits.max_total_bytes)), limits_(limits), head_(head) {}

  bool read() {
    if (!request_line())
      return false;
    for (;;) {
      if (at_ + 2 > text_.size())
        return false;
      // A carriage return is no token character, so at the start of a line it can only begin the
      // closing blank line.
      if (text_[at_] == '\r') {
        if (text_[at_ + 1] != '\n')
          return false;
        head_.length = at_ + 2;
        return true;
      }
      if (!field())
        return false;
    }
  }

 private:
  bool request_line() {
    const size_t method_end = text_.find(' ');
    if (method_end == std::string_view::npos)
      return false;
    // Bytes before the method, a blank line for instance, become part of this view and fail the
    // method check.
    head_.method = text_.substr(0, method_end);
    if (!known_method(head_.method))
      return false;
    at_ = method_end + 1;
    const size_t target_start = at_;
    at_ = offset(printable_run(text_.data() + at_, end(), false));
    head_.target = text_.substr(target_start, at_ - target_start);
    // A second blank after the method stops the run at once and leaves the target empty.
    if (head_.target.empty() || head_.target.size() > limits_.max_target_bytes)
      return false;
    const std::string_view rest = text_.substr(at_);
    constexpr std::string_view kHttp11 = " HTTP/1.1\r\n";
    constexpr std::string_view kHttp10 = " HTTP/1.0\r\n";
    if (rest.substr(0, kHttp11.size()) == kHttp11)
      head_.version = 11;
    else if (rest.substr(0, kHttp10.size()) == kHttp10)
      head_.version = 10;
    else
      return false;
    // Both version texts are 11 bytes long, so one step serves either.
    at_ += kHttp11.size();
    // Starts the count that each header line adds to: "GET /a HTTP/1.1" gives 3 + 2 + 8 = 13.
    head_.head_bytes = head_.method.size() + head_.target.size() + 8;
    return true;
  }

  // Takes one line and leaves the offset at the start of the next, where `read` looks for the
  // blank line.
  bool field() {
    const size_t name_start = at_;
    const char* p = text_.data() + at_;
    const char* const last = end();
    while (p < last && is_token(*p))
      ++p;
    at_ = offset(p);
    // A blank between name and colon, as in "Host : a", ends the name early and is refused here.
    if (at_ == name_start || at_ >= text_.size() || text_[at_] != ':')
      return false;
    const std::string_view name = text_.substr(name_start, at_ - name_start);
    ++at_;
    while (at_ < text_.size() && is_blank(text_[at_]))
      ++at_;
    const size_t value_start = at_;
    // The run stops at a tab, which is below 0x20 but allowed in a value, so the loop steps over
    // it and goes on. Any other stop must be the line end.
    for (;;) {
      at_ = offset(printable_run(text_.data() + at_, end(), true));
      if (at_ == text_.size() || text_[at_] != '\t')
        break;
      ++at_;
    }
    // A line end, then a next line that does not go on with this value.
    if (at_ + 2 >= text_.size() || text_[at_] != '\r' || text_[at_ + 1] != '\n' ||
        is_blank(text_[at_ + 2]))
      return false;
    // Trailing blanks are dropped from the value and from the byte count; blanks inside it stay.
    size_t value_end = at_;
    while (value_end > value_start && is_blank(text_[value_end - 1]))
      --value_end;
    at_ += 2;
    const std::string_view value = text_.substr(value_start, value_end - value_start);
    // "Host: a" adds 4 + 1 + 4 = 9, however many blanks surround the value. The limits are checked
    // after adding, so a head exactly at a limit passes.
    head_.head_bytes += name.size() + value.size() + 4;
    if (++head_.header_count > limits_.max_header_count ||
        head_.head_bytes > limits_.max_head_bytes)
      return false;
    return take(name_of(name), value);
  }

  bool take(Name name, std::string_view value) {
    switch (name) {
      case Name::other:
        return true;
      case Name::host:
        keep_first(head_.host, value);
        return true;
      case Name::origin:
        keep_first(head_.origin, value);
        return true;
      case Name::referer:
        keep_first(head_.referer, value);
        return true;
      case Name::sec_fetch_site:
        keep_first(head_.sec_fetch_site, value);
        return true;
      case Name::content_type:
        if (!head_.content_type)
          head_.content_type = value;
        return true;
      case Name::expect:
        // Assigned rather than only set, so a later Expect with another value clears the flag.
        head_.expect_continue = iequals(value, "100-continue");
        return true;
      case Name::connection:
        // A list such as "close, x" matches neither word and stops the scan. Two Connection lines
        // may set both flags.
        if (iequals(value, "close"))
          head_.connection_close = true;
        else if (iequals(value, "keep-alive"))
          head_.connection_keep_alive = true;
        else
          return false;
        return true;
      case Name::refused:
        return false;
    }
    return false;
  }

  const char* end() const { return text_.data() + text_.size(); }
  size_t offset(const char* p) const { return static_cast<size_t>(p - text_.data()); }

  std::string_view text_;
  const SimpleHeadLimits& limits_;
  // Offset of the first byte not yet taken.
  size_t at_ = 0;
  SimpleHead& head_;
};

}  // namespace

bool read_simple_head(std::string_view bytes, const SimpleHeadLimits& limits, SimpleHead& head) {
  // Counts and first values build up during the scan, so anything left from an earlier head would
  // distort them.
  head = SimpleHead{};
  return HeadScanner(bytes, limits, head).read();
}

bool known_method(std::string_view method) {
  // Methods are case-sensitive: "get" is not known.
  switch (method.size()) {
    case 3:
      return method == "GET" || method == "PUT" || method == "PRI";
    case 4:
      return method == "HEAD" || method == "POST";
    case 5:
      return method == "PATCH" || method == "TRACE";
    case 6:
      return method == "DELETE";
    case 7:
      return method == "OPTIONS" || method == "CONNECT";
    default:
      return false;
  }
}

}  // namespace korvane::bridge::http
