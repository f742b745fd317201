#pragma once

#include <array>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Finding the MetaTrader 4/5 data folders into which EAs can be installed.
namespace korvane::launcher {

inline constexpr std::string_view PLATFORM_MT4 = "mt4";
inline constexpr std::string_view PLATFORM_MT5 = "mt5";

// One (data folder, platform) pair. A data folder with both MQL4\Experts and MQL5\Experts gives
// two entries, the MT4 one first.
struct TerminalEntry {
  std::string id;        // "mt4:" or "mt5:" + the data folder's name, "-" + a path suffix if shared
  std::string platform;  // "mt4" or "mt5"
  std::filesystem::path path;  // the data folder as it was found or picked, not resolved
  std::filesystem::path experts;
  std::filesystem::path include;
  std::filesystem::path files;
  std::string label;  // "MT4 · " or "MT5 · " + the display name

  bool operator==(const TerminalEntry&) const = default;
};

// Every terminal data folder found on the machine, de-duplicated, in discovery order: the
// per-user MetaQuotes roots, the machine-wide ones, then the Program Files installs. Reads the
// file system only and never fails; an unreadable place is skipped. Takes as long as listing
// those folders.
std::vector<TerminalEntry> discover_terminals();

// The entries of a folder picked by hand: a data folder, its MQL4/MQL5 folder or the Experts
// folder of one. Empty for anything else.
std::vector<TerminalEntry> resolve_terminals_from_path(const std::filesystem::path& folder);

// The places the automatic search covers, as lines for a dialog.
std::string discover_scan_summary();

// Where the manual folder picker starts: the per-user MetaQuotes root.
std::filesystem::path terminal_base_path();

// terminal_base_path() when it is a folder; empty otherwise (the picker then starts at home).
std::filesystem::path terminal_chooser_start();

// The pieces of the search, open to tests and benchmarks.
namespace detail {

// Folder names the Program Files walk never enters (compared lower-cased).
inline constexpr std::array<std::string_view, 41> PF_SKIP_NAMES = {
    "7-zip",
    "epic games",
    "windows nt",
    "common files",
    "windows mail",
    "microsoft.net",
    "mozilla firefox",
    "windows sidebar",
    "microsoft office",
    "windows defender",
    "intel corporation",
    "internet explorer",
    "nvidia corporation",
    "reference assemblies",
    "windows media player",
    "windows photo viewer",
    "microsoft visual studio",
    "nvidia gpu computing toolkit",
    "amd",
    "git",
    "vlc",
    "java",
    "adobe",
    "cmake",
    "intel",
    "steam",
    "docker",
    "dotnet",
    "google",
    "nodejs",
    "oracle",
    "python",
    "winrar",
    "msbuild",
    "realtek",
    "windows",
    "jetbrains",
    "microsoft",
    "windowsapps",
    "modifiablewindowsapps",
    "windowsportabledevices",
};

// Below the first level the walk enters only folders whose names hold one of these (trimmed).
inline constexpr std::array<std::string_view, 24> PF_INTEREST_KEYWORDS = {
    "meta",        "mt4",       "mt5",      "mql",    "trader",    "terminal",
    "forex",       "fxcm",      "icmarket", "exness", "xm.com",    "xm ",
    "pepperstone", "avantrade", "tickmill", "fbs",    "octafx",    "hfm",
    "hotforex",    "roboforex", "fxpro",    "oanda",  "dukascopy", "broker",
};

// Install-path key → the data folder whose origin.txt names that install.
using OriginMap = std::map<std::string, std::filesystem::path>;

// The path made absolute with links followed, or nothing when that fails.
std::optional<std::filesystem::path> safe_resolve(const std::filesystem::path& path);

// The lower-cased text of the resolved path (of the path as given when resolving fails).
std::string path_key(const std::filesystem::path& path);

// The first 6 hexadecimal digits of the MD5 digest of the path key.
std::string path_id_suffix(const std::filesystem::path& path);

// Of an origin.txt only this much is read: the longest Windows path in UTF-16, with its mark.
inline constexpr std::size_t ORIGIN_MAX_BYTES = 64 * 1024;

// The decoded text of an origin.txt: UTF-16 by its mark, UTF-16 LE when a zero byte shows, else
// UTF-8; the install path is its first non-empty line, without NULs, blanks and quotes. When
// `whole` is false the bytes are only the file's beginning, and the line they end in, being cut
// short, does not count.
std::optional<std::string> origin_first_line(std::string_view bytes, bool whole = true);

// Whether the Program Files walk enters a folder of this name at this depth (1 = directly
// below a Program Files folder).
bool pf_should_enter(std::string_view name, int depth);

// Called for each folder the walk lists, with its depth.
using ListObserver = std::function<void(const std::filesystem::path&, int)>;

// Reports every folder below `root` that the enter rule allows, down to `max_depth`, at once
// and in walk order: the entries of one listing before any of them is listed, the sibling
// listed last explored first. Folders at `max_depth` are reported but never listed.
void iter_dirs_depth(const std::filesystem::path& root, int max_depth,
                     const std::function<void(const std::filesystem::path&, int)>& report,
                     const ListObserver& on_list = {});

inline constexpr int PF_MAX_DEPTH = 3;

}  // namespace detail

}  // namespace korvane::launcher
