/*
 * Ranks the executables in a folder tree by how likely each is to be the installer. The tree is
 * listed once in a fixed order, matched against each name pattern in turn, and the matches are
 * then sorted by name and size.
 */
#include "launcher/core/update/installer_candidates.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <system_error>

#include "platform/name_pattern.h"
#include "platform/text_path.h"

namespace korvane::launcher {
namespace fs = std::filesystem;

namespace {

constexpr std::array<const char*, 3> CANDIDATE_PATTERNS = {"Korvane-*-Setup-*.exe",
                                                           "Korvane-*Setup*.exe", "*.exe"};

struct Candidate {
  fs::path path;
  bool named_setup;
  std::uintmax_t size;
};

// A folder that can't be opened gives an empty list, and an error during the walk ends it with the
// files found so far.
std::vector<fs::path> files_below(const fs::path& folder) {
  std::vector<fs::path> files;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::end(it);
       it.increment(ec)) {
    std::error_code type_ec;
    if (it->is_regular_file(type_ec))
      files.push_back(it->path());
  }
  // Directory order differs between file systems; a fixed order keeps the result repeatable.
  std::sort(files.begin(), files.end());
  return files;
}

}  // namespace

// A file is added once per matching pattern, so "Korvane-2-Setup-x64.exe" appears three times.
// Callers that count the results must allow for this.
std::vector<fs::path> installer_candidates(const fs::path& folder) {
  const std::vector<fs::path> files = files_below(folder);
  std::vector<Candidate> candidates;
  for (const char* pattern : CANDIDATE_PATTERNS) {
    for (const auto& file : files) {
      const std::string name = platform::path_to_utf8(file.filename());
      if (!platform::name_matches_pattern(pattern, name))
        continue;
      std::error_code ec;
      const std::uintmax_t size = fs::file_size(file, ec);
      // A file whose size can't be read counts as 0 bytes and sorts last in its group.
      candidates.push_back({file, name.find("Setup") != std::string::npos, ec ? 0 : size});
    }
  }
  // Stability matters: pattern order, then path order, decides between files equal in both group
  // and size.
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const Candidate& a, const Candidate& b) {
                     if (a.named_setup != b.named_setup)
                       return a.named_setup;
                     return a.size > b.size;
                   });
  std::vector<fs::path> paths;
  paths.reserve(candidates.size());
  for (auto& candidate : candidates)
    paths.push_back(std::move(candidate.path));
  return paths;
}

}  // namespace korvane::launcher
