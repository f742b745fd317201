/*
 * Gives tests folders of their own, environment changes that undo themselves, and whole-file reads
 * and writes in binary. A ScopedEnv takes one of two routes, chosen by the variable's name: an
 * override of the library's snapshot, held until destruction, or a change to the process's own
 * variable, whose old value the destructor puts back.
 */
#include "support/temp_dir.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "platform/crypto.h"
#include "platform/folders.h"
#include "platform/process_environment.h"
#include "platform/text_path.h"

namespace korvane::testing {
namespace fs = std::filesystem;

TempDir::TempDir() {
  static constexpr char HEX[] = "0123456789abcdef";
  for (int attempt = 0; attempt < 100; ++attempt) {
    unsigned char bytes[6] = {};
    if (!platform::random_bytes(bytes))
      break;
    std::string name = "korvane-test-";
    for (unsigned char b : bytes) {
      // High half first: the byte 0x3f adds "3f", so six bytes give twelve digits.
      name += HEX[b >> 4];
      name += HEX[b & 15];
    }
    const fs::path candidate = platform::temp_folder() / name;
    std::error_code ec;
    // False without an exception when the name is already taken, so a clash just draws another
    // name.
    if (fs::create_directory(candidate, ec)) {
      fs::permissions(candidate, fs::perms::owner_all, fs::perm_options::replace, ec);
      path_ = candidate;
      return;
    }
  }
  throw std::runtime_error("no temporary folder could be made");
}

TempDir::~TempDir() {
  std::error_code ec;
  // Restore write permission on folders that a test made read-only, so removal succeeds.
  for (auto it = fs::recursive_directory_iterator(path_, ec); !ec && it != fs::end(it);
       it.increment(ec)) {
    // The iterator opens a folder when it is incremented, so the permissions must be widened
    // before that step.
    fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
  }
  fs::remove_all(path_, ec);
}

ScopedEnv::ScopedEnv(std::string name, const char* value) : name_(std::move(name)) {
  const auto& managed = platform::SNAPSHOT_VARIABLES;
  if (std::find(managed.begin(), managed.end(), name_) != managed.end()) {
    // Starts from the current snapshot, so the other variables keep their values, including those
    // set by an outer ScopedEnv.
    platform::Environment env = platform::current_environment();
    env.set(name_, value ? std::optional<std::string>(value) : std::nullopt);
    snapshot_ = std::make_unique<platform::EnvironmentOverride>(std::move(env));
    return;
  }
  if (auto old = platform::process_variable(name_)) {
    // Tells a variable that was set but empty from one that was unset; the destructor restores the
    // two differently.
    had_old_ = true;
    old_ = *old;
  }
  platform::set_process_variable(name_, value ? std::optional<std::string>(value) : std::nullopt);
}

std::string path_text(const fs::path& path) {
  return platform::path_to_utf8(path);
}

ScopedEnv::~ScopedEnv() {
  if (snapshot_)
    return;
  platform::set_process_variable(name_, had_old_ ? std::optional<std::string>(old_) : std::nullopt);
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void write_file(const fs::path& path, const std::string& content) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
}

}  // namespace korvane::testing
