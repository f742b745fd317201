#include "platform/files.h"

#include <system_error>

// The parts of the file functions that both systems share.
namespace korvane::platform {
namespace fs = std::filesystem;

bool is_file(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

bool is_dir(const fs::path& path) {
  std::error_code ec;
  return fs::is_directory(path, ec);
}

std::optional<std::string> read_regular_file(const fs::path& path, std::size_t max_bytes) {
  auto head = read_file_head(path, max_bytes);
  if (!head || !head->whole)
    return std::nullopt;
  return std::move(head->bytes);
}

}  // namespace korvane::platform
