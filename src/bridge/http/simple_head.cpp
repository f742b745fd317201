/*
 * Scans a request head in one forward pass and gives up at the first thing it does not take, which
 * leaves the bytes to the other parser. The scanner keeps one position: the request line moves it
 * to the first field, each field moves it to the start of the next line, and the blank line ends
 * the pass. Results go straight into the caller's SimpleHead as they are read, so after a false it
 * may be partly filled and must not be used.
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
  // Starts all false, so controls, the blank, 0x7f and bytes from 0x80 up are never token
  // characters.
  std::array<bool, 256> table{};
  for (int c = 0x21; c < 0x7f; ++c)
    table[c] = true;
  for (char c : std::string_view("\"(),/:;<=>?@[\\]{}"))
    table[static_cast<unsigned char>(c)] = false;
  return table;
}

constexpr std::array<bool, 256> TOKEN = token_table();

// Eight bytes at once: whether any is below `low` (at most 0x80) or above 0x7e.
bool any_outside(const char* p, unsigned char low) {
  // A byte under `low` borrows into its top bit: a tab with low 0x20 gives 0x09 - 0x20 = 0xe9.
  // 0x7f plus one gives 0x80, and higher bytes have the top bit already. A borrow or carry can
  // mark a neighbour wrongly, but only beside a byte that is itself outside, so the answer for the
  // whole word holds, in either byte order.
  constexpr std::uint64_t ONES = 0x0101010101010101ull;
  constexpr std::uint64_t HIGH = 0x8080808080808080ull;
  std::uint64_t word;
  std::memcpy(&word, p, sizeof word);
  const std::uint64_t below = (word - ONES * low) & ~word;
  const std::uint64_t above = (word + ONES) | word;
  return ((below | above) & HIGH) != 0;
}

// The end of the run of bytes from 0x21 (or 0x20 when `blank_too`) to 0x7e that starts at `p`.
const char* printable_run(const char* p, const char* end, bool blank_too) {
  const unsigned char low = blank_too ? 0x20 : 0x21;
  // Stops at the first word with an outside byte, or with fewer than eight bytes left so as not to
  // read past `end`; the loop below then finds the exact byte.
  while (end - p >= 8 && !any_outside(p, low))
    p += 8;
  while (p < end && static_cast<unsigned char>(*p) >= low && static_cast<unsigned char>(*p) < 0x7f)
    ++p;
  return p;
}

bool is_token(char c) {
  // The cast keeps a byte such as 0xe9 from becoming a negative index where char is signed.
  return TOKEN[static_cast<unsigned char>(c)];
}

bool is_blank(char c) {
  return c == ' ' || c == '\t';
}

// Reads the head at the start of its bytes, one part after another; any step that finds
// something it does not take stops the reading.
class HeadScanner {
 public:
  // Bytes past the largest head the limits allow are cut off here, so a longer head never reaches
  // its blank line and is not taken.
  HeadScanner(std::string_view bytes, const HeadLimits& limits, SimpleHead& simple)
      : text_(bytes.substr(0, whole_head_bytes(limits))),
        limits_(limits),
        simple_(simple),
        head_(simple.head) {}

  bool read() {
    if (!request_line())
      return false;
    for (;;) {
      if (at_ + 2 > text_.size())
        return false;
      if (text_[at_] == '\r') {
        if (text_[at_ + 1] != '\n')
          return false;
        // For "GET / HTTP/1.1", "Host: a" and the blank line, that is 16 + 9 + 2 = 27 bytes.
        simple_.length = at_ + 2;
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
    const std::string_view method = text_.substr(0, method_end);
    if (!known_method(method))
      return false;
    at_ = method_end + 1;
    const size_t target_start = at_;
    // Blanks end this run, so a second blank after the method leaves the target empty and is
    // refused.
    at_ = offset(printable_run(text_.data() + at_, end(), false));
    const std::string_view target = text_.substr(target_start, at_ - target_start);
    if (target.empty() || target.size() > limits_.max_target_bytes)
      return false;
    const std::string_view rest = text_.substr(at_);
    constexpr std::string_view HTTP_11 = " HTTP/1.1\r\n";
    constexpr std::string_view HTTP_10 = " HTTP/1.0\r\n";
    int version;
    if (rest.substr(0, HTTP_11.size()) == HTTP_11)
      version = 11;
    else if (rest.substr(0, HTTP_10.size()) == HTTP_10)
      version = 10;
    else
      return false;
    // Both version texts are 11 bytes long, so one size serves either.
    at_ += HTTP_11.size();
    head_.set_request_line(method, target, version);
    return true;
  }

  bool field() {
    const size_t name_start = at_;
    const char* p = text_.data() + at_;
    const char* const last = end();
    while (p < last && is_token(*p))
      ++p;
    at_ = offset(p);
    if (at_ == name_start || at_ >= text_.size() || text_[at_] != ':')
      return false;
    const std::string_view name = text_.substr(name_start, at_ - name_start);
    ++at_;
    while (at_ < text_.size() && is_blank(text_[at_]))
      ++at_;
    const size_t value_start = at_;
    for (;;) {
      // A tab lies below the run's range but is allowed in a value, so the loop steps over it and
      // goes on.
      at_ = offset(printable_run(text_.data() + at_, end(), true));
      if (at_ == text_.size() || text_[at_] != '\t')
        break;
      ++at_;
    }
    // A line end, then a next line that does not go on with this value.
    if (at_ + 2 >= text_.size() || text_[at_] != '\r' || text_[at_ + 1] != '\n' ||
        is_blank(text_[at_ + 2]))
      return false;
    size_t value_end = at_;
    // An all-blank value ends up empty, since the leading blanks were already skipped.
    while (value_end > value_start && is_blank(text_[value_end - 1]))
      --value_end;
    at_ += 2;
    const std::string_view value = text_.substr(value_start, value_end - value_start);
    // Counted before the lookup, so that unknown headers weigh on the limits too.
    if (!head_.count_field(name, value, limits_))
      return false;
    const KnownHeaderRow* row = known_header(name);
    if (row == nullptr)
      return true;
    if (row->needs_full_parser)
      return false;
    if (row->header == KnownHeader::connection && !connection(value))
      return false;
    head_.keep(*row, value);
    return true;
  }

  // Only the plain values; any other is the full parser's to read.
  bool connection(std::string_view value) {
    // Flags are only ever set: two Connection fields, one of each value, leave both true.
    if (equals_lower(value, "close"))
      simple_.connection_close = true;
    else if (equals_lower(value, "keep-alive"))
      simple_.connection_keep_alive = true;
    else
      return false;
    return true;
  }

  const char* end() const { return text_.data() + text_.size(); }
  size_t offset(const char* p) const { return static_cast<size_t>(p - text_.data()); }

  std::string_view text_;
  const HeadLimits& limits_;
  size_t at_ = 0;
  SimpleHead& simple_;
  RequestHead& head_;
};

}  // namespace

bool read_simple_head(std::string_view bytes, const HeadLimits& limits, SimpleHead& simple) {
  return HeadScanner(bytes, limits, simple).read();
}

}  // namespace korvane::bridge::http
