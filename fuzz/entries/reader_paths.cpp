// The quick reading of plain request heads against the full parser, on the same bytes.
#include "reader_paths.h"

#include <algorithm>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "bridge/http/request_reader.h"

namespace korvane::fuzzing {
namespace {

using bridge::http::HeaderField;
using bridge::http::ReaderLimits;
using bridge::http::RequestReader;

// Caps the requests that one run reads. The cap is the same on both paths, so whatever follows the
// eighth request is read on neither and cannot show up as a difference.
constexpr size_t MAX_READ_REQUESTS = 8;

// All a connection can learn of one request from the reader.
struct Reading {
  // The sum of what feed() reported as used for this request alone, over however many feeds it
  // took.
  size_t taken = 0;
  bool head_done = false;
  bool complete = false;
  int error_status = 0;
  std::string error_message;
  bridge::http::Request request;
  std::string raw_path;
  std::string version;
  bool http_1_0 = false;
  bool keep_alive = false;
  bool expects_continue = false;
  std::optional<std::string> host;
  std::optional<std::string> origin;
  // Host, origin, referer and sec_fetch_site in that order, each value with its count, so equal
  // values with unequal counts still differ.
  std::vector<std::pair<std::string, unsigned>> caller_headers;
  bool caller_http_1_0 = false;
};

// Keeps an absent value apart from an empty one, so a header missing on one path and empty on the
// other counts as a difference.
std::optional<std::string> copy(std::optional<std::string_view> text) {
  if (!text)
    return std::nullopt;
  return std::string(*text);
}

std::pair<std::string, unsigned> copy(const HeaderField& field) {
  return {std::string(field.value), field.count};
}

// Copies everything into owned strings, because the same reader goes on to the next request. It
// must run before start().
Reading reading_of(const RequestReader& reader, size_t taken) {
  Reading r;
  r.taken = taken;
  r.head_done = reader.head_done();
  r.complete = reader.complete();
  r.error_status = reader.error_status();
  r.error_message = std::string(reader.error_message());
  r.raw_path = reader.raw_path();
  // Without a finished, accepted head the remaining fields keep their defaults, which compare
  // equal. The error, the raw path and the byte count are already copied, so refusals are still
  // compared.
  if (!r.head_done || reader.failed())
    return r;
  r.request = reader.request();
  r.version = std::string(reader.version());
  r.http_1_0 = reader.http_1_0();
  r.keep_alive = reader.keep_alive();
  r.expects_continue = reader.expects_continue();
  r.host = copy(reader.host());
  r.origin = copy(reader.origin());
  const bridge::http::CallerHeaders headers = reader.caller_headers();
  r.caller_headers = {copy(headers.host), copy(headers.origin), copy(headers.referer),
                      copy(headers.sec_fetch_site)};
  r.caller_http_1_0 = headers.http_1_0;
  return r;
}

struct Readings {
  std::vector<Reading> requests;
  bool first_read_quickly = false;
};

Readings read_all(std::span<const std::string_view> pieces, bool full_parser_only) {
  ReaderLimits limits;
  // Small enough that the limits are within an input's reach.
  limits.max_body_bytes = 4096;
  limits.max_header_count = 8;
  limits.max_head_bytes = 1024;
  limits.max_target_bytes = 256;
  // The one setting that differs between the two runs, so a difference in the readings comes from
  // the path taken.
  limits.full_parser_only = full_parser_only;
  RequestReader reader(limits);
  Readings out;
  std::string pending;
  // The bytes of every feed are overwritten once it returns, as a connection's inbox is by its
  // next read, with a byte of each path's own: a view the reader kept into them reads
  // differently on the two paths. They stay allocated, so that reading them is no crash.
  std::vector<std::string> spent;
  const char scribble = full_parser_only ? 'F' : 'Q';
  size_t taken = 0;
  auto next = pieces.begin();
  while (out.requests.size() < MAX_READ_REQUESTS) {
    if (!pending.empty()) {
      const size_t n = reader.feed(pending);
      // The unused tail has to be copied out before the fill below overwrites the buffer. If a
      // feed uses 30 of 50 bytes, the other 20 stay at the front of pending and the next piece is
      // appended after them.
      std::string rest = pending.substr(n);
      std::fill(pending.begin(), pending.end(), scribble);
      spent.push_back(std::move(pending));
      pending = std::move(rest);
      taken += n;
    }
    if (reader.complete() || reader.failed()) {
      // Only the first request sets the flag, and it is asked before start() begins another. A
      // first request that never completes or fails leaves it false.
      if (out.requests.empty())
        out.first_read_quickly = reader.quick_read();
      // Taken after the fed bytes were overwritten, which is what lets a stale view show up in the
      // copy.
      out.requests.push_back(reading_of(reader, taken));
      if (reader.failed() || pending.empty())
        break;
      reader.start();
      taken = 0;
      continue;
    }
    // Input that ends inside a request still yields a reading, so the two paths are compared on
    // unfinished heads and bodies too. With no pieces at all, this gives one reading of a reader
    // that was fed nothing.
    if (next == pieces.end()) {
      out.requests.push_back(reading_of(reader, taken));
      break;
    }
    pending.append(*next++);
  }
  return out;
}

template <typename T>
void compare(std::ostringstream& out, const char* what, const T& quick, const T& full) {
  if (!(quick == full))
    out << " " << what;
}

// Returns the names of the differing fields, each after a space, or an empty string when the
// readings agree. A field added to Reading goes unchecked until it has a line here.
std::string differences(const Reading& a, const Reading& b) {
  std::ostringstream out;
  compare(out, "taken", a.taken, b.taken);
  compare(out, "head_done", a.head_done, b.head_done);
  compare(out, "complete", a.complete, b.complete);
  compare(out, "error_status", a.error_status, b.error_status);
  compare(out, "error_message", a.error_message, b.error_message);
  compare(out, "method", a.request.method, b.request.method);
  compare(out, "path", a.request.path, b.request.path);
  compare(out, "query", a.request.query, b.request.query);
  compare(out, "content_type", a.request.content_type, b.request.content_type);
  compare(out, "body", a.request.body, b.request.body);
  compare(out, "raw_path", a.raw_path, b.raw_path);
  compare(out, "version", a.version, b.version);
  compare(out, "http_1_0", a.http_1_0, b.http_1_0);
  compare(out, "keep_alive", a.keep_alive, b.keep_alive);
  compare(out, "expects_continue", a.expects_continue, b.expects_continue);
  compare(out, "host", a.host, b.host);
  compare(out, "origin", a.origin, b.origin);
  compare(out, "caller_headers", a.caller_headers, b.caller_headers);
  compare(out, "caller_http_1_0", a.caller_http_1_0, b.caller_http_1_0);
  return out.str();
}

}  // namespace

Finding compare_reader_paths(std::span<const std::string_view> pieces, bool* read_quickly) {
  const Readings quick = read_all(pieces, false);
  const Readings full = read_all(pieces, true);
  // Set before any comparison, so the caller gets it even when a finding is returned.
  if (read_quickly)
    *read_quickly = quick.first_read_quickly;
  // Equal counts are also what keeps the index into full.requests in range below.
  if (quick.requests.size() != full.requests.size())
    return "the quick reading found " + std::to_string(quick.requests.size()) +
           " requests, the full parser " + std::to_string(full.requests.size());
  for (size_t i = 0; i < quick.requests.size(); ++i) {
    // Stops at the first request that differs, counted from 1, as in "request 2 read differently:
    // host origin".
    const std::string diff = differences(quick.requests[i], full.requests[i]);
    if (!diff.empty())
      return "request " + std::to_string(i + 1) + " read differently:" + diff;
  }
  return std::nullopt;
}

}  // namespace korvane::fuzzing
