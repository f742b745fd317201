// The EA's side under Wine: a fresh Wine prefix, the launcher's command line setting Korvane up in
// it (install, guest key, start, EA install into terminal data folders inside the prefix), and a
// Windows program (ea_client.exe, built with mingw) that plays the EAs: it reads the files through
// Windows paths and talks to both listeners through Wine's WinINet. Nothing here is faked but the
// cloud service. With KORVANE_TEST_BRIDGE_EXE set, the client talks to KorvaneBridge.exe instead,
// run under Wine in the same prefix (support/bridge_process.h).
#include <gtest/gtest.h>

#include <chrono>
#include <iostream>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>

#include "support/bridge_process.h"
#include "support/child_process.h"
#include "support/fake_cloud.h"
#include "support/ports.h"
#include "support/temp_dir.h"
#include "support/terminal_fixtures.h"
#include "support/wine_prefix.h"

namespace korvane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using testing::read_file;
using testing::write_file;

constexpr const char* kGuestKey = "GUEST-WINE-42";
// Data folders as MetaTrader names them: the MT5 one mapped to its install through origin.txt.
constexpr const char* kMt5Id = "D0E8209F77C8CF37AD8BF550E51FF075";
constexpr const char* kMt4Id = "2C68BEB2E4B2B8E0D1D4E5F29BFB1A7C";

struct Run {
  int status = -1;
  std::string output;  // standard output and standard error together
};

// One record of the client's transcript.
struct Record {
  std::string label;
  long status = 0;
  std::string type;
  std::string body;
};

std::vector<Record> parse_transcript(const std::string& text) {
  std::vector<Record> records;
  size_t at = 0;
  while (at < text.size()) {
    const size_t eol = text.find('\n', at);
    if (eol == std::string::npos)
      break;
    std::istringstream head(text.substr(at, eol - at));
    Record r;
    std::string status, length;
    std::getline(head, r.label, '\t');
    std::getline(head, status, '\t');
    std::getline(head, r.type, '\t');
    std::getline(head, length);
    r.status = std::stol(status);
    r.body = text.substr(eol + 1, std::stoul(length));
    at = eol + 1 + r.body.size() + 1;
    records.push_back(std::move(r));
  }
  return records;
}

// Records by label; the labels of a session are unique.
std::map<std::string, Record> by_label(const std::vector<Record>& records) {
  std::map<std::string, Record> map;
  for (const auto& r : records)
    map[r.label] = r;
  return map;
}

// A Wine prefix and a running service set up by korvanectl, shared by the tests of this file
// (making a prefix takes a while).
class WineWorld {
 public:
  WineWorld() {
    // A Linux desktop session sets none of these; Wine is to find its own folders, and no window.
    for (const char* name : {"APPDATA", "LOCALAPPDATA", "PROGRAMDATA", "KORVANE_LAUNCHER_ROLE",
                             "DISPLAY", "WAYLAND_DISPLAY", "WINEPREFIX"}) {
      env_.push_back(std::make_unique<testing::ScopedEnv>(name, nullptr));
    }
    const std::map<std::string, std::string> vars = {
        {"HOME", (root() / "home").string()},
        {"XDG_DATA_HOME", (root() / "home" / ".local" / "share").string()},
        {"XDG_CONFIG_HOME", (root() / "home" / ".config").string()},
        {"XDG_CACHE_HOME", (root() / "home" / ".cache").string()},
        {"WINEPREFIX", prefix().string()},
        // Wine turns Unix file names into Windows ones by the locale's character set; the EA
        // file names (跟单, 喊单) need a UTF-8 one, as a desktop session has.
        {"LC_ALL", "C.UTF-8"},
        {"WINEDEBUG", "-all"},
        // No Mono or Gecko installer prompts and no menu entries: not needed here.
        {"WINEDLLOVERRIDES", "mscoree,mshtml=;winemenubuilder.exe=d"},
        {"KORVANE_RESOURCE_DIR", (root() / "resources").string()}};
    for (const auto& [name, value] : vars) {
      env_.push_back(std::make_unique<testing::ScopedEnv>(name, value.c_str()));
    }
    fs::create_directories(root() / "home");
  }

  ~WineWorld() {
    if (exe_)
      exe_->stop();
    if (started_)
      korvanectl(service_args("stop"));
    if (!wineserver_.empty())
      run(wineserver_, {"-k"}, 30s);
    // The prefix links its drive letters to / and elsewhere; drop the links before the folder goes.
    std::error_code ec;
    fs::remove_all(prefix() / "dosdevices", ec);
  }

  // Every step up to a running service with the EAs installed; the first failure is returned.
  std::string set_up() {
    wine_ = testing::program_on_path("wine").string();
    wineserver_ = testing::program_on_path("wineserver").string();
    const std::string wineboot = testing::program_on_path("wineboot").string();
    if (wine_.empty() || wineboot.empty() || wineserver_.empty()) {
      wineserver_.clear();
      return "wine, wineboot or wineserver is not on PATH: this test needs Wine "
             "(Debian: apt-get install wine wine64)";
    }
    if (std::string(KORVANE_WINE_CLIENT_EXE).empty()) {
      return "ea_client.exe was not built: no x86_64-w64-mingw32-g++ when the build was "
             "configured (Debian: apt-get install g++-mingw-w64-x86-64-posix, then configure "
             "again)";
    }
    if (exe_)
      return set_up_exe();
    const auto start = std::chrono::steady_clock::now();
    const Run boot = run(wineboot, {"-i"}, 240s);
    std::cout << "wine prefix made in "
              << std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count()
              << " s" << std::endl;
    roaming_ = wine_roaming_folder();
    if (boot.status != 0 || roaming_.empty())
      return "wineboot -i could not make a prefix (exit " + std::to_string(boot.status) + "):\n" +
             boot.output;

    make_terminals();
    make_payload();
    cloud.answer(
        "/api/auth/guest-provision",
        testing::FakeAnswer::json(std::string(R"({"status":"success","data":{"user_key":")") +
                                  kGuestKey + "\"}}"));
    cloud.answer("/PostOrders", testing::FakeAnswer::json(R"({"status":"success"})"));

    if (auto failed = step({"install"}); !failed.empty())
      return failed;
    use_ports();
    if (auto failed = step({"guest-key"}); !failed.empty())
      return failed;
    started_ = true;
    if (auto failed = step(service_args("start")); !failed.empty())
      return failed;
    install_ea_ = korvanectl({"install-ea", "follower"});
    return install_ea_.status == 0 ? "" : "install-ea failed:\n" + install_ea_.output;
  }

  // Runs the client in the prefix; its transcript.
  std::vector<Record> client(const std::string& name, std::vector<std::string> args) {
    const fs::path transcript = prefix() / "drive_c" / "ea-results" / (name + ".txt");
    fs::create_directories(transcript.parent_path());
    std::vector<std::string> all{KORVANE_WINE_CLIENT_EXE, "C:\\ea-results\\" + name + ".txt",
                                 std::to_string(port), std::to_string(mt4_port)};
    all.insert(all.end(), args.begin(), args.end());
    const Run ran = run(wine_, all, 120s);
    EXPECT_EQ(ran.status, 0) << ran.output;
    std::error_code ec;
    return fs::exists(transcript, ec) ? parse_transcript(read_file(transcript))
                                      : std::vector<Record>{};
  }

  const fs::path& root() const { return dir_.path(); }
  fs::path prefix() const { return exe_ ? exe_->wine_prefix()->path() : root() / "prefix"; }
  bool runs_exe() const { return exe_ != nullptr; }
  const Run& install_ea() const { return install_ea_; }

  testing::FakeCloud cloud;
  const int port = testing::free_port();
  const int mt4_port = testing::free_port();

 private:
  // KorvaneBridge.exe in its prefix (copied from the template: no boot of its own), given what
  // the launcher would have left there: the configuration with this test's ports and cloud, and
  // the user-key mirror in the roaming Common Files folder.
  std::string set_up_exe() {
    roaming_ = wine_roaming_folder();
    if (roaming_.empty())
      return "the prefix " + prefix().string() + " has no roaming folder";
    write_file(roaming_ / "MetaQuotes" / "Terminal" / "Common" / "Files" / "Korvane_userkey.txt",
               std::string(kGuestKey) + "\r\n");
    cloud.answer("/PostOrders", testing::FakeAnswer::json(R"({"status":"success"})"));
    exe_->write_config(json{
        {"port", port}, {"mt4_port", mt4_port}, {"cloud_url", cloud.url()}, {"user_key", kGuestKey}}
                           .dump(2));
    if (!exe_->start_and_wait(port) || !testing::wait_for_health(mt4_port, 60s)) {
      return "KorvaneBridge.exe did not answer on both ports:\n" + read_file(exe_->output_file()) +
             read_file(exe_->log_file());
    }
    return {};
  }

  Run run(const std::string& exe, std::vector<std::string> args, std::chrono::seconds timeout) {
    const fs::path output = root() / ("run-" + std::to_string(++runs_) + ".txt");
    testing::ChildProcess child(exe, std::move(args), {}, output);
    const auto status = child.wait_exit(timeout);
    return {status.value_or(-1), read_file(output)};
  }
  Run korvanectl(std::vector<std::string> args) {
    return run(KORVANECTL_EXE, std::move(args), 60s);
  }
  std::string step(std::vector<std::string> args) {
    const Run ran = korvanectl(args);
    if (ran.status == 0)
      return {};
    std::string line = "korvanectl";
    for (const auto& a : args)
      line += " " + a;
    return line + " failed:\n" + ran.output;
  }
  std::vector<std::string> service_args(const std::string& command) const {
    return {"--port",       std::to_string(port), "--mt4-port", std::to_string(mt4_port),
            "--only-under", root().string(),      command};
  }

  // The roaming folder of the one user Wine made in drive_c/users (beside Public).
  fs::path wine_roaming_folder() const {
    std::error_code ec;
    std::vector<fs::path> users;
    for (const auto& entry : fs::directory_iterator(prefix() / "drive_c" / "users", ec)) {
      if (entry.path().filename() != "Public")
        users.push_back(entry.path());
    }
    if (users.size() != 1)
      return {};
    const fs::path roaming = users.front() / "AppData" / "Roaming";
    return fs::is_directory(roaming, ec) ? roaming : fs::path();
  }

  void make_terminals() const {
    const fs::path terminals = roaming_ / "MetaQuotes" / "Terminal";
    testing::make_data_folder(terminals / kMt5Id, false, true);
    testing::make_install(prefix() / "drive_c" / "Program Files" / "MetaTrader 5");
    write_file(terminals / kMt5Id / "origin.txt",
               testing::utf16le("C:\\Program Files\\MetaTrader 5", true));
    testing::make_data_folder(terminals / kMt4Id, true, false);
  }

  void make_payload() const {
    const fs::path payload = root() / "resources" / "bridge" / "ea_payload";
    testing::make_payload(payload, {"mt4/follower", "mt5/follower", "mt4/master", "mt5/master"});
    write_file(payload / "version.txt", "2.4.1\n");
  }

  // The first configuration as install wrote it, with this test's ports and cloud.
  void use_ports() const {
    const fs::path file =
        root() / "home" / ".local" / "share" / "Korvane" / "Bridge" / "bridge_config.json";
    json config = json::parse(read_file(file));
    config["port"] = port;
    config["mt4_port"] = mt4_port;
    config["cloud_url"] = cloud.url();
    write_file(file, config.dump(2));
  }

  testing::TempDir dir_;
  std::unique_ptr<testing::BridgeProcess> exe_ =
      testing::BridgeProcess::under_wine() ? std::make_unique<testing::BridgeProcess>() : nullptr;
  std::vector<std::unique_ptr<testing::ScopedEnv>> env_;
  std::string wine_;
  std::string wineserver_;
  fs::path roaming_;  // Wine's %APPDATA% as a Linux path
  bool started_ = false;
  Run install_ea_;
  int runs_ = 0;
};

class EaUnderWine : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    world_ = new WineWorld();
    try {
      failure_ = new std::string(world_->set_up());
    } catch (const std::exception& e) {
      failure_ = new std::string(std::string("setting up threw: ") + e.what());
    }
  }
  static void TearDownTestSuite() {
    delete world_;
    delete failure_;
    world_ = nullptr;
    failure_ = nullptr;
  }
  void SetUp() override {
    // Not a skip: a machine that cannot run this test fails it, loudly.
    ASSERT_EQ(*failure_, "") << "the Wine prefix and the service could not be set up";
  }

  static WineWorld* world_;
  static std::string* failure_;
};

WineWorld* EaUnderWine::world_ = nullptr;
std::string* EaUnderWine::failure_ = nullptr;

// Strips the two members fan-out adds to a queued copy, so that what remains can be compared byte
// for byte with what the master sent.
std::string without_stamp(const std::string& item_text) {
  const std::string mark = ",\"serverReceivedTime\":";
  const size_t at = item_text.find(mark);
  const std::string tail = ",\"bridgeLocal\":true}";
  if (at == std::string::npos || !item_text.ends_with(tail))
    return "unstamped: " + item_text;
  const size_t number_end = item_text.find(',', at + mark.size());
  if (number_end != item_text.size() - tail.size())
    return "members after the stamp: " + item_text;
  const std::string number = item_text.substr(at + mark.size(), number_end - at - mark.size());
  if (number.find_first_not_of("0123456789.") != std::string::npos)
    return "stamp not a number: " + item_text;
  return item_text.substr(0, at) + "}";
}

TEST_F(EaUnderWine, TheKeyAndTheInstalledFilesAreWhereATerminalLooks) {
  if (world_->runs_exe())
    GTEST_SKIP() << "the launcher's files, not the service's: run with the Linux service";
  // Both data folders found in the prefix, in the order of their names.
  EXPECT_EQ(world_->install_ea().output,
            std::string("将安装: Korvane(跟单).ex4, Korvane(跟单).ex5\n成功 2 / 失败 0\nMT4 · ") +
                kMt4Id +
                " → Korvane(跟单)-v2.4.1.ex4\nMT5 · MetaTrader 5 → Korvane(跟单)-v2.4.1.ex5\n"
                "请重启 MT4/MT5 或刷新导航器后，从「Korvane」目录拖入图表。\n");

  const std::string mt5 = std::string("MetaQuotes\\Terminal\\") + kMt5Id + "\\MQL5\\";
  const std::string mt4 = std::string("MetaQuotes\\Terminal\\") + kMt4Id + "\\MQL4\\";
  const std::vector<Record> records =
      world_->client("files", {"files", "MetaQuotes\\Terminal\\Common\\Files",
                               mt5 + "Experts\\Korvane", mt5 + "Include", mt5 + "Files",
                               mt4 + "Experts\\Korvane", mt4 + "Include", mt4 + "Files"});

  // Exactly these files, read from inside the prefix through %APPDATA%. The update-server line of
  // Korvane_config.ini is the built-in cloud address and is checked by the install's own tests.
  struct Expected {
    std::string label;
    std::string content;  // "*" ahead of text: the file ends with that text
  };
  const std::string version_ini = "[Version]\r\nversion=2.4.1\r\n";
  const std::string config_end =
      "\r\nCheckInterval=86400\r\n\r\n[Installation]\r\nInstaller=Launcher-follower\r\n";
  const Expected expected[] = {
      {"MetaQuotes\\Terminal\\Common\\Files\\Korvane_userkey.txt", std::string(kGuestKey) + "\r\n"},
      {mt5 + "Experts\\Korvane\\Korvane(跟单)-v2.4.1.ex5", "compiled mt5/follower"},
      {mt5 + "Include\\JAson.mqh", "// json mt5"},
      {mt5 + "Include\\UpdateChecker.mqh", "// update mt5"},
      {mt5 + "Files\\Korvane_config.ini", "*" + config_end},
      {mt5 + "Files\\Korvane_platform.ini",
       std::string("[Platform]\r\nId=") + kMt5Id + "\r\nLabel=MT5 · MetaTrader 5\r\n"},
      {mt5 + "Files\\Korvane_version.ini", version_ini},
      {mt4 + "Experts\\Korvane\\Korvane(跟单)-v2.4.1.ex4", "compiled mt4/follower"},
      {mt4 + "Include\\JAson.mqh", "// json mt4"},
      {mt4 + "Include\\UpdateChecker.mqh", "// update mt4"},
      {mt4 + "Files\\Korvane_config.ini", "*" + config_end},
      {mt4 + "Files\\Korvane_platform.ini",
       std::string("[Platform]\r\nId=") + kMt4Id + "\r\nLabel=MT4 · " + kMt4Id + "\r\n"},
      {mt4 + "Files\\Korvane_version.ini", version_ini},
  };
  ASSERT_EQ(records.size(), std::size(expected));
  for (size_t i = 0; i < records.size(); ++i) {
    const Record& r = records[i];
    const Expected& e = expected[i];
    EXPECT_EQ(r.label, e.label);
    EXPECT_EQ(r.status, 0) << r.label << ": " << r.body;
    if (e.content.starts_with("*")) {
      EXPECT_TRUE(r.body.starts_with("[UpdateServer]\r\nServerURL=https://")) << r.body;
      EXPECT_TRUE(r.body.ends_with(e.content.substr(1))) << r.label << ": " << r.body;
    } else {
      EXPECT_EQ(r.body, e.content) << r.label;
    }
  }
}

TEST_F(EaUnderWine, EasRegisterSignalAndPollOnBothListeners) {
  const auto records = by_label(world_->client("session", {"session"}));
  ASSERT_TRUE(records.contains("user key"));
  ASSERT_EQ(records.at("user key").status, 0) << "the mirror is not in %APPDATA%\\MetaQuotes\\"
                                                 "Terminal\\Common\\Files: "
                                              << records.at("user key").body;
  const std::string key = kGuestKey;
  ASSERT_EQ(records.at("user key").body, key + "\r\n");

  // Every reply of the service, as WinINet handed it over.
  const std::string accepted =
      R"({"status":"success","local_followers":2,"cloud":"async","allowed":true,"message":null})"
      "\n";
  const std::map<std::string, std::pair<long, std::string>> exact = {
      {"mt4 register placeholder key",
       {400, R"({"status":"error","message":"userKey required"})"
             "\n"}},
      {"signal open", {200, accepted}},
      {"mt4 signal close", {200, accepted}},
      {"mt4 poll again", {200, "[]\n"}},
      {"signal without action",
       {400, R"({"status":"error","message":"orderData has no actionable fields"})"
             "\n"}},
  };
  for (const auto& [label, reply] : exact) {
    ASSERT_TRUE(records.contains(label)) << label;
    EXPECT_EQ(records.at(label).status, reply.first) << label;
    EXPECT_EQ(records.at(label).body, reply.second) << label;
  }
  for (const auto& [label, r] : records) {
    if (r.status != 0) {
      EXPECT_EQ(r.type, "application/json") << label;
    }
  }

  for (const char* label : {"health", "mt4 health"}) {
    const json health = json::parse(records.at(label).body);
    EXPECT_EQ(records.at(label).status, 200) << label;
    EXPECT_EQ(health["status"], "ok") << label;
    EXPECT_EQ(health["version"], "1.2.20") << label;
    EXPECT_EQ(health["port"], world_->port) << label;
  }

  struct Registration {
    const char* label;
    const char* mode;
    const char* account;
  };
  for (const Registration& reg : {Registration{"register master", "master", "9001"},
                                  Registration{"mt4 register master", "master", "9002"},
                                  Registration{"mt4 register follower", "follower", "5001"},
                                  Registration{"register follower", "follower", "5002"}}) {
    const Record& r = records.at(reg.label);
    ASSERT_EQ(r.status, 200) << reg.label << ": " << r.body;
    const json reply = json::parse(r.body);
    EXPECT_EQ(reply["status"], "success");
    EXPECT_EQ(reply["session"]["session_id"],
              std::string(reg.mode) + ":" + key + ":" + reg.account);
    EXPECT_EQ(reply["session"]["cloudUrl"], world_->cloud.url());
  }
  EXPECT_EQ(json::parse(records.at("register master").body)["session"]["accountCompany"],
            "柯尔凡 Markets");

  // Each follower gets the master's signal exactly as sent, non-ASCII text untouched, whichever
  // listener either side used.
  const std::string& open = records.at("sent open").body;
  ASSERT_NE(open.find("\"comment\":\"跟单 ✓ Grüße «test» 🚀\""), std::string::npos) << open;
  const std::string& close = records.at("sent close").body;
  ASSERT_NE(close.find("\"comment\":\"平仓 — 止盈\""), std::string::npos) << close;
  struct Delivery {
    const char* label;
    const std::string& sent;
  };
  for (const Delivery& d : {Delivery{"mt4 poll open", open}, Delivery{"poll open", open},
                            Delivery{"mt4 poll close", close}, Delivery{"poll close", close}}) {
    const Record& r = records.at(d.label);
    EXPECT_EQ(r.status, 200) << d.label;
    ASSERT_TRUE(r.body.starts_with("[") && r.body.ends_with("]\n")) << d.label << ": " << r.body;
    EXPECT_EQ(without_stamp(r.body.substr(1, r.body.size() - 3)), d.sent) << d.label;
  }
  EXPECT_EQ(records.at("mt4 poll open").body, records.at("poll open").body);
}

TEST_F(EaUnderWine, HundredsOfSignalsReachBothPollingFollowersExactlyOnce) {
  constexpr int kSignals = 300;
  const std::vector<Record> records =
      world_->client("stream", {"stream", std::to_string(kSignals)});
  ASSERT_FALSE(records.empty());
  ASSERT_EQ(records.front().label, "user key");
  ASSERT_EQ(records.front().status, 0) << records.front().body;

  int accepted = 0;
  std::map<std::string, std::vector<int>> received;  // follower poll label → seq numbers in order
  for (const Record& r : records) {
    if (r.label.starts_with("signal ")) {
      EXPECT_EQ(r.status, 200) << r.label << ": " << r.body;
      EXPECT_EQ(json::parse(r.body, nullptr, false).value("local_followers", -1), 2) << r.body;
      ++accepted;
    } else if (r.label == "poll" || r.label == "mt4 poll") {
      ASSERT_EQ(r.status, 200) << r.label << ": " << r.body;
      const json items = json::parse(r.body, nullptr, false);
      ASSERT_TRUE(items.is_array()) << r.body;
      for (const json& item : items) {
        const json& order = item["orderData"]["sendorder"][0];
        const int seq = order["seq"];
        EXPECT_EQ(order["comment"], "跟单 #" + std::to_string(seq) + " ✓");
        EXPECT_EQ(item["userID"], kGuestKey);
        EXPECT_EQ(item["bridgeLocal"], true);
        received[r.label].push_back(seq);
      }
    }
  }
  EXPECT_EQ(accepted, kSignals);
  std::vector<int> all(kSignals);
  for (int i = 0; i < kSignals; ++i)
    all[static_cast<size_t>(i)] = i;
  // Oldest first, each once: the signals went out one after another on one connection.
  EXPECT_EQ(received["poll"], all) << "MT5 follower";
  EXPECT_EQ(received["mt4 poll"], all) << "MT4 follower under /bridge";
}

}  // namespace
}  // namespace korvane
