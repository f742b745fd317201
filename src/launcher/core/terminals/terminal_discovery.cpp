#include "launcher/core/terminals/terminal_discovery.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <system_error>
#include <utility>

#include "common/strings.h"
#include "launcher/core/terminals/text_decoding.h"
#include "platform/crypto.h"
#include "platform/files.h"
#include "platform/folders.h"
#include "platform/text_path.h"
#include "platform/windows_paths.h"

namespace korvane::launcher {
using platform::is_dir;
using platform::is_file;
namespace fs = std::filesystem;

namespace {

constexpr std::string_view ORIGIN_FILENAME = "origin.txt";
constexpr std::string_view PROGRAM_FILES_LINE =
    "• 常见 Program Files（便携安装 / origin.txt 映射）";

// A record while discovery runs: the entry and the suffix its id takes when it is shared.
struct Found {
  TerminalEntry entry;
  std::string id_suffix;
};

// A MetaQuotes root and the Wine prefixes through which the drive paths in its origin.txt
// files are mapped: the prefix the root lies in, else every known prefix.
struct MetaQuotesRoot {
  fs::path path;
  std::vector<fs::path> prefixes;
};

// Whether the path is a directory; nothing when the test itself fails. A missing path is no
// failure, just not a directory.
std::optional<bool> test_dir(const fs::path& path) {
  std::error_code ec;
  const auto status = fs::status(path, ec);
  // The type is tested before ec, because a missing path may set ec as well and must still count
  // as a plain "no".
  if (status.type() == fs::file_type::not_found)
    return false;
  if (ec)
    return std::nullopt;
  return fs::is_directory(status);
}

// The last component of a path text, with "\" and "/" both taken as separators and trailing
// separators ignored.
std::string last_component(std::string_view text) {
  // "C:\Apps\MT4\" gives "MT4", "C:\" gives "C:", and a text made only of separators gives an
  // empty one.
  const auto end = text.find_last_not_of("\\/");
  if (end == std::string_view::npos)
    return {};
  text = text.substr(0, end + 1);
  const auto separator = text.find_last_of("\\/");
  return std::string(separator == std::string_view::npos ? text : text.substr(separator + 1));
}

// Unlike filename(), this still gives a name when the path ends in a separator.
std::string own_name(const fs::path& folder) {
  return last_component(platform::path_to_utf8(folder));
}

// Compares whole path elements, not characters, so "/a/bc" does not lie in "/a/b". The test is
// purely lexical: "." and ".." are folded, links are not followed.
bool lies_in(const fs::path& path, const fs::path& folder) {
  const fs::path p = path.lexically_normal();
  const fs::path f = folder.lexically_normal();
  // A trailing separator leaves an empty last element in the folder's path.
  const auto fi = std::mismatch(f.begin(), f.end(), p.begin(), p.end()).first;
  return fi == f.end() || (std::next(fi) == f.end() && fi->empty());
}

std::vector<fs::path> prefixes_for(const fs::path& root, const std::vector<fs::path>& prefixes) {
  for (const auto& prefix : prefixes) {
    if (lies_in(root, prefix))
      return {prefix};
  }
  return prefixes;
}

// The order of the bases matters: application data comes before program data, and
// discover_terminals lets the first root that names an install keep it.
std::vector<MetaQuotesRoot> metaquotes_terminal_roots() {
  const auto prefixes = platform::wine_prefixes();
  std::vector<fs::path> bases = platform::app_data_roots();
  for (auto& base : platform::program_data_roots())
    bases.push_back(std::move(base));
  std::vector<MetaQuotesRoot> roots;
  for (const auto& base : bases) {
    fs::path root = base / "MetaQuotes" / "Terminal";
    if (is_dir(root))
      roots.push_back({root, prefixes_for(root, prefixes)});
  }
  return roots;
}

std::vector<fs::path> program_files_roots() {
  std::vector<fs::path> roots;
  for (const auto& prefix : platform::wine_prefixes()) {
    for (auto& root : platform::program_files_roots(prefix))
      roots.push_back(std::move(root));
  }
  return roots;
}

// A drive path read from origin.txt, placed in the prefix where it exists (the first one when
// it exists in none). A host path stays; any other text stays as written.
fs::path map_install_text(const std::string& text, const std::vector<fs::path>& prefixes) {
  if (platform::drive_letter(text)) {
    std::optional<fs::path> first;
    for (const auto& prefix : prefixes) {
      auto mapped = platform::map_drive_path(prefix, text);
      std::error_code ec;
      // A failed test counts as "not there", so the search goes on with the next prefix.
      if (mapped && fs::exists(*mapped, ec))
        return *mapped;
      // Remembers the first mapping that worked at all, as a prefix may give none. It is the
      // answer when the path exists in no prefix.
      if (!first)
        first = mapped;
    }
    return first ? *first : platform::path_from_utf8(text);
  }
  return platform::path_from_utf8(text);
}

// The install folder that an origin.txt names: its resolved path (for the origin map) and the
// name to show for it.
struct OriginInstall {
  fs::path path;
  std::string name;
};

// Gives nothing when the file cannot be read or has no usable line; the caller then names the
// terminal after its data folder.
std::optional<OriginInstall> read_origin_path(const fs::path& data_folder,
                                              const std::vector<fs::path>& prefixes) {
  const auto head =
      platform::read_file_head(data_folder / ORIGIN_FILENAME, detail::ORIGIN_MAX_BYTES);
  if (!head)
    return std::nullopt;
  auto line = detail::origin_first_line(head->bytes, head->whole);
  if (!line)
    return std::nullopt;
  OriginInstall install{map_install_text(*line, prefixes), {}};
  // A Windows text that could not be placed in any prefix names no folder here and stays as
  // written.
  if (install.path.is_absolute()) {
    // Resolved in the same way as path_key does it, because the path becomes a key that
    // scan_program_files looks up. If it cannot be resolved, both sides use the path as it stands.
    install.path = detail::safe_resolve(install.path).value_or(install.path);
  }
  // A drive root has no name of its own, although its folder in the prefix has one (drive_c).
  if (!platform::drive_letter(*line) || !last_component(line->substr(2)).empty()) {
    install.name = common::trim(last_component(platform::path_to_utf8(install.path)));
  }
  return install;
}

// The id is built from the folder's own name, the label from the display name if there is one. The
// suffix is worked out here for every record, but dedupe_terminals adds it only where ids collide.
Found terminal_entry(const fs::path& folder, std::string_view platform, const fs::path& mql,
                     const fs::path& experts, const std::string& display_name) {
  const std::string name = own_name(folder);
  TerminalEntry entry;
  entry.id = std::string(platform) + ":" + name;
  entry.platform = std::string(platform);
  entry.path = folder;
  entry.experts = experts;
  entry.include = platform::child_ignoring_case(mql, "Include");
  entry.files = platform::child_ignoring_case(mql, "Files");
  entry.label = (platform == PLATFORM_MT4 ? "MT4 · " : "MT5 · ") +
                (display_name.empty() ? name : display_name);
  return {std::move(entry), detail::path_id_suffix(folder)};
}

// The records of one folder: MT4 when it holds MQL4\Experts, then MT5 for MQL5\Experts. Names
// are matched ignoring letter case, as the terminals under Wine see them.
std::vector<Found> terminals_under_root(const fs::path& folder, const std::string& display_name) {
  struct Probe {
    std::string_view platform;
    fs::path mql;
    fs::path experts;
    bool present = false;
  };
  std::array<Probe, 2> probes;
  probes[0].platform = PLATFORM_MT4;
  probes[1].platform = PLATFORM_MT5;
  // Both platforms are probed before any record is built, so a test that fails, as opposed to
  // finding no folder, drops the folder as a whole.
  for (auto& probe : probes) {
    probe.mql =
        platform::child_ignoring_case(folder, probe.platform == PLATFORM_MT4 ? "MQL4" : "MQL5");
    probe.experts = platform::child_ignoring_case(probe.mql, "Experts");
    const auto present = test_dir(probe.experts);
    if (!present)
      return {};
    probe.present = *present;
  }
  std::vector<Found> found;
  for (const auto& probe : probes) {
    if (probe.present) {
      found.push_back(
          terminal_entry(folder, probe.platform, probe.mql, probe.experts, display_name));
    }
  }
  return found;
}

// Wine and Windows find a program whatever the letter case of its name, so "Terminal64.exe" is
// the terminal program as much as "terminal64.exe".
bool has_terminal_exe(const fs::path& folder) {
  std::error_code ec;
  // An error while listing ends the loop, and the folder then counts as having no terminal
  // program.
  for (auto it = fs::directory_iterator(folder, ec); !ec && it != fs::directory_iterator();
       it.increment(ec)) {
    const std::string name = common::to_lower_ascii(platform::path_to_utf8(it->path().filename()));
    if ((name == "terminal.exe" || name == "terminal64.exe") && is_file(it->path()))
      return true;
  }
  return false;
}

void append(std::vector<Found>& out, std::vector<Found> more) {
  std::move(more.begin(), more.end(), std::back_inserter(out));
}

void scan_metaquotes_base(const MetaQuotesRoot& root, detail::OriginMap& origins,
                          std::vector<Found>& out) {
  // Names are collected and sorted first, so the order of the results does not depend on the order
  // in which the file system lists them.
  std::vector<std::pair<std::string, fs::path>> entries;
  std::error_code ec;
  for (auto it = fs::directory_iterator(root.path, ec); it != fs::directory_iterator();
       it.increment(ec)) {
    if (ec)
      break;
    entries.emplace_back(common::to_lower_ascii(platform::path_to_utf8(it->path().filename())),
                         it->path());
  }
  // A listing that fails, at once or half-way, drops the whole root instead of reporting a part of
  // it.
  if (ec)
    return;
  std::stable_sort(entries.begin(), entries.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  for (const auto& [lowered, data_folder] : entries) {
    if (!is_dir(data_folder))
      continue;
    const auto install = read_origin_path(data_folder, root.prefixes);
    // The key must have the form that path_key gives, resolved and in lower case, or the lookup in
    // scan_program_files misses. When two data folders of one root name the same install, the
    // later one in sorted order wins.
    if (install)
      origins[common::to_lower_ascii(platform::path_to_utf8(install->path))] = data_folder;
    // The install folder's name, else the data folder's own.
    const std::string name =
        install && !install->name.empty() ? install->name : own_name(data_folder);
    append(out, terminals_under_root(data_folder, name));
  }
}

// Looks for the terminal program first and only then for data. A folder with its own MQL folders
// is a portable install; otherwise the origin map leads to the data folder, which is shown under
// the install folder's name.
void scan_program_files(const std::vector<fs::path>& roots, const detail::OriginMap& origins,
                        std::vector<Found>& out) {
  // Shared by all roots, so a folder that can be reached through two roots or through a link is
  // handled once.
  std::set<std::string> seen;
  for (const auto& root : roots) {
    detail::iter_dirs_depth(root, detail::PF_MAX_DEPTH, [&](const fs::path& folder, int) {
      if (!has_terminal_exe(folder))
        return;
      const std::string key = detail::path_key(folder);
      if (!seen.insert(key).second)
        return;
      const std::string display_name = own_name(folder);
      auto portable = terminals_under_root(folder, display_name);
      if (!portable.empty()) {
        append(out, std::move(portable));
        return;
      }
      if (auto it = origins.find(key); it != origins.end()) {
        append(out, terminals_under_root(it->second, display_name));
      }
    });
  }
}

// Works in two passes. The first keeps one record for each platform and resolved folder; the
// earliest wins, so a record from the MetaQuotes scan is preferred to one from Program Files. The
// second adds the suffix to the ids that are still shared.
std::vector<TerminalEntry> dedupe_terminals(std::vector<Found> found) {
  std::set<std::pair<std::string, std::string>> keys;
  std::vector<Found> kept;
  for (auto& record : found) {
    if (record.entry.path.empty())
      continue;
    if (keys.emplace(record.entry.platform, detail::path_key(record.entry.path)).second) {
      kept.push_back(std::move(record));
    }
  }
  // Counted in full before any id changes, so that all holders of a shared id get their suffix,
  // not just the second one. An id therefore does not depend on the order of the records.
  std::map<std::string, int> id_count;
  for (const auto& record : kept)
    ++id_count[record.entry.id];
  std::vector<TerminalEntry> result;
  result.reserve(kept.size());
  for (auto& record : kept) {
    // The suffix is empty when no digest could be made; the id then stays as it is.
    if (id_count[record.entry.id] > 1 && !record.id_suffix.empty()) {
      record.entry.id += "-" + record.id_suffix;
    }
    result.push_back(std::move(record.entry));
  }
  return result;
}

// Expands only "~" and "~/...". A text such as "~name" is returned unchanged, as is any path when
// the home folder is unknown.
fs::path expand_tilde(const fs::path& path) {
  const std::string text = platform::path_to_utf8(path);
  if (text.empty() || text[0] != '~' || (text.size() > 1 && text[1] != '/'))
    return path;
  auto home = platform::home_dir();
  if (!home)
    return path;
  // Up to two characters means "~" or "~/", which is the home folder itself.
  return text.size() <= 2 ? *home : *home / platform::path_from_utf8(text.substr(2));
}

// The folder's name is lowered before the comparison, so the names passed in must be in lower
// case.
bool named(const fs::path& folder, std::initializer_list<std::string_view> names) {
  const std::string lowered = common::to_lower_ascii(own_name(folder));
  return std::find(names.begin(), names.end(), lowered) != names.end();
}

}  // namespace

std::vector<TerminalEntry> discover_terminals() {
  std::vector<Found> found;
  detail::OriginMap origins;
  for (const auto& root : metaquotes_terminal_roots()) {
    // The scan overwrites entries in the map it is given. A map of its own for each root keeps a
    // later root from replacing what an earlier one found.
    detail::OriginMap root_origins;
    scan_metaquotes_base(root, root_origins, found);
    // The first root to name an install keeps it.
    origins.merge(root_origins);
  }
  // Must follow the loop above, since it reads the finished origin map.
  scan_program_files(program_files_roots(), origins, found);
  return dedupe_terminals(std::move(found));
}

// Accepts the data folder itself, its MQL4 or MQL5 folder, or the Experts folder inside one:
// "X/MQL4/Experts" and "X/MQL4" both lead to X. The result covers both platforms found under X,
// whichever folder was given.
std::vector<TerminalEntry> resolve_terminals_from_path(const fs::path& folder) {
  std::error_code ec;
  // canonical() fails on a path that does not exist, so a mistyped folder gives an empty list.
  const fs::path resolved = fs::canonical(expand_tilde(folder), ec);
  if (ec || !is_dir(resolved))
    return {};
  fs::path base = resolved;
  // The parent is tested as well, so a folder that is merely called Experts is taken as given.
  if (named(resolved, {"experts"}) && named(resolved.parent_path(), {"mql4", "mql5"})) {
    base = resolved.parent_path().parent_path();
  } else if (named(resolved, {"mql4", "mql5"})) {
    base = resolved.parent_path();
  }
  // With no display name, the label uses the folder's own name.
  return dedupe_terminals(terminals_under_root(base, {}));
}

// Lists the places, not the terminals found. It asks the same two functions as discover_terminals,
// so the text follows any change to what is searched.
std::string discover_scan_summary() {
  std::string text = "已自动扫描：";
  const auto roots = metaquotes_terminal_roots();
  for (const auto& root : roots)
    text += "\n• " + platform::path_to_utf8(root.path);
  if (roots.empty())
    text += "\n• " + platform::metaquotes_terminal_hint() + "（当前不可用）";
  const auto program_files = program_files_roots();
  if (!program_files.empty()) {
    text += "\n" + std::string(PROGRAM_FILES_LINE);
    for (const auto& root : program_files)
      text += "\n  - " + platform::path_to_utf8(root);
  }
  return text;
}

// The first root is taken without a test that the folder exists. With no root at all the result is
// a relative path.
fs::path terminal_base_path() {
  const auto roots = platform::app_data_roots();
  const fs::path tail = fs::path("MetaQuotes") / "Terminal";
  return roots.empty() ? tail : roots.front() / tail;
}

fs::path terminal_chooser_start() {
  const fs::path base = terminal_base_path();
  std::error_code error;
  return fs::is_directory(base, error) ? base : fs::path();
}

namespace detail {

std::optional<fs::path> safe_resolve(const fs::path& path) {
  std::error_code ec;
  // Unlike canonical(), this accepts a path whose last parts do not exist.
  fs::path resolved = fs::weakly_canonical(path, ec);
  if (ec)
    return std::nullopt;
  // A trailing separator leaves an empty file name. Dropping it gives "/a/b/" and "/a/b" the same
  // key; the root "/" has no relative part and stays.
  if (resolved.has_relative_path() && resolved.filename().empty())
    resolved = resolved.parent_path();
  return resolved;
}

// The one form in which folders are compared, used for the origin map, the seen set and the
// removal of duplicates. A path that cannot be resolved is used as given.
std::string path_key(const fs::path& path) {
  return common::to_lower_ascii(platform::path_to_utf8(safe_resolve(path).value_or(path)));
}

// The same folder gives the same suffix on every run, because it depends only on the key. The
// digest serves as a short fingerprint here, not as protection.
std::string path_id_suffix(const fs::path& path) {
  const std::string key = path_key(path);
  const auto digest = platform::md5(key);
  if (!digest)
    return {};
  static constexpr char HEX[] = "0123456789abcdef";
  std::string hex;
  for (unsigned char byte : *digest) {
    // Each byte gives two digits, so the first three bytes fill the six: a byte 0xA7 adds "a7".
    if (hex.size() >= 6)
      break;
    hex += HEX[byte >> 4];
    hex += HEX[byte & 0x0f];
  }
  return hex.substr(0, 6);
}

std::optional<std::string> origin_first_line(std::string_view bytes, bool whole) {
  std::vector<std::string> lines = split_lines(decode_text_file(bytes));
  // When only the beginning of the file was read, the last line may be cut off in the middle. It
  // is dropped, as half a path could name a different folder.
  if (!whole && !lines.empty())
    lines.pop_back();
  for (std::string& line : lines) {
    // Null characters go before the trim, which could otherwise stop at one and leave white space
    // behind it.
    std::erase(line, '\0');
    line = common::trim(line);
    const auto first = line.find_first_not_of('"');
    // An empty line, or one made only of quotes, is passed over and the next one is tried.
    if (first == std::string::npos)
      continue;
    // Takes what lies between the outer quotes: "C:\MT4" in quotes becomes the bare path.
    line = line.substr(first, line.find_last_not_of('"') - first + 1);
    if (!line.empty())
      return line;
  }
  return std::nullopt;
}

// Limits the walk to folders worth listing. Skipped names are refused at every depth. The direct
// children of a root (depth 1) otherwise pass, and deeper folders must contain one of the
// keywords.
bool pf_should_enter(std::string_view name, int depth) {
  const std::string lowered = common::to_lower_ascii(common::trim(name));
  if (lowered.empty())
    return false;
  if (std::find(PF_SKIP_NAMES.begin(), PF_SKIP_NAMES.end(), lowered) != PF_SKIP_NAMES.end()) {
    return false;
  }
  // The blank is part of the prefix, so this rule refuses "Windows NT" but not "WindowsApps".
  if (lowered.starts_with("windows ") || lowered.starts_with("microsoft "))
    return false;
  if (depth <= 1)
    return true;
  return std::any_of(PF_INTEREST_KEYWORDS.begin(), PF_INTEREST_KEYWORDS.end(),
                     [&](std::string_view keyword) {
                       const std::string trimmed = common::trim(keyword);
                       // An empty keyword would be found in every name and let every folder
                       // through, so it is ignored.
                       return !trimmed.empty() && lowered.find(trimmed) != std::string::npos;
                     });
}

// Walks with its own stack instead of recursion. The root is listed but not itself reported; a
// child is reported as soon as its parent's listing reaches it, before anything below it.
void iter_dirs_depth(const fs::path& root, int max_depth,
                     const std::function<void(const fs::path&, int)>& report,
                     const ListObserver& on_list) {
  std::vector<std::pair<fs::path, int>> stack{{root, 0}};
  while (!stack.empty()) {
    auto [folder, depth] = std::move(stack.back());
    stack.pop_back();
    // Children are pushed only below the limit, so this matters for the root alone, when max_depth
    // is negative.
    if (depth > max_depth)
      continue;
    if (on_list)
      on_list(folder, depth);
    std::error_code ec;
    // An error ends the listing of this folder only. Children already reported stay reported, and
    // the walk goes on with the rest of the stack.
    for (auto it = fs::directory_iterator(folder, ec); !ec && it != fs::directory_iterator();
         it.increment(ec)) {
      std::error_code test_ec;
      // Links to folders count as folders. A link that leads back up cannot make the walk endless,
      // because the depth limit stops it.
      if (!it->is_directory(test_ec) || test_ec)
        continue;
      const int child_depth = depth + 1;
      if (!pf_should_enter(platform::path_to_utf8(it->path().filename()), child_depth))
        continue;
      report(it->path(), child_depth);
      // Folders at the limit are reported but not listed: with max_depth 1 only the root is
      // listed.
      if (child_depth < max_depth)
        stack.emplace_back(it->path(), child_depth);
    }
  }
}

}  // namespace detail

}  // namespace korvane::launcher
