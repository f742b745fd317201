#pragma once

#include <span>
#include <string_view>

#include "fuzz_entries.h"

namespace korvane::fuzzing {

// Feeds the pieces in turn, as a connection does (what a call leaves is fed again with the next
// piece, and what follows a complete request begins the next), to a request reader that reads
// plain heads itself and to one that leaves every head to the full parser, and compares every
// request's reading: what differs, if anything. Both readers have small limits (a target of
// 256 bytes, 8 headers, 1024 bytes of head as counted, a body of 4096), within a short input's
// reach. `read_quickly` tells whether the first reader
// read the first request itself.
Finding compare_reader_paths(std::span<const std::string_view> pieces,
                             bool* read_quickly = nullptr);

}  // namespace korvane::fuzzing
