// The real KorvaneBridge executable, started as a process with its folders in a temporary
// directory and free ports.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <regex>

#include "common/json_rules.h"
#include "support/bridge_process.h"
#include "support/ports.h"
#include "support/temp_dir.h"

namespace korvane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::read_file;

// Holds a loopback port the way another program would.
class PortHolder {
 public:
  // Binds to port 0 so that the system picks a free port, then keeps listening on it. A service
  // told to use the same port then fails with "Address already in use".
  PortHolder() : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    // sin_port stays 0 from the zero initialisation, and that is what asks bind for any free port.
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
    ::listen(fd_, 1);
    // getsockname reads len as the room available and writes back the size used, so it must be set
    // before the call.
    socklen_t len = sizeof(addr);
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    // The kernel gives the port in network byte order, while configurations and messages need the
    // host's number.
    port_ = ntohs(addr.sin_port);
  }
  // Closing the socket frees the port, so a holder has to outlive the service start it is meant to
  // disturb.
  ~PortHolder() { ::close(fd_); }
  int port() const { return port_; }

 private:
  int fd_;
  int port_ = 0;
};

class BridgeProcessTest : public ::testing::Test {
 protected:
  testing::BridgeProcess bridge;
  // Chosen once per test, so a stop followed by another start comes back on the same port.
  int port = testing::free_port();

  void write_config(const std::string& text) { bridge.write_config(text); }
  void start() { bridge.start(); }
  // ASSERT_TRUE returns from this helper only. The calling test goes on after a failed start, with
  // the process output and the log printed in the failure message.
  void start_and_wait() {
    ASSERT_TRUE(bridge.start_and_wait(port))
        << read_file(bridge.output_file()) << read_file(bridge.log_file());
  }
  // The line ending check is an EXPECT, so the lines are still returned and the caller's own
  // checks run as well.
  std::vector<std::string> log_lines() {
    bool all_crlf = false;
    auto lines = bridge.log_lines(&all_crlf);
    EXPECT_TRUE(all_crlf) << "every line ends in CR LF";
    return lines;
  }
  bool log_has(const std::string& fragment) { return bridge.log_has(fragment); }
};

// Follower and master register on different listeners, and the signal goes in on one and is
// fetched from the other. This passes only if both listeners work on the same sessions and queues.
TEST_F(BridgeProcessTest, WalkThroughRegisterSignalPollOnBothListeners) {
  const int mt4 = testing::free_port();
  // The cloud address is on loopback too, so the signal sent below does not leave the machine.
  write_config("{\"port\": " + std::to_string(port) + ", \"mt4_port\": " + std::to_string(mt4) +
               ", \"cloud_url\": \"http://127.0.0.1:9/\"}");
  start_and_wait();
  httplib::Client main("127.0.0.1", port);
  httplib::Client mt4_client("127.0.0.1", mt4);
  // start_and_wait watched the main port only. The second listener needs its own wait before the
  // first request goes to it.
  ASSERT_TRUE(testing::wait_for_health(mt4, 5s));

  // The follower has to be registered before the signal is posted, because the answer to the
  // signal counts the followers it reached.
  auto follower =
      mt4_client.Post("/bridge/v1/register", R"({"mode":"follower","userKey":"K","account":"F1"})",
                      "application/json");
  ASSERT_TRUE(follower);
  EXPECT_EQ(follower->status, 200);
  auto master = main.Post("/v1/register", R"({"mode":"master","userKey":"K","account":"M1"})",
                          "application/json");
  ASSERT_TRUE(master);
  EXPECT_EQ(master->status, 200);
  auto signal = main.Post(
      "/v1/master/signal",
      R"({"userID":"K","accountNumber":"M1","orderData":{"sendorder":[{"symbol":"EURUSD","lots":0.1}]}})",
      "application/json");
  ASSERT_TRUE(signal);
  // F1 is the one follower under key K, so the count is 1. The master M1 does not count as a
  // follower of itself.
  EXPECT_EQ(common::parse_json(signal->body).value()["local_followers"], 1);
  auto poll = mt4_client.Get("/bridge/v1/follower/orders?userKey=K&account=F1");
  ASSERT_TRUE(poll);
  auto items = common::parse_json(poll->body).value();
  // Must be fatal, since the next check indexes the first item.
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0]["orderData"]["sendorder"][0]["symbol"], "EURUSD");
  // The two sessions are F1, registered through the MT4 listener, and M1, registered through the
  // main one.
  EXPECT_EQ(common::parse_json(main.Get("/health")->body).value()["sessions"], 2);

  // The whole line must match: a comma before the milliseconds, one of three levels, and the
  // logger name with or without ".cloud". A DEBUG line or a second line of a message without its
  // own prefix would fail.
  const std::regex line_form(
      R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d,\d{3} \[(INFO|WARNING|ERROR)\] korvane\.bridge(\.cloud)?: .*)");
  auto lines = log_lines();
  for (const auto& line : lines)
    EXPECT_TRUE(std::regex_match(line, line_form)) << line;
  const std::string p = std::to_string(port);
  const std::vector<std::string> start_lines = {
      "Mode: local fan-out + async cloud + heartbeat control",
      "MT5 Bridge URL: http://127.0.0.1:" + p + "/",
      "MT4 Bridge URL: http://127.0.0.1/bridge/  (port " + std::to_string(mt4) + ")",
      "Whitelist MT4: http://127.0.0.1  |  MT5: http://127.0.0.1:" + p + "  and cloud URL"};
  // Index of the start line looked for next. Other lines may stand between the four, but order
  // counts: if the second were missing, the index would stay at 1 and the comparison with 4 would
  // fail.
  size_t at = 0;
  for (const auto& line : lines) {
    // The bound is tested first because the index reaches 4 after the last match while log lines
    // are still being read.
    if (at < start_lines.size() && line.ends_with("korvane.bridge: " + start_lines[at]))
      ++at;
  }
  EXPECT_EQ(at, start_lines.size()) << "the four start lines, in order";
  EXPECT_TRUE(log_has("[INFO] korvane.bridge: Korvane Bridge listening on http://127.0.0.1:" + p));
  EXPECT_TRUE(log_has("MT4 /bridge listening on http://127.0.0.1:" + std::to_string(mt4)));
  EXPECT_TRUE(bridge.log_gets("\"GET /bridge/v1/follower/orders HTTP/1.1\" 200"));
  EXPECT_FALSE(log_has("[DEBUG]"));

  // A second start appends to the same log.
  const size_t before = lines.size();
  // The first process must be gone before the restart, which uses the same port and log.
  bridge.stop();
  start_and_wait();
  // Asks for at least five lines more than before, the four start lines and one other. A log begun
  // anew would have to exceed the first run's count by itself.
  EXPECT_GT(log_lines().size(), before + 4);
}

TEST_F(BridgeProcessTest, BusyMt4PortIsWarnedAboutAndTheServiceRunsOn) {
  // Lives to the end of the test, so the MT4 port is taken throughout the service's start.
  PortHolder holder;
  write_config("{\"port\": " + std::to_string(port) +
               ", \"mt4_port\": " + std::to_string(holder.port()) + "}");
  // Waiting for health on the main port is itself the check that the service runs on without its
  // MT4 listener.
  start_and_wait();
  EXPECT_TRUE(log_has("[WARNING] korvane.bridge: MT4 port " + std::to_string(holder.port()) +
                      " unavailable (Address already in use). MT4 EAs using "
                      "http://127.0.0.1/bridge/ will fail."));
}

TEST_F(BridgeProcessTest, NoSecondListenerWhenMt4PortIsZeroOrThePort) {
  // Zero turns the second listener off, and a value equal to the main port makes it needless.
  // Neither may cause a warning, unlike a port held by another program.
  for (const std::string& mt4 : {std::string("0"), std::to_string(port)}) {
    write_config("{\"port\": " + std::to_string(port) + ", \"mt4_port\": " + mt4 + "}");
    start_and_wait();
    httplib::Client client("127.0.0.1", port);
    // With no second listener, the main one still has to answer paths under /bridge.
    auto res = client.Get("/bridge/health");
    ASSERT_TRUE(res) << mt4;
    EXPECT_EQ(res->status, 200) << mt4;
    EXPECT_FALSE(log_has("MT4 /bridge listening")) << mt4;
    EXPECT_FALSE(log_has("[WARNING]")) << mt4;
    // Both passes use the same main port, so the first process has to release it.
    bridge.stop();
  }
}

TEST_F(BridgeProcessTest, StartFailuresEndTheProcessWithAFailureStatus) {
  PortHolder holder;
  // A held main port ends the process, while a held MT4 port only brings a warning. An mt4_port of
  // the wrong type, here an array, is fatal all the same.
  const std::pair<const char*, std::string> cases[] = {
      {"main port held", "{\"port\": " + std::to_string(holder.port()) + ", \"mt4_port\": 0}"},
      {"port not a number", "{\"port\": \"abc\", \"mt4_port\": 0}"},
      {"mt4_port not a number", "{\"port\": " + std::to_string(port) + ", \"mt4_port\": [80]}"},
  };
  for (const auto& [name, config] : cases) {
    write_config(config);
    // Plain start, because these processes are expected to exit and would never answer a health
    // check.
    start();
    auto status = bridge.process()->wait_exit(10s);
    // An empty status means the process was still running after ten seconds. The check is fatal
    // because the status is dereferenced next.
    ASSERT_TRUE(status.has_value()) << name;
    EXPECT_NE(*status, 0) << name;
    bridge.stop();
  }
  // Written by the first of the three runs and looked for after the last, so it also relies on
  // later starts keeping the log's earlier lines.
  EXPECT_TRUE(log_has("[ERROR] korvane.bridge: Korvane Bridge cannot listen on http://127.0.0.1:" +
                      std::to_string(holder.port()) + " (Address already in use)"));
}

// Whatever stands where bridge.log should be, the service starts and logs to standard error: a
// FIFO in particular must neither hold the start (no reader) nor take the lines (a reader).
TEST(BridgeLogFile, AnythingButARegularFileSendsTheLogToStandardError) {
  // The reader flag has a meaning only for a FIFO; the folder case leaves both flags false.
  struct Case {
    const char* name;
    bool fifo;
    bool reader;
  };
  for (const Case& c : {Case{"a folder", false, false}, Case{"a FIFO without reader", true, false},
                        Case{"a FIFO with a reader", true, true}}) {
    // Windows has no FIFOs.
    if (c.fifo && testing::BridgeProcess::under_wine())
      continue;
    testing::BridgeProcess bridge;
    const int port = testing::free_port();
    if (c.fifo) {
      ASSERT_EQ(::mkfifo(bridge.log_file().c_str(), 0600), 0) << c.name;
    } else {
      // Creates a folder at the very path of the log file, so it cannot be opened for writing.
      fs::create_directories(bridge.log_file());
    }
    // O_NONBLOCK lets the read end open at once with no writer; a blocking open would hang the
    // test here. It is opened before the start, so a service that tried to write into the FIFO
    // would find a reader.
    const int reader = c.reader ? ::open(bridge.log_file().c_str(), O_RDONLY | O_NONBLOCK) : -1;
    bridge.write_config("{\"port\": " + std::to_string(port) + ", \"mt4_port\": 0}");
    EXPECT_TRUE(bridge.start_and_wait(port)) << c.name;
    // The output file has to hold the ordinary start lines, so the log is redirected and not just
    // dropped.
    EXPECT_NE(read_file(bridge.output_file()).find("[INFO] korvane.bridge: Mode: local fan-out"),
              std::string::npos)
        << c.name;
    if (reader >= 0) {
      char byte;
      // A read gives 0 when no writer has the FIFO open and -1 when one has but wrote nothing.
      // Both are fine, and only a result of 1, a byte received, fails.
      EXPECT_LE(::read(reader, &byte, 1), 0) << c.name << ": nothing written into the FIFO";
      ::close(reader);
    }
  }
}

}  // namespace
}  // namespace korvane
