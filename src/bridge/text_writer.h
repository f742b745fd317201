#pragma once

#include <charconv>
#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>

namespace korvane::bridge {

// Writes text whose length the caller has bounded beforehand into room it provides, through a
// pointer: one check of room for the whole text, none for each part. Made for the texts written
// for every request (the reply's head, the access line).
class TextWriter {
 public:
  // The most digits a number takes.
  static constexpr size_t MAX_DIGITS = 20;

  explicit TextWriter(char* room) : begin_(room), end_(room) {}

  void text(std::string_view part) {
    std::memcpy(end_, part.data(), part.size());
    end_ += part.size();
  }
  void byte(char c) { *end_++ = c; }
  void number(size_t value) { end_ = std::to_chars(end_, end_ + MAX_DIGITS, value).ptr; }
  std::string_view written() const { return {begin_, static_cast<size_t>(end_ - begin_)}; }

 private:
  char* begin_;
  char* end_;
};

// Room of at least `size` bytes in `room`, which keeps its size for the next text.
inline char* room_for(std::string& room, size_t size) {
  if (room.size() < size)
    room.resize(size);
  return room.data();
}

}  // namespace korvane::bridge
