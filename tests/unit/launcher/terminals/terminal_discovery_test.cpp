// Linux only: terminals found through Wine prefixes and their dosdevices links, the Linux way;
// korvanectl_windows_test finds them in the Windows folders.
#include "launcher/core/terminals/terminal_discovery.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <set>

#include "platform/folders.h"
#include "support/temp_dir.h"
#include "support/terminal_fixtures.h"

namespace korvane::launcher {
namespace {

namespace fs = std::filesystem;
using testing::DiscoveryEnv;
using testing::make_data_folder;
using testing::make_install;
using testing::utf16le;
using testing::write_file;

// Keeps the order of the entries, so comparing the result also checks the order in which terminals
// were found.
std::vector<std::string> labels_of(const std::vector<TerminalEntry>& entries) {
  std::vector<std::string> labels;
  for (const auto& e : entries)
    labels.push_back(e.label);
  return labels;
}

std::vector<std::string> ids_of(const std::vector<TerminalEntry>& entries) {
  std::vector<std::string> ids;
  for (const auto& e : entries)
    ids.push_back(e.id);
  return ids;
}

TEST(TerminalDiscovery, NothingToFindGivesAnEmptyListAndTheUnavailableLine) {
  testing::TempDir home;
  // All four variables are overridden for the test, so terminals and prefixes on the machine that
  // runs it cannot show up.
  testing::ScopedEnv h("HOME", home.path().c_str());
  testing::ScopedEnv a("APPDATA", nullptr);
  testing::ScopedEnv p("PROGRAMDATA", nullptr);
  testing::ScopedEnv w("WINEPREFIX", nullptr);
  EXPECT_TRUE(discover_terminals().empty());
  // With no Wine prefix yet, the line names the folder Wine's default prefix would hold.
  EXPECT_EQ(discover_scan_summary(), "已自动扫描：\n• ~/.wine/drive_c/users/" +
                                         platform::user_name() +
                                         "/AppData/Roaming/MetaQuotes/Terminal（当前不可用）");
}

TEST(TerminalDiscovery, DataFoldersOfTheRootsInSortedOrderMt4First) {
  // The names are chosen so that plain sorting across all places would give another order:
  // "0-machine" sorts first but lies in the second root, so it comes last.
  DiscoveryEnv env;
  const fs::path both = env.app_data_terminals() / "b-both";
  make_data_folder(both, true, true);
  make_data_folder(env.app_data_terminals() / "A-five", false, true);
  // A folder with nothing but MQL4/Include is not a data folder, and neither is the plain file
  // created next.
  fs::create_directories(env.app_data_terminals() / "c-include-only" / "MQL4" / "Include");
  write_file(env.app_data_terminals() / "d-file", "not a folder");
  make_data_folder(env.program_data_terminals() / "0-machine", true, false);

  const auto found = discover_terminals();
  // Each root is sorted ignoring case, which puts "A-five" ahead of "b-both", and a folder with
  // both trees gives its MT4 record first.
  ASSERT_EQ(ids_of(found),
            (std::vector<std::string>{"mt5:A-five", "mt4:b-both", "mt5:b-both", "mt4:0-machine"}));
  const TerminalEntry& mt4 = found[1];
  EXPECT_EQ(mt4.platform, "mt4");
  EXPECT_EQ(mt4.path, both);
  EXPECT_EQ(mt4.experts, both / "MQL4" / "Experts");
  EXPECT_EQ(mt4.include, both / "MQL4" / "Include");
  EXPECT_EQ(mt4.files, both / "MQL4" / "Files");
  EXPECT_EQ(mt4.label, "MT4 · b-both");
  EXPECT_EQ(found[2].path, both);
  EXPECT_EQ(found[2].experts, both / "MQL5" / "Experts");
  EXPECT_EQ(found[2].label, "MT5 · b-both");
}

TEST(TerminalDiscovery, OriginFileEncodingsAllGiveTheInstallName) {
  struct Case {
    const char* name;
    std::string bytes;
  };
  // Strings with NUL bytes need an explicit length, or they would end at the first one. The
  // big-endian text is 36 bytes: a two-byte mark and 17 characters of two bytes. Its last "5" is a
  // separate literal so that "\0" does not absorb it as an octal digit.
  const Case cases[] = {
      {"utf-16 le with mark", utf16le("C:\\Program Files\\MetaTrader 5\r\n", true)},
      {"utf-16 le without mark", utf16le("C:\\Program Files\\MetaTrader 5", false)},
      {"utf-16 be with mark",
       std::string("\xFE\xFF\0C\0:\0\\\0X\0\\\0M\0e\0t\0a\0T\0r\0a\0d\0e\0r\0 \0"
                   "5",
                   36)},
      {"utf-8 with mark and quotes", "\xEF\xBB\xBF\"C:\\Program Files\\MetaTrader 5\"\r\n"},
      {"blank leading lines", "\r\n   \n\"\"\n  C:\\Program Files\\MetaTrader 5  \nD:\\Other\n"},
      {"trailing separator", "C:\\Program Files\\MetaTrader 5\\"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DiscoveryEnv env;
    const fs::path data = env.app_data_terminals() / "0123ABCD";
    make_data_folder(data, false, true);
    write_file(data / "origin.txt", c.bytes);
    const auto found = discover_terminals();
    ASSERT_EQ(found.size(), 1u);
    // Whatever the encoding, the label takes the last component of the first line that is not
    // blank, while the id keeps the name of the data folder.
    EXPECT_EQ(found[0].label, "MT5 · MetaTrader 5");
    EXPECT_EQ(found[0].id, "mt5:0123ABCD");
  }
}

TEST(TerminalDiscovery, OriginWithoutAnInstallNameKeepsTheFolderName) {
  struct Case {
    std::string bytes;
    const char* label;
  };
  // Blank content and a bare drive root have no last component, so the folder's own name is used.
  // "C:\Program Files\" does have one, and it is taken even though it names no terminal.
  const Case cases[] = {
      {"", "MT4 · HASH"},
      {"\r\n \"\" \n", "MT4 · HASH"},
      {std::string("\0\0\0\0", 4), "MT4 · HASH"},
      {"C:\\", "MT4 · HASH"},
      {"C:\\Program Files\\", "MT4 · Program Files"},
  };
  for (const auto& c : cases) {
    DiscoveryEnv env;
    const fs::path data = env.app_data_terminals() / "HASH";
    make_data_folder(data, true, false);
    write_file(data / "origin.txt", c.bytes);
    EXPECT_EQ(labels_of(discover_terminals()), std::vector<std::string>{c.label})
        << "origin " << ::testing::PrintToString(c.bytes);
  }
}

TEST(TerminalDiscovery, AHugeOriginFileGivesAShortLabel) {
  struct Case {
    const char* name;
    std::string head;
    size_t tail_bytes;
    const char* label;
  };
  // The first file continues its opening path with 100 MiB of letters and no line end, so no
  // usable install name comes out. In the second the path ends in a line break ahead of the junk
  // and is used normally.
  const Case cases[] = {
      {"one line of 100 MB", "C:\\Program Files\\", 100u << 20, "MT4 · HASH"},
      {"a path, then junk", "C:\\Program Files\\MetaTrader 4\r\n", 1u << 20, "MT4 · MetaTrader 4"},
  };
  for (const auto& c : cases) {
    DiscoveryEnv env;
    const fs::path data = env.app_data_terminals() / "HASH";
    make_data_folder(data, true, false);
    {
      // The inner block closes the stream, which flushes the file before discovery reads it.
      std::ofstream out(data / "origin.txt", std::ios::binary);
      out << c.head;
      // Writing 1 MiB at a time keeps the test's own memory use small: 100 rounds for the first
      // case, one for the second.
      const std::string block(1u << 20, 'A');
      for (size_t written = 0; written < c.tail_bytes; written += block.size())
        out << block;
    }
    EXPECT_EQ(labels_of(discover_terminals()), std::vector<std::string>{c.label}) << c.name;
  }
}

TEST(TerminalDiscovery, OriginFirstLineDecoding) {
  struct Case {
    const char* name;
    std::string bytes;
    std::optional<std::string> line;
  };
  // A missing value means that no line has any content. Quotes come off both ends however many
  // there are, but the one inside a"b stays. The leading U+2028 yields an empty first line that is
  // skipped, and U+2029 ends the next. Some literals are split so that a following "a" or "f" is
  // not read as part of a hex escape.
  const Case cases[] = {
      {"empty", "", std::nullopt},
      {"only blanks and quotes", " \r\n\"\"\r\n", std::nullopt},
      {"nul bytes inside utf-8 are utf-16", std::string("a\0b\0", 4), "ab"},
      {"odd utf-16 byte becomes replacement", utf16le("ab", true) + "x", "ab\xEF\xBF\xBD"},
      {"lone surrogate becomes replacement",
       std::string("\xFF\xFE\x00\xD8"
                   "a\0",
                   6),
       "\xEF\xBF\xBD"
       "a"},
      {"bad utf-8 becomes replacement", "C:\\\xFF", "C:\\\xEF\xBF\xBD"},
      {"line separator u+2028 splits",
       "\xE2\x80\xA8"
       "first\xE2\x80\xA9second",
       "first"},
      {"quotes at both ends only", "\"\"a\"b\"\"", "a\"b"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(detail::origin_first_line(c.bytes), c.line) << c.name;
  }
}

TEST(TerminalDiscovery, EnterRuleByNameAndDepth) {
  struct Case {
    const char* name;
    int depth;
    bool enter;
  };
  // At depth 1 a folder is entered unless its name is on the excluded side; deeper down the name
  // itself has to suggest a terminal, so "Tools" passes at 1 and fails at 2. Exclusion goes first:
  // "windows metatrader" is refused despite its second word. Names are trimmed, and "Windowsill"
  // shows that merely starting with an excluded word is not enough.
  const Case cases[] = {
      {"Windows Kits", 1, false},    {"Common Files", 1, false},
      {"  Microsoft  ", 1, false},   {"Microsoft Office", 1, false},
      {"WindowsApps", 1, false},     {"   ", 1, false},
      {"Acme Markets MT5", 1, true}, {"Tools", 1, true},
      {"Windowsill", 1, true},       {"Tools", 2, false},
      {"Acme Terminal", 2, true},    {"Boxmaker", 2, true},
      {"XM Global", 3, true},        {"Utilities", 3, false},
      {"MetaEditor", 3, true},       {"windows metatrader", 2, false},
      {"Broker Tools", 2, true},     {"FBS Trader", 3, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(detail::pf_should_enter(c.name, c.depth), c.enter)
        << '"' << c.name << "\" at depth " << c.depth;
  }
}

TEST(TerminalDiscovery, ProgramFilesWalkFollowsTheEnterRuleAndDepthLimit) {
  DiscoveryEnv env;
  const fs::path pf = env.program_files('c');
  // A portable install: the terminal program and the MQL5 tree sit in the same folder, so no
  // origin.txt is needed to connect them.
  auto portable = [](const fs::path& folder) {
    make_install(folder);
    make_data_folder(folder, false, true);
  };
  // The two excluded parents hide real installs. "Utilities" at depth 2 suggests no terminal, so
  // "MetaTrader Deep" stays hidden as well.
  portable(pf / "Windows Kits" / "MetaTrader 5");
  portable(pf / "Common Files" / "MetaTrader 5");
  portable(pf / "Acme Markets MT5");
  portable(pf / "Tools" / "MetaTrader Copy");
  portable(pf / "Tools" / "Utilities" / "MetaTrader Deep");
  portable(pf / "Tools" / "Boxmaker");
  portable(pf / "Brokers" / "Acme Terminal" / "mt5 build");
  // One level below the deepest folder reported, so it must not be found although its name would
  // qualify.
  portable(pf / "Brokers" / "Acme Terminal" / "mt5 build" / "mt5 too deep");

  const auto labels = labels_of(discover_terminals());
  // Compared as sets, because this test is about which folders are reached and not about their
  // order.
  EXPECT_EQ(std::set<std::string>(labels.begin(), labels.end()),
            (std::set<std::string>{"MT5 · Acme Markets MT5", "MT5 · MetaTrader Copy",
                                   "MT5 · Boxmaker", "MT5 · mt5 build"}));

  std::vector<std::pair<fs::path, int>> reported;
  std::vector<int> listed_depths;
  // The first callback receives each folder that is reported with its depth, the second each
  // folder whose content is listed.
  detail::iter_dirs_depth(
      pf, detail::PF_MAX_DEPTH, [&](const fs::path& f, int d) { reported.emplace_back(f, d); },
      [&](const fs::path&, int d) { listed_depths.push_back(d); });
  // Folders at the limit are reported but not opened. Listing them would cost disk access whose
  // results would be thrown away.
  EXPECT_TRUE(std::none_of(listed_depths.begin(), listed_depths.end(),
                           [](int d) { return d >= detail::PF_MAX_DEPTH; }));
  // Brokers is depth 1, Acme Terminal depth 2 and mt5 build depth 3, so a folder at depth 3 is
  // still reported.
  const std::pair<fs::path, int> deepest{pf / "Brokers" / "Acme Terminal" / "mt5 build", 3};
  EXPECT_NE(std::find(reported.begin(), reported.end(), deepest), reported.end());
}

TEST(TerminalDiscovery, InstallsPortableAndThroughTheOriginMap) {
  DiscoveryEnv env;
  const fs::path pf = env.program_files('c');
  make_install(pf / "Portable MT4", "terminal.exe");
  make_data_folder(pf / "Portable MT4", true, false);
  make_install(pf / "MetaTrader 5");  // its data folder lies in the machine-wide root
  make_install(pf / "Unmapped MT5");  // no origin.txt names it
  make_data_folder(pf / "No Program MT5", false, true);  // MQL folders but no terminal program

  const fs::path mapped = env.program_data_terminals() / "MAPPED";
  make_data_folder(mapped, false, true);
  // The path is in lower case, unlike the folder created above, so the match has to ignore case.
  write_file(mapped / "origin.txt", utf16le("c:\\program files\\metatrader 5", true));

  const auto found = discover_terminals();
  // Data folders from the roots come before those found through installs. The unmapped install and
  // the folder without a terminal program produce no record.
  ASSERT_EQ(ids_of(found), (std::vector<std::string>{"mt5:MAPPED", "mt4:Portable MT4"}));
  // The origin path is matched to the folder on disk ignoring case, as Wine does, so the
  // label carries the spelling found there.
  EXPECT_EQ(found[0].label, "MT5 · MetaTrader 5");
  EXPECT_EQ(found[0].path, mapped);
  EXPECT_EQ(found[1].label, "MT4 · Portable MT4");
  // Paths stay as found, through the drive link.
  EXPECT_EQ(found[1].path, env.prefix() / "dosdevices" / "c:" / "Program Files" / "Portable MT4");
}

TEST(TerminalDiscovery, TheTerminalProgramIsFoundWhateverItsLetterCase) {
  DiscoveryEnv env(/*with_windows_vars=*/false);
  const fs::path pf = env.program_files('c');
  make_install(pf / "Acme MT5", "Terminal64.exe");
  make_data_folder(pf / "Acme MT5", false, true);
  make_install(pf / "Acme MT4", "TERMINAL.EXE");
  make_data_folder(pf / "Acme MT4", true, false);
  // Its MQL5 tree would be accepted if the name alone were checked, so this guards the test for a
  // regular file.
  fs::create_directories(pf / "Folder MT5" / "terminal64.exe");  // a folder, not the program
  make_data_folder(pf / "Folder MT5", false, true);

  std::vector<std::string> labels = labels_of(discover_terminals());
  // Sorted here because the order of the finds does not matter for this test.
  std::sort(labels.begin(), labels.end());
  EXPECT_EQ(labels, (std::vector<std::string>{"MT4 · Acme MT4", "MT5 · Acme MT5"}));
}

TEST(TerminalDiscovery, DataFolderReachedThroughRootAndInstallIsReturnedOnce) {
  // Reached through its root (label from origin.txt, trimmed) and again through the install
  // (label from the install folder's own name, with its leading blank): the root record wins.
  DiscoveryEnv env;
  // The leading blank in the folder name is deliberate: it makes the label from the install differ
  // from the trimmed one that comes from origin.txt.
  make_install(env.program_files('c') / " Acme MT5");
  const fs::path data = env.app_data_terminals() / "DATA";
  make_data_folder(data, false, true);
  write_file(data / "origin.txt", "C:\\Program Files\\ Acme MT5\\\r\n");
  // One element is expected. Two would mean that the data folder was not recognised as the same,
  // and a second blank in the label that the install's record had won.
  EXPECT_EQ(labels_of(discover_terminals()), std::vector<std::string>{"MT5 · Acme MT5"});
}

TEST(TerminalDiscovery, OneInstallReachedThroughTwoRootsIsExaminedOnce) {
  DiscoveryEnv env;
  make_install(env.program_files('c') / "MetaTrader 4", "terminal.exe");
  make_data_folder(env.program_files('c') / "MetaTrader 4", true, false);
  // Now the same install can be reached as C:, as D: and, on each drive, through the link made
  // next, so paths must be compared by what they resolve to.
  env.link_drive('d', env.drive('c'));  // D: is the same folder as C:
  fs::create_directory_symlink("MetaTrader 4", env.program_files('c') / "MT4 Link");

  const auto found = discover_terminals();
  ASSERT_EQ(found.size(), 1u);
  // The test leaves open which of the names survives, but the id must match the path that was kept
  // and carry no suffix, since no other record shares it.
  EXPECT_EQ(found[0].id, "mt4:" + found[0].path.filename().string());
}

TEST(TerminalDiscovery, LinkCyclesAndBrokenEntriesAreSkipped) {
  DiscoveryEnv env;
  const fs::path pf = env.program_files('c');
  make_install(pf / "MetaTrader 5");
  make_data_folder(pf / "MetaTrader 5", false, true);
  // The link points at Program Files itself, and its name is one the walk would enter. Each pass
  // through it would offer the same install again under a longer path.
  fs::create_directory_symlink(".", pf / "Meta Cycle");  // reaches the install again, endlessly
  const fs::path roots = env.app_data_terminals();
  fs::create_symlink("self", roots / "self");  // a link to itself
  fs::create_symlink("missing", roots / "dangling");
  make_data_folder(roots / "OriginIsAFolder", true, false);
  // Reading origin.txt fails because it is a folder; the terminal is kept and labelled by its
  // folder name.
  fs::create_directories(roots / "OriginIsAFolder" / "origin.txt");

  const auto found = discover_terminals();
  ASSERT_EQ(ids_of(found), (std::vector<std::string>{"mt4:OriginIsAFolder", "mt5:MetaTrader 5"}));
  // The path is the direct one, not a route through the cycle link.
  EXPECT_EQ(found[1].path, env.prefix() / "dosdevices" / "c:" / "Program Files" / "MetaTrader 5");
}

TEST(TerminalDiscovery, UnreadableFoldersAreSkipped) {
  // Root can open folders whatever their permission bits, so the expectations below would not hold
  // for it.
  if (::geteuid() == 0)
    GTEST_SKIP() << "permissions do not bind root";
  DiscoveryEnv env;
  make_data_folder(env.app_data_terminals() / "Locked", true, false);
  make_data_folder(env.app_data_terminals() / "Open", true, false);
  make_data_folder(env.program_data_terminals() / "Machine", false, true);
  // Without any permission the MQL4 tree inside cannot be seen, so "Locked" is dropped while its
  // neighbour "Open" is still found.
  fs::permissions(env.app_data_terminals() / "Locked", fs::perms::none);
  // Program Files cannot even be listed; the search has to go on with what the roots gave.
  fs::permissions(env.program_files('c'), fs::perms::none);
  EXPECT_EQ(ids_of(discover_terminals()), (std::vector<std::string>{"mt4:Open", "mt5:Machine"}));
}

TEST(TerminalDiscovery, SharedIdsTakeTheirOwnPathSuffix) {
  DiscoveryEnv env;
  const fs::path on_c = env.program_files('c') / "MetaTrader 4";
  const fs::path on_d = env.program_files('d') / "MetaTrader 4";
  // Two separate installs with equal folder names on different drives, so both would get the id
  // "mt4:MetaTrader 4".
  for (const auto& folder : {on_c, on_d}) {
    make_install(folder, "terminal.exe");
    make_data_folder(folder, true, false);
  }
  make_data_folder(env.app_data_terminals() / "Unique", true, false);

  const auto found = discover_terminals();
  ASSERT_EQ(found.size(), 3u);
  EXPECT_EQ(found[0].id, "mt4:Unique");
  // Each of the clashing records takes a suffix, the first one too, so an id does not depend on
  // which was found first. "Unique" clashes with nothing and keeps its plain id.
  EXPECT_EQ(found[1].id, "mt4:MetaTrader 4-" + detail::path_id_suffix(on_c));
  EXPECT_EQ(found[2].id, "mt4:MetaTrader 4-" + detail::path_id_suffix(on_d));
  EXPECT_NE(found[1].id, found[2].id);
}

TEST(TerminalDiscovery, PathSuffixIsTheMd5OfTheLowerCasedKey) {
  // Fixed results pin the ids from one build to the next: a change in the key or the hash would
  // give known terminals new ids. The suffix is six hex digits long.
  EXPECT_EQ(detail::path_id_suffix("/nonexistent-korvane/Program Files/MetaTrader 4"), "c68e98");
  EXPECT_EQ(detail::path_id_suffix("/nonexistent-korvane/PROGRAM FILES/metatrader 5/"), "8598f5");
}

TEST(TerminalDiscovery, WinePrefixWithoutWindowsVariables) {
  DiscoveryEnv env(/*with_windows_vars=*/false);
  // This install has no MQL tree of its own; it is tied to its data folder by the origin.txt
  // written below.
  make_install(env.program_files('c') / "MetaTrader 5");
  const fs::path data = env.prefix_app_data_terminals() / "D0E8209F77C8CF37AD8BF550E51FF075";
  // With the Windows variables unset, the data folder has to be found through the Wine prefix
  // alone.
  make_data_folder(data, false, true);
  write_file(data / "origin.txt", utf16le("C:\\Program Files\\MetaTrader 5", true));

  const auto found = discover_terminals();
  ASSERT_EQ(found.size(), 1u);
  // The path is the data folder and the label the install's name: records point at where files go,
  // not at where the program is.
  EXPECT_EQ(found[0].path, data);
  EXPECT_EQ(found[0].label, "MT5 · MetaTrader 5");

  const fs::path prefix = env.prefix();
  EXPECT_EQ(discover_scan_summary(),
            "已自动扫描：\n• " + env.prefix_app_data_terminals().string() +
                "\n• 常见 Program Files（便携安装 / origin.txt 映射）\n  - " +
                (prefix / "dosdevices" / "c:" / "Program Files").string());
  // The base path falls back to the folder inside the prefix, because there is no APPDATA to take
  // it from.
  EXPECT_EQ(terminal_base_path(), env.prefix_app_data_terminals());
}

TEST(TerminalDiscovery, SummaryNamesEachExistingPlaceInOrder) {
  DiscoveryEnv env;
  // The results are dropped; these four calls are here to set up the places that the summary then
  // names.
  env.app_data_terminals();
  env.program_data_terminals();
  env.program_files('c', true);
  env.program_files('d');
  const fs::path devices = env.prefix() / "dosdevices";
  EXPECT_EQ(discover_scan_summary(),
            "已自动扫描：\n• " + env.app_data_terminals().string() + "\n• " +
                env.program_data_terminals().string() +
                "\n• 常见 Program Files（便携安装 / origin.txt 映射）\n  - " +
                (devices / "c:" / "Program Files (x86)").string() + "\n  - " +
                (devices / "d:" / "Program Files").string());
  EXPECT_EQ(terminal_base_path(), env.app_data_terminals());
}

TEST(TerminalDiscovery, ManualPickOfAnyLevelGivesTheSameRecords) {
  DiscoveryEnv env;
  const fs::path data = env.root() / "home" / "picked";
  fs::create_directories(data / "MQL4" / "Experts");
  // Lower case on purpose: the records must carry the spelling found on disk, since "MQL5" would
  // be another folder on a case-sensitive file system.
  fs::create_directories(data / "mql5" / "Experts");
  write_file(data / "terminal64.exe", "MZ");

  // Picking the data folder itself gives the reference that the other picks are compared with.
  const auto expected = resolve_terminals_from_path(data);
  ASSERT_EQ(ids_of(expected), (std::vector<std::string>{"mt4:picked", "mt5:picked"}));
  EXPECT_EQ(labels_of(expected), (std::vector<std::string>{"MT4 · picked", "MT5 · picked"}));
  EXPECT_EQ(expected[1].experts, data / "mql5" / "Experts");
  // No Include folder was created, so this path is built from the MQL folder that was found and
  // need not exist yet.
  EXPECT_EQ(expected[1].include, data / "mql5" / "Include");

  // The picks cover the MQL folder, its Experts folder, a trailing slash, a path with "..", and
  // "~", which stands for the home folder that holds "picked".
  const fs::path picks[] = {data / "MQL4", data / "MQL4" / "Experts",
                            data / "mql5", data / "mql5" / "Experts/",
                            "~/picked",    data / "MQL4" / ".." / "mql5"};
  for (const auto& pick : picks) {
    // Compares whole records, so a pick that gave the same terminals with differently spelled
    // paths would fail.
    EXPECT_EQ(resolve_terminals_from_path(pick), expected) << pick;
  }
  // A file inside the data folder, a missing path, the parent of the data folder and a name that
  // does not exist below Experts. The search goes up from a pick but not down, so the parent gives
  // nothing.
  const fs::path nothing[] = {data / "terminal64.exe", data / "missing", env.root() / "home",
                              data / "mql5" / "Experts" / "..."};
  for (const auto& pick : nothing) {
    EXPECT_TRUE(resolve_terminals_from_path(pick).empty()) << pick;
  }
}

TEST(TerminalDiscovery, ManualPickFollowsALinkToTheResolvedPath) {
  DiscoveryEnv env;
  const fs::path data = env.root() / "real";
  make_data_folder(data, false, true);
  fs::create_directory_symlink(data, env.root() / "link");
  const auto found = resolve_terminals_from_path(env.root() / "link" / "MQL5");
  ASSERT_EQ(found.size(), 1u);
  // Compared with the canonical form, because the temporary root may itself be reached through a
  // link.
  EXPECT_EQ(found[0].path, fs::canonical(data));
}

TEST(TerminalDiscovery, TheChooserStartsAtTheMetaQuotesRootOnlyWhileItIsAFolder) {
  DiscoveryEnv env;
  // Asked once at the start, so the checks below use a fixed path while the folder comes and goes.
  const fs::path base = terminal_base_path();
  std::error_code ec;
  // The error code overload does not throw; the step just makes sure that the folder is absent for
  // the first check.
  fs::remove_all(base, ec);
  EXPECT_EQ(terminal_chooser_start(), fs::path());
  fs::create_directories(base);
  EXPECT_EQ(terminal_chooser_start(), base);
  fs::remove_all(base);
  // A plain file at the same path exists but is not a folder, so the chooser gets an empty path as
  // if nothing were there.
  testing::write_file(base, "");
  EXPECT_EQ(terminal_chooser_start(), fs::path());
}

}  // namespace
}  // namespace korvane::launcher
