/*
 * Exercises how compiled EAs travel from a payload folder into the MT4 and MT5 data folders, using
 * temporary trees in place of real terminals. The payload tests cover the folder lookup, the
 * version text and the readiness check, whose message later forms the first line of an install
 * summary. The install tests resolve data folders into terminal records, pass them to install_eas
 * and then read back both the files on disk and the lines of the message. Refusals run inside a
 * discovery environment, because an absent terminal list makes the installer search for terminals
 * itself.
 */
#include "launcher/core/terminals/ea_install.h"

#include <gtest/gtest.h>

#include <chrono>
#include <sstream>

#include "launcher/core/terminals/ea_payload.h"
#include "support/temp_dir.h"
#include "support/terminal_fixtures.h"

namespace korvane::launcher {
namespace {

namespace fs = std::filesystem;
using testing::make_data_folder;
using testing::make_payload;
using testing::read_file;
using testing::write_file;

constexpr const char* CLOSING = "请重启 MT4/MT5 或刷新导航器后，从「Korvane」目录拖入图表。";
// The refusal names the folder where the terminals were looked for, as this system has it.
std::string no_terminals(const testing::DiscoveryEnv& env) {
  // Asks the environment for the folder, so the text matches the temporary location that the
  // running test set up.
  return "未检测到可安装的 MT4/MT5 终端数据目录（" + env.app_data_terminals().string() + "）";
}

// Splits at "\n" only. A "\r" stays at the end of its line, and a final line end does not add an
// empty last line.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    lines.push_back(line);
  return lines;
}

// A data folder with the given MQL folders, as the manual pick reports it.
std::vector<TerminalEntry> terminal(const fs::path& folder, bool mt4, bool mt5) {
  // The folder has to exist before it is resolved, since the records come from what is found on
  // disk. A folder with both MQL trees gives two records.
  make_data_folder(folder, mt4, mt5);
  return resolve_terminals_from_path(folder);
}

// Makes count MT4 data folders named stem plus two digits, such as T00 to T24. The leading zero
// keeps name order and number order the same for up to 100 folders.
std::vector<TerminalEntry> terminals(const fs::path& base, const std::string& stem, int count) {
  std::vector<TerminalEntry> all;
  for (int i = 0; i < count; ++i) {
    const std::string name = stem + (i < 10 ? "0" : "") + std::to_string(i);
    for (auto& t : terminal(base / name, true, false))
      all.push_back(std::move(t));
  }
  return all;
}

TEST(EaPayload, FolderIsLookedUpInTheResourceFolderThenThePackageFolder) {
  testing::TempDir resources;
  testing::ScopedEnv env("KORVANE_RESOURCE_DIR", resources.path().c_str());
  EXPECT_EQ(ea_payload_dir(), resources / "bridge" / "ea_payload");  // neither exists yet
  fs::create_directories(resources / "bridge" / "ea_payload");
  // Creating the fallback does not change the answer, but once the direct ea_payload folder exists
  // as well, that one wins.
  EXPECT_EQ(ea_payload_dir(), resources / "bridge" / "ea_payload");
  fs::create_directories(resources / "ea_payload");
  EXPECT_EQ(ea_payload_dir(), resources / "ea_payload");
}

TEST(EaPayload, PackageVersionFromVersionFile) {
  struct Case {
    const char* name;
    std::optional<std::string> file;
    const char* version;
  };
  // Missing, empty and blank files all fall back to 1.0.0. The literal with the byte-order mark is
  // split because \xBF followed by "3" would be read as one longer hex escape.
  const Case cases[] = {
      {"missing", std::nullopt, "1.0.0"},
      {"empty", "", "1.0.0"},
      {"blanks only", " \r\n\t", "1.0.0"},
      {"padded", "  2.1.0\n", "2.1.0"},
      {"with byte-order mark",
       "\xEF\xBB\xBF"
       "3.0.1\r\n",
       "3.0.1"},
      {"undecodable byte", "4.0\xFF", "4.0\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) {
    testing::TempDir payload;
    // An empty optional leaves the file out altogether, which is a different case from a file
    // without content.
    if (c.file)
      write_file(payload / "version.txt", *c.file);
    EXPECT_EQ(ea_package_version(payload.path()), c.version) << c.name;
  }
}

TEST(EaPayload, AssetsCheckNamesWhatWillBeInstalledAndWhatIsMissing) {
  struct Case {
    const char* name;
    std::initializer_list<std::string_view> eas;
    const char* kind;
    bool ok;
    const char* message;
  };
  const char* none = "安装包内未找到编译好的 EA（ex4/ex5），请重新下载启动器安装包";
  // One compiled EA of the wanted kind is enough for success; the platform that lacks it is named
  // in the brackets. In "both followers" nothing is missing, so the brackets disappear, and EAs of
  // the other kind do not count.
  const Case cases[] = {
      {"both followers",
       {"mt4/follower", "mt5/follower"},
       "follower",
       true,
       "将安装: Korvane(跟单).ex4, Korvane(跟单).ex5"},
      {"master of followers only", {"mt4/follower", "mt5/follower"}, "master", false, none},
      {"one master",
       {"mt5/master", "mt4/follower"},
       "master",
       true,
       "将安装: Korvane(喊单).ex5（缺少: mt4/master）"},
      {"empty payload", {}, "follower", false, none},
  };
  for (const auto& c : cases) {
    testing::TempDir payload;
    make_payload(payload.path(), c.eas);
    const ActionResult ready = ea_assets_ready(c.kind, payload.path());
    EXPECT_EQ(ready.ok, c.ok) << c.name;
    EXPECT_EQ(ready.message, c.message) << c.name;
  }
}

TEST(EaInstall, WritesTheVersionedEaIncludesAndSettingsFiles) {
  testing::TempDir dir;
  const fs::path payload = dir / "payload";
  make_payload(payload, {"mt5/follower"});
  write_file(payload / "version.txt", "  2.1.0\n");
  const fs::path source = payload / "mt5" / "follower" / u8"Korvane(跟单).ex5";
  // Ten days back, so the installed copy can be checked for keeping the source's time.
  const auto old_time = fs::last_write_time(source) - std::chrono::hours(240);
  fs::last_write_time(source, old_time);
  // If the copy took over this read-only mode, a later install could not simply open it for
  // writing, which the reinstall below puts to the test.
  fs::permissions(source, fs::perms::owner_read);  // a read-only payload

  const fs::path data = dir / "Demo";
  const auto targets = terminal(data, false, true);
  const ActionResult result = install_eas("follower", targets, payload);
  ASSERT_TRUE(result.ok) << result.message;
  // The summary is the readiness line, the totals, one line per terminal and the closing hint, in
  // that order. The installed name gains "-v" and the version with its blanks trimmed.
  EXPECT_EQ(result.message,
            "将安装: Korvane(跟单).ex5（缺少: mt4/follower）\n成功 1 / 失败 0\n"
            "MT5 · Demo → Korvane(跟单)-v2.1.0.ex5\n" +
                std::string(CLOSING));

  const fs::path ea = data / "MQL5" / "Experts" / "Korvane" / u8"Korvane(跟单)-v2.1.0.ex5";
  EXPECT_EQ(read_file(ea), "compiled mt5/follower");
  EXPECT_EQ(fs::last_write_time(ea), old_time);
  EXPECT_EQ(read_file(data / "MQL5" / "Include" / "JAson.mqh"), "// json mt5");
  EXPECT_EQ(read_file(data / "MQL5" / "Include" / "UpdateChecker.mqh"), "// update mt5");
  const fs::path files = data / "MQL5" / "Files";
  EXPECT_EQ(read_file(files / "Korvane_version.ini"), "[Version]\r\nversion=2.1.0\r\n");
  // The settings files use \r\n line ends, and the Installer value ends in the kind that was
  // installed.
  EXPECT_EQ(read_file(files / "Korvane_config.ini"),
            "[UpdateServer]\r\nServerURL=https://cloud.korvane.com/api/version\r\n"
            "CheckInterval=86400\r\n\r\n[Installation]\r\nInstaller=Launcher-follower\r\n");
  EXPECT_EQ(read_file(files / "Korvane_platform.ini"),
            "[Platform]\r\nId=Demo\r\nLabel=MT5 · Demo\r\n");

  // Reinstalling the same version replaces every file in place, read-only source or not.
  write_file(files / "Korvane_platform.ini", "stale");
  // The source must be writable for a moment to change its content; it is read-only again before
  // the second install.
  fs::permissions(source, fs::perms::owner_all);
  write_file(source, "rebuilt");
  fs::permissions(source, fs::perms::owner_read);
  // The version is unchanged, so the second run targets the same file names and has to overwrite
  // files that already exist.
  ASSERT_TRUE(install_eas("follower", targets, payload).ok);
  EXPECT_EQ(read_file(ea), "rebuilt");
  EXPECT_EQ(read_file(files / "Korvane_platform.ini"),
            "[Platform]\r\nId=Demo\r\nLabel=MT5 · Demo\r\n");
}

// The payload has no version file, so both names carry the fallback 1.0.0. The two kinds have
// different file names and live side by side in one folder.
TEST(EaInstall, BothKindsIntoOneTerminalWithoutIncludesOrVersion) {
  testing::TempDir dir;
  const fs::path payload = dir / "payload";
  make_payload(payload, {"mt4/follower", "mt4/master"}, /*includes=*/false);
  const fs::path data = dir / "Both";
  const auto targets = terminal(data, true, false);

  ASSERT_TRUE(install_eas(EA_KIND_FOLLOWER, targets, payload).ok);
  ASSERT_TRUE(install_eas(EA_KIND_MASTER, targets, payload).ok);
  const fs::path folder = data / "MQL4" / "Experts" / "Korvane";
  EXPECT_EQ(read_file(folder / u8"Korvane(跟单)-v1.0.0.ex4"), "compiled mt4/follower");
  EXPECT_EQ(read_file(folder / u8"Korvane(喊单)-v1.0.0.ex4"), "compiled mt4/master");
  // The settings file is shared by both kinds, so the later install decides its Installer value.
  // The expected text ends in "\r" because lines_of splits at "\n" alone.
  EXPECT_TRUE(lines_of(read_file(data / "MQL4" / "Files" / "Korvane_config.ini")).back() ==
              "Installer=Launcher-master\r");
  // Include files that the payload lacks do not make the install fail; they are just not created.
  EXPECT_FALSE(fs::exists(data / "MQL4" / "Include" / "JAson.mqh"));
}

TEST(EaInstall, SummaryShowsTwentySuccessLinesOfTwentyFive) {
  testing::TempDir dir;
  make_payload(dir / "payload", {"mt4/follower"});
  const ActionResult result =
      install_eas("follower", terminals(dir / "data", "T", 25), dir / "payload");
  ASSERT_TRUE(result.ok);
  const auto lines = lines_of(result.message);
  // One readiness line, one line of totals, 20 of the 25 successes and the closing hint make 23.
  ASSERT_EQ(lines.size(), 23u);
  EXPECT_EQ(lines[1], "成功 25 / 失败 0");
  EXPECT_EQ(lines[2], "MT4 · T00 → Korvane(跟单)-v1.0.0.ex4");
  EXPECT_EQ(lines[21], "MT4 · T19 → Korvane(跟单)-v1.0.0.ex4");
  EXPECT_EQ(lines[22], CLOSING);
  // T24 has no line in the summary but is installed all the same; the limit applies to the text,
  // not to the work.
  EXPECT_TRUE(fs::exists(dir / "data" / "T24" / "MQL4" / "Experts" / "Korvane"));
}

TEST(EaInstall, UnwritableTerminalsFailWithoutStoppingTheOthers) {
  testing::TempDir dir;
  make_payload(dir / "payload", {"mt4/follower"});
  // One good terminal goes before the 12 broken ones and one after them, so an early stop would
  // leave C without its files.
  auto targets = terminal(dir / "A", true, false);
  const auto broken = terminals(dir / "data", "B", 12);
  targets.insert(targets.end(), broken.begin(), broken.end());
  for (const auto& t : terminal(dir / "C", true, false))
    targets.push_back(t);
  // A file where the Files folder belongs: no user, root included, can write there.
  for (const auto& b : broken)
    write_file(b.files, "in the way");

  const ActionResult result = install_eas("follower", targets, dir / "payload");
  // A run counts as successful if at least one terminal was served, here 2 of 14.
  EXPECT_TRUE(result.ok);
  const auto lines = lines_of(result.message);
  // Two heading lines, two successes, the first 10 of 12 failures and the closing hint. Successes
  // are grouped ahead of failures, so C comes right after A although it was handled last.
  ASSERT_EQ(lines.size(), 2u + 2u + 10u + 1u);
  EXPECT_EQ(lines[1], "成功 2 / 失败 12");
  EXPECT_EQ(lines[2], "MT4 · A → Korvane(跟单)-v1.0.0.ex4");
  EXPECT_EQ(lines[3], "MT4 · C → Korvane(跟单)-v1.0.0.ex4");
  EXPECT_TRUE(lines[4].starts_with("MT4 · B00: ")) << lines[4];
  EXPECT_NE(lines[4].find(broken[0].files.string()), std::string::npos) << lines[4];
  EXPECT_TRUE(lines[13].starts_with("MT4 · B09: ")) << lines[13];
  EXPECT_TRUE(fs::exists(dir / "C" / "MQL4" / "Files" / "Korvane_config.ini"));
  // What was made before the error stays; nothing after it is attempted.
  EXPECT_TRUE(fs::is_directory(broken[0].experts / "Korvane"));
  // The folder for the EA is made before the Files error occurs, and the EA itself would have been
  // copied after it.
  EXPECT_FALSE(fs::exists(broken[0].experts / "Korvane" / u8"Korvane(跟单)-v1.0.0.ex4"));

  // The same broken terminals without a good one turn the overall result into a failure, though
  // the summary keeps its shape.
  const ActionResult all_broken = install_eas("follower", broken, dir / "payload");
  EXPECT_FALSE(all_broken.ok);
  EXPECT_EQ(lines_of(all_broken.message)[1], "成功 0 / 失败 12");
}

// Linux only (EaInstall.Refusals): its terminals lie in a Wine prefix with a drive link.
TEST(EaInstall, Refusals) {
  // Set up first, because it decides where both discovery and the expected refusal text look for
  // terminals.
  testing::DiscoveryEnv env;
  const fs::path discovered = env.app_data_terminals() / "Found";
  make_data_folder(discovered, true, true);
  const fs::path payload = env.root() / "payload";
  make_payload(payload, {"mt4/follower"});

  // An unknown kind is refused before the payload is looked at.
  testing::TempDir empty_payload;
  // The payload is empty, so a check in the other order would answer with the missing-EA message
  // instead.
  EXPECT_EQ(install_eas("admin", std::nullopt, empty_payload.path()).message,
            "无效 EA 类型: admin");
  EXPECT_FALSE(install_eas("admin", std::nullopt, payload).ok);

  // No EA of the kind in the payload.
  const ActionResult no_master = install_eas("master", std::nullopt, payload);
  EXPECT_FALSE(no_master.ok);
  EXPECT_EQ(no_master.message, ea_assets_ready("master", payload).message);

  // Only MT4 EAs and only MT5 terminals.
  testing::TempDir dir;
  const auto mt5_only = terminal(dir / "Five", false, true);
  // The filter keeps terminals whose platform has an EA of the kind in the payload. With an mt4
  // follower alone, an MT5 terminal drops out and the install reports the same refusal as for no
  // terminals.
  EXPECT_TRUE(terminals_for_ea_kind("follower", mt5_only, payload).empty());
  const ActionResult none = install_eas("follower", mt5_only, payload);
  EXPECT_FALSE(none.ok);
  EXPECT_EQ(none.message, no_terminals(env));
  EXPECT_EQ(ea_assets_ready("follower", payload).message,
            "将安装: Korvane(跟单).ex4（缺少: mt5/follower）");

  // A given empty list runs no discovery; no list at all does.
  const ActionResult empty = install_eas("follower", std::vector<TerminalEntry>{}, payload);
  EXPECT_FALSE(empty.ok);
  EXPECT_EQ(empty.message, no_terminals(env));
  EXPECT_FALSE(fs::exists(discovered / "MQL4" / "Experts" / "Korvane"));
  EXPECT_TRUE(terminals_for_ea_kind("follower", std::vector<TerminalEntry>{}, payload).empty());

  const auto usable = terminals_for_ea_kind("follower", std::nullopt, payload);
  // "Found" has both MQL trees, but the payload holds an MT4 follower only, so one of its two
  // records remains.
  ASSERT_EQ(usable.size(), 1u);
  EXPECT_EQ(usable[0].id, "mt4:Found");
  const ActionResult discovered_run = install_eas("follower", std::nullopt, payload);
  EXPECT_TRUE(discovered_run.ok) << discovered_run.message;
  EXPECT_TRUE(fs::exists(discovered / "MQL4" / "Experts" / "Korvane" / u8"Korvane(跟单)-v1.0.0.ex4"));
}

TEST(EaPayload, KindDisplayNames) {
  EXPECT_EQ(ea_kind_display_name("master"), "喊单");
  EXPECT_EQ(ea_kind_display_name("follower"), "跟单");
  // A text that is not a kind gets the follower's name instead of an error, so this function
  // cannot serve to validate a kind.
  EXPECT_EQ(ea_kind_display_name("admin"), "跟单");
}

}  // namespace
}  // namespace korvane::launcher
