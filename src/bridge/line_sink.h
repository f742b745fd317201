#pragma once

#include <string_view>

namespace korvane::bridge {

// A log sink that also takes whole lines already in the log's format (line end included), for
// a writer that formats its own lines (the access lines) without the logger's per-line work.
class LineSink {
 public:
  virtual ~LineSink() = default;
  // Written with the batch of the next moment, like a line logged without a flush.
  virtual void append_line(std::string_view line) = 0;
};

}  // namespace korvane::bridge
