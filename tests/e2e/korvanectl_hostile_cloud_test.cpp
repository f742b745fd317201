// korvanectl against a hostile cloud or service: what they say reaches the terminal with its
// control characters written out, and an endless answer leaves the program small.
#include <gtest/gtest.h>

#include <map>

#include "common/json_rules.h"
#include "support/child_process.h"
#include "support/fake_cloud.h"
#include "support/launcher_env.h"
#include "support/ports.h"

namespace korvane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::FakeAnswer;

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// GCC announces its sanitizers through these macros, Clang through __has_feature. The Clang test
// is nested in its own #if because a compiler without __has_feature could not parse the call.
constexpr bool SANITIZED = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool SANITIZED = true;
#else
constexpr bool SANITIZED = false;
#endif
#else
constexpr bool SANITIZED = false;
#endif

// A clipboard write (OSC 52 ended by BEL), a screen clear, a carriage return, a C1 CSI, a
// right-to-left override (U+202E) and a left-to-right isolate (U+2066).
const std::string HOSTILE =
    "A\x1b]52;c;SGk=\x07"
    "B\x1b[2J\rC\xc2\x9b"
    "31mD\xe2\x80\xae"
    "E\xe2\x81\xa6"
    "F";

// The exit value stays -1 when the program gave no exit status in time, which no expected result
// equals.
struct Outcome {
  int exit = -1;
  std::string output;  // standard output and standard error together
};

class KorvanectlHostileCloudTest : public ::testing::Test {
 protected:
  testing::LauncherEnv env;
  testing::FakeCloud cloud;
  int runs = 0;

  void SetUp() override {
    // The configuration in the install folder is how korvanectl learns the fake cloud's address,
    // so it is written before any run.
    testing::write_file(env.install_dir() / "bridge_config.json",
                        Json{{"cloud_url", cloud.url()}}.dump());
  }

  // Runs korvanectl with the service looked for at `service_port` (by default where nothing
  // listens).
  Outcome run(std::vector<std::string> args, int service_port = 0) {
    if (service_port == 0)
      service_port = testing::free_port();
    args.insert(args.begin(), {"--port", std::to_string(service_port), "--mt4-port",
                               std::to_string(testing::free_port())});
    std::map<std::string, std::string> vars;
    for (const auto& [name, value] : env.variables())
      vars[name] = value;
    const fs::path output = env.root() / ("run-" + std::to_string(++runs) + ".txt");
    testing::ChildProcess child(KORVANECTL_EXE, std::move(args), vars, output);
    Outcome outcome;
    outcome.exit = child.wait_exit(60s).value_or(-1);
    outcome.output = testing::read_file(output);
    return outcome;
  }
};

TEST_F(KorvanectlHostileCloudTest, CloudAndServiceTextReachesTheTerminalWithItsControlsWrittenOut) {
  const std::string hostile = Json(HOSTILE).dump();
  const std::string release = R"({"status":"success","needs_update":true,"latest_version":)" +
                              hostile + R"(,"message":)" + hostile + R"(,"update_url":)" + hostile +
                              R"(,"changelog":{"changes":[)" + hostile + "]}}";
  const std::string refusal = R"({"status":"error","message":)" + hostile + "}";
  struct Case {
    std::vector<std::string> args;
    const char* path;
    std::string answer;
    // The fake answers as the service rather than as the cloud.
    bool service = false;
  };
  const Case cases[] = {
      {{"notice"}, "/api/launcher/notice", R"({"text":)" + hostile + "}"},
      {{"--json", "notice"}, "/api/launcher/notice", R"({"text":)" + hostile + "}"},
      {{"update-check"}, "/api/version/bridge", release},
      {{"--json", "update-check"}, "/api/version/bridge", release},
      {{"update-check"}, "/api/version/bridge", refusal},
      {{"guest-key"}, "/api/auth/guest-provision", refusal},
      {{"status"}, "/health", R"({"status":"ok","version":)" + hostile + "}", true},
  };
  for (const Case& c : cases) {
    cloud.answer(c.path, FakeAnswer::json(c.answer));
    const Outcome outcome = run(c.args, c.service ? cloud.port() : 0);
    const std::string name = c.args.back() + " " + c.answer.substr(0, 24);
    EXPECT_NE(outcome.exit, -1) << name;
    EXPECT_EQ(outcome.output.find_first_of("\x1b\x07\r"), std::string::npos)
        << name << ": " << outcome.output;
    for (const char* raw : {"\xc2\x9b", "\xe2\x80\xae", "\xe2\x81\xa6"})
      EXPECT_EQ(outcome.output.find(raw), std::string::npos) << name << ": " << outcome.output;
    if (c.args.front() != "--json") {
      EXPECT_NE(outcome.output.find(
                    "\\u001b]52;c;SGk=\\u0007B\\u001b[2J\\u000dC\\u009b31mD\\u202eE\\u2066F"),
                std::string::npos)
          << name << ": " << outcome.output;
    } else {
      // Still the same record: the escapes are JSON's own.
      const auto record = common::parse_json(outcome.output);
      ASSERT_TRUE(record && record->is_object()) << name << ": " << outcome.output;
      EXPECT_EQ(record->value(c.args.back() == "notice" ? "text" : "message", ""), HOSTILE) << name;
    }
  }
}

TEST_F(KorvanectlHostileCloudTest, AnEndlessAnswerLeavesTheProgramSmall) {
  if (SANITIZED) {
    GTEST_SKIP() << "sanitizer runtimes keep shadow memory and freed blocks of their own, so the "
                    "resident size does not measure the program";
  }
  // In KiB, so 64 MiB: a quarter of the body sent, which a program holding the whole answer would
  // exceed.
  constexpr long PEAK_LIMIT_KIB = 64 * 1024;
  // 256 MiB of a well-formed answer, chunked, so nothing announces its size.
  const std::pair<const char*, std::string> cases[] = {
      {"notice", "/api/launcher/notice"},
      {"update-check", "/api/version/bridge"},
  };
  for (const auto& [command, path] : cases) {
    FakeAnswer endless;
    endless.pieces = {R"({"status":"success","text":")", std::string(64 * 1024, 'x'), R"("})"};
    // The middle piece of 64 KiB is sent 4096 times, which makes 256 MiB. The opening and closing
    // pieces go once each, so the JSON is valid if read to its end.
    endless.piece_repeats = {1, 4 * 1024, 1};
    endless.chunked = true;
    cloud.answer(path, endless);
    // Status 1 is a reported failure. A success, a crash or a timeout would each give another
    // value.
    EXPECT_EQ(run({command}).exit, 1) << command;
  }
  // The largest resident size of any child this test has waited for.
  const long peak_kib = testing::children_peak_resident_kib();
  // A negative value would pass the upper limit below without measuring anything, so it is ruled
  // out first.
  ASSERT_GE(peak_kib, 0);
  RecordProperty("peak_resident_kib", static_cast<int>(peak_kib));
  EXPECT_LT(peak_kib, PEAK_LIMIT_KIB) << "peak resident size in KiB";
}

}  // namespace
}  // namespace korvane
