// korvanectl terminals and install-ea, run as a program over fixture terminals.
#include <gtest/gtest.h>

#include <chrono>

#include "support/child_process.h"
#include "support/temp_dir.h"
#include "support/terminal_fixtures.h"

namespace korvane {
namespace {

namespace fs = std::filesystem;
using testing::DiscoveryEnv;
using testing::make_data_folder;
using testing::read_file;
using testing::write_file;

// The status is -1 when the program did not finish within its minute.
struct CtlRun {
  int status;
  std::string output;
};

// A Wine prefix without APPDATA/PROGRAMDATA, with an MT5 terminal mapped through origin.txt and
// the follower EAs in the payload.
class Fixture {
 public:
  DiscoveryEnv env{/*with_windows_vars=*/false};
  // The folder's name shows up again in the expected output, as the id "mt5:5F0A" and as the label
  // of a picked folder.
  fs::path data = env.prefix_app_data_terminals() / "5F0A";
  Fixture() {
    // Has to be the same place that origin.txt names below, as seen through drive C of the prefix.
    // The two are changed together.
    testing::make_install(env.program_files('c') / "MetaTrader 5");
    make_data_folder(data, false, true);
    write_file(data / "origin.txt", testing::utf16le("C:\\Program Files\\MetaTrader 5", true));
    // Follower files for both platforms but none for the master: this makes the master
    // installation below a refusal and lists two files for the follower.
    testing::make_payload(env.root() / "resources" / "bridge" / "ea_payload",
                          {"mt4/follower", "mt5/follower"});
  }

  // Runs korvanectl in this environment; its standard output and error together.
  CtlRun korvanectl(std::vector<std::string> args) {
    const fs::path output = env.root() / ("out-" + std::to_string(++runs) + ".txt");
    // The resource variable points korvanectl at the payload made in the constructor, so the test
    // does not depend on files installed on the machine.
    testing::ChildProcess child(KORVANECTL_EXE, std::move(args),
                                {{"KORVANE_RESOURCE_DIR", (env.root() / "resources").string()}},
                                output);
    const auto status = child.wait_exit(std::chrono::seconds(60));
    return {status.value_or(-1), read_file(output)};
  }

 private:
  int runs = 0;
};

TEST(KorvanectlTerminals, ListsDiscoveredOrPickedTerminals) {
  Fixture f;
  const CtlRun json = f.korvanectl({"--json", "terminals"});
  EXPECT_EQ(json.status, 0) << json.output;
  // The whole output is compared, so key order, spacing and the final newline are fixed too. The
  // label's "MetaTrader 5" is the install folder's name, reached through origin.txt.
  EXPECT_EQ(json.output,
            "[{\"id\":\"mt5:5F0A\",\"platform\":\"mt5\",\"path\":\"" + f.data.string() +
                "\",\"experts\":\"" + (f.data / "MQL5" / "Experts").string() + "\",\"include\":\"" +
                (f.data / "MQL5" / "Include").string() + "\",\"files\":\"" +
                (f.data / "MQL5" / "Files").string() + "\",\"label\":\"MT5 · MetaTrader 5\"}]\n");

  // Picks the MQL5 folder inside the data folder. The answer has to name its parent, and the label
  // uses the folder name 5F0A in place of the install's name.
  const CtlRun picked = f.korvanectl({"terminals", "--path", (f.data / "MQL5").string()});
  EXPECT_EQ(picked.status, 0) << picked.output;
  EXPECT_EQ(picked.output, "• MT5 · 5F0A\n  " + f.data.string() + "\n");

  const CtlRun unusable = f.korvanectl({"terminals", "--path=" + f.env.root().string()});
  // The test root is an existing folder without being a data folder itself, so existence alone
  // must not be enough. The option is also given in its one-argument form here.
  EXPECT_EQ(unusable.status, 1);
  EXPECT_TRUE(unusable.output.starts_with("所选目录不是有效的 MetaTrader 数据目录。"))
      << unusable.output;
}

TEST(KorvanectlTerminals, InstallEaChecksTheAssetsThenInstalls) {
  Fixture f;
  struct Refusal {
    std::vector<std::string> args;
    const char* output;
  };
  // Three different reasons to refuse: a type that does not exist, a valid type with nothing in
  // the payload, and a valid type with files but an unusable folder.
  const Refusal refusals[] = {
      {{"install-ea", "admin"}, "无效 EA 类型: admin\n"},
      {{"install-ea", "master"}, "安装包内未找到编译好的 EA（ex4/ex5），请重新下载启动器安装包\n"},
      {{"install-ea", "follower", "--path", "/nonexistent-korvane"},
       "所选目录不是有效的 MetaTrader 数据目录。\n\n请选择：\n"
       "• 数据文件夹根目录（含 MQL4\\Experts 或 MQL5\\Experts）\n"
       "• 或 MQL4 / MQL5 文件夹本身\n\n当前选择：/nonexistent-korvane\n"},
  };
  for (const auto& r : refusals) {
    const CtlRun run = f.korvanectl(r.args);
    EXPECT_EQ(run.status, 1) << r.args[1];
    EXPECT_EQ(run.output, r.output) << r.args[1];
  }
  // Must come before the successful run, which creates this folder. It shows that the refusals
  // left nothing behind.
  EXPECT_FALSE(fs::exists(f.data / "MQL5" / "Experts" / "Korvane"));

  const CtlRun run = f.korvanectl({"install-ea", "follower"});
  EXPECT_EQ(run.status, 0);
  // Both payload files are announced, but the only terminal is an MT5 one, so there is one success
  // and only the ex5 file is installed. The installed name gains the version.
  EXPECT_EQ(run.output,
            "将安装: Korvane(跟单).ex4, Korvane(跟单).ex5\n成功 1 / 失败 0\n"
            "MT5 · MetaTrader 5 → Korvane(跟单)-v1.0.0.ex5\n"
            "请重启 MT4/MT5 或刷新导航器后，从「Korvane」目录拖入图表。\n");
  // The payload's content names its source folder, so this proves the file came from mt5/follower
  // and not from its MT4 neighbour.
  EXPECT_EQ(read_file(f.data / "MQL5" / "Experts" / "Korvane" / "Korvane(跟单)-v1.0.0.ex5"),
            "compiled mt5/follower");
}

}  // namespace
}  // namespace korvane
