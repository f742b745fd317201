#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace korvane::testing {

struct ZipMember {
  std::string name;  // stored exactly as given, hostile paths included
  std::string content;
};

// A ZIP archive of the members, stored uncompressed so that a test can find a member's bytes and
// damage them, or deflated (a small archive that unpacks to much). Throws when libzip refuses.
std::string zip_archive(const std::vector<ZipMember>& members, bool deflate = false);

// A body of `size` bytes that starts with "MZ", like a Windows executable.
std::string fake_exe(size_t size, char fill = 'x');

}  // namespace korvane::testing
