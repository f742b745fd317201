// The real service against callers who would hold up its loop, its workers or its log: the EAs'
// polls and signals and the launcher's health check are answered all the same, and what the
// callers make it hold stays bounded.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <thread>
#include <vector>

#include "bridge/session_registry.h"
#include "common/json_rules.h"
#include "support/bridge_process.h"
#include "support/fake_cloud.h"
#include "support/ports.h"
#include "support/sanitizers.h"

namespace korvane {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A connection to the service; with `small_window` its receive buffer is as small as the system
// allows, so that what it leaves unread stays with the service rather than in the kernel.
int connect_to(int port, bool small_window = false) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (small_window) {
    const int size = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof(size));
  }
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

std::string get(const std::string& target) {
  return "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
}

// Connections that each send `request` `pipelined` times in one write and then, if `read`, read
// whatever comes back (sending again once it has stopped), on a thread of their own until the
// flood is destroyed. Without `read` the answers are left unread.
class Flood {
 public:
  Flood(int port, size_t connections, const std::string& request, size_t pipelined, bool read)
      : read_(read) {
    for (size_t i = 0; i < pipelined; ++i)
      burst_ += request;
    for (size_t i = 0; i < connections; ++i) {
      const int fd = connect_to(port, !read);
      if (fd >= 0)
        fds_.push_back(fd);
    }
    thread_ = std::thread([this] { run(); });
  }
  ~Flood() {
    stop_ = true;
    thread_.join();
    for (int fd : fds_)
      ::close(fd);
  }
  size_t connections() const { return fds_.size(); }

 private:
  void run() {
    for (int fd : fds_)
      ::send(fd, burst_.data(), burst_.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    std::vector<pollfd> waits;
    for (int fd : fds_)
      waits.push_back(pollfd{fd, POLLIN, 0});
    std::vector<char> buffer(64 * 1024);
    while (!stop_) {
      if (!read_) {
        std::this_thread::sleep_for(20ms);
        continue;
      }
      if (::poll(waits.data(), waits.size(), 50) == 0) {
        // Everything answered: the next burst.
        for (int fd : fds_)
          ::send(fd, burst_.data(), burst_.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        continue;
      }
      for (pollfd& wait : waits) {
        if (wait.revents & (POLLIN | POLLHUP | POLLERR)) {
          const ssize_t n = ::recv(wait.fd, buffer.data(), buffer.size(), MSG_DONTWAIT);
          if (n <= 0)
            wait.fd = -1;  // closed by the service: poll skips it
        }
      }
    }
  }

  const bool read_;
  std::string burst_;
  std::vector<int> fds_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// An EA pair at work: every 100 ms the master posts a signal and the follower polls, each with a
// second to be answered.
struct EaTally {
  int signals_sent = 0;
  int signals_accepted = 0;
  int polls_sent = 0;
  int polls_answered = 0;
};

EaTally run_eas(int port, const std::string& key, std::chrono::milliseconds for_how_long) {
  httplib::Client client("127.0.0.1", port);
  client.set_connection_timeout(1, 0);
  client.set_read_timeout(1, 0);
  client.set_write_timeout(1, 0);
  EaTally tally;
  const std::string signal =
      R"({"userID":")" + key +
      R"(","accountNumber":"M","orderData":{"sendorder":[{"symbol":"EURUSD"}]}})";
  const std::string poll = "/v1/follower/orders?userKey=" + key + "&account=F";
  const auto until = Clock::now() + for_how_long;
  while (Clock::now() < until) {
    const auto next = Clock::now() + 100ms;
    ++tally.signals_sent;
    if (auto res = client.Post("/v1/master/signal", signal, "application/json");
        res && res->status == 200) {
      ++tally.signals_accepted;
    }
    ++tally.polls_sent;
    if (auto res = client.Get(poll); res && res->status == 200)
      ++tally.polls_answered;
    std::this_thread::sleep_until(next);
  }
  return tally;
}

void register_eas(int port, const std::string& key) {
  httplib::Client client("127.0.0.1", port);
  for (const char* body : {R"({"mode":"follower","account":"F","userKey":")",
                           R"({"mode":"master","account":"M","userKey":")"}) {
    auto res = client.Post("/v1/register", body + key + "\"}", "application/json");
    ASSERT_TRUE(res);
    ASSERT_EQ(res->status, 200) << res->body;
  }
}

// Fills the registry with other keys' masters, each as large as a session may be (a full
// registry's diagnostics are then about 12 MB), pipelined in runs that one kept-alive connection
// carries.
void fill_registry(int port, size_t sessions) {
  const std::string text(bridge::MAX_TEXT_FIELD_BYTES, 's');
  const std::string cloud_url =
      "http://127.0.0.1:1/" + std::string(bridge::MAX_CLOUD_URL_BYTES - 32, 'c');
  constexpr size_t kRun = 900;
  for (size_t first = 0; first < sessions; first += kRun) {
    std::string requests;
    for (size_t i = first; i < std::min(sessions, first + kRun); ++i) {
      const std::string account = std::to_string(i);
      const std::string body = Json{
          {"mode", "master"},
          {"userKey", "FILL" + std::to_string(i / 256)},
          {"account", account + std::string(bridge::MAX_TEXT_FIELD_BYTES - account.size(), 'a')},
          {"accountServer", text},
          {"accountCompany", text},
          {"cloudUrl", cloud_url}}.dump();
      requests +=
          "POST /v1/register HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
          "Content-Length: " +
          std::to_string(body.size()) + "\r\n\r\n" + body;
    }
    requests += "GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    const int fd = connect_to(port);
    ASSERT_GE(fd, 0);
    std::thread writer([&] { ::send(fd, requests.data(), requests.size(), MSG_NOSIGNAL); });
    std::vector<char> buffer(64 * 1024);
    while (::recv(fd, buffer.data(), buffer.size(), 0) > 0) {
    }
    writer.join();
    ::close(fd);
  }
}

long resident_kib(int pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("VmRSS:"))
      return std::stol(line.substr(6));
  }
  return -1;
}

class BridgeLoopTest : public ::testing::Test {
 protected:
  testing::BridgeProcess bridge;
  int port = testing::free_port();

  void start(const std::string& more_config = "") {
    bridge.write_config("{\"port\": " + std::to_string(port) +
                        R"(, "mt4_port": 0, "cloud_url": "http://127.0.0.1:1/")" + more_config +
                        "}");
    ASSERT_TRUE(bridge.start_and_wait(port));
  }
};

// A full registry made the session lists megabytes long, built on the loop that serves every EA:
// 48 callers asking for them back to back left an EA 1 poll in 7.
TEST_F(BridgeLoopTest, AFullRegistryCostsTheEAsNothing) {
  start();
  // Room left for the EA pair.
  fill_registry(port, bridge::MAX_SESSIONS - bridge::SESSIONS_KEPT_FOR_OWN_KEY - 2);
  register_eas(port, "EA");
  EaTally tally;
  {
    std::vector<std::unique_ptr<Flood>> readers;
    readers.push_back(std::make_unique<Flood>(port, 24, get("/v1/diagnostics"), 1, true));
    readers.push_back(std::make_unique<Flood>(port, 24, get("/v1/sessions"), 1, true));
    tally = run_eas(port, "EA", 3s);
  }
  EXPECT_EQ(tally.polls_answered, tally.polls_sent);
  EXPECT_EQ(tally.signals_accepted, tally.signals_sent);
}

// Each reply that its caller never reads was held whole: 400 of a full registry's diagnostics
// took 1.3 GiB, 100 of these over 800 MiB. Past the bound of replies waiting, such a request is
// refused as busy; unread replies past the room for bytes held are dropped, or yield theirs to a
// newer one, so the request may also be answered.
TEST_F(BridgeLoopTest, UnreadDiagnosticsRepliesAreBounded) {
  start();
  fill_registry(port, bridge::MAX_SESSIONS - bridge::SESSIONS_KEPT_FOR_OWN_KEY);
  const long before_kib = resident_kib(bridge.process()->pid());
  Flood unread(port, 100, get("/v1/diagnostics"), 1, false);
  std::this_thread::sleep_for(3s);
  const long grown_mib = (resident_kib(bridge.process()->pid()) - before_kib) / 1024;
  RecordProperty("resident_growth_mib", static_cast<int>(grown_mib));
  httplib::Client client("127.0.0.1", port);
  // Answered, it is a full registry's diagnostics, built slowly under a sanitizer.
  client.set_read_timeout(60, 0);
  // While the flood's own replies are young, the newest reply may find no room and be dropped
  // (the connection ends unanswered); asked again once they are old enough to yield, the service
  // answers. A slow machine (or a sanitizer) makes that take longer.
  auto refused = client.Get("/v1/diagnostics");
  for (int attempt = 0; !refused && attempt < 20; ++attempt) {
    std::this_thread::sleep_for(1s);
    refused = client.Get("/v1/diagnostics");
  }
  ASSERT_TRUE(refused);
  ASSERT_TRUE(refused->status == 503 || refused->status == 200) << refused->status;
  if (refused->status == 503) {
    EXPECT_EQ(common::parse_json(refused->body)->value("message", ""),
              "service busy: too many replies waiting to be read (at most 64 MiB), try again "
              "shortly");
    EXPECT_EQ(refused->get_header_value("Retry-After"), "1");
  }
  // Sanitizers keep shadow memory of their own; under Wine the process is Wine's.
  if (!testing::SANITIZED && !testing::BridgeProcess::under_wine()) {
    EXPECT_LT(grown_mib, 256) << "resident size grown by, MiB";
  }
  auto health = client.Get("/health");
  ASSERT_TRUE(health);
  EXPECT_EQ(health->status, 200);
  // The operator is told, by the heavy lane's warning or by that of the bytes held.
  EXPECT_TRUE(bridge.log_gets("[WARNING] korvane.bridge: Busy: a large or long request refused") ||
              bridge.log_has("[WARNING] korvane.bridge: Reply dropped:"));
}

// /health shared the handlers' workers with client-info and local_config: with the posts held at
// a slow cloud and a flood of local_config requests, fresh health checks got 503 and the
// launcher showed the service as stopped.
TEST_F(BridgeLoopTest, HealthIsAnsweredWhileEveryWorkerIsHeld) {
  testing::FakeCloud cloud;
  testing::FakeAnswer slow = testing::FakeAnswer::json("{}");
  slow.delay = 6s;
  cloud.answer("/PostClientInfo", slow);
  // A large configuration makes each reading of it slow.
  const std::string pad(900 * 1024, 'p');
  bridge.write_config("{\"port\": " + std::to_string(port) + R"(, "mt4_port": 0, "cloud_url": ")" +
                      cloud.url() + R"(", "pad": ")" + pad + "\"}");
  ASSERT_TRUE(bridge.start_and_wait(port));
  std::vector<std::thread> posts;
  for (int i = 0; i < 32; ++i) {
    posts.emplace_back([this] {
      httplib::Client client("127.0.0.1", port);
      client.set_read_timeout(10, 0);
      client.Post("/v1/follower/client-info", R"({"userID":"K","clientID":"F"})",
                  "application/json");
    });
  }
  ASSERT_TRUE(cloud.wait_for_requests(32));
  int probes = 0;
  int answered = 0;
  {
    Flood flood(port, 300, get("/v1/local_config"), 20, true);
    for (; probes < 60; ++probes) {
      httplib::Client client("127.0.0.1", port);
      client.set_read_timeout(2, 0);
      if (auto res = client.Get("/health"); res && res->status == 200)
        ++answered;
      std::this_thread::sleep_for(50ms);
    }
  }
  EXPECT_EQ(answered, probes);
  for (auto& post : posts)
    post.join();
}

// A burst of logged lines that fills the log file moved the one before it aside and replaced
// the file moved before that: lines older than one file's worth were gone.
TEST(BridgeLogBurst, WipesNothingOlderThanTheFileBefore) {
  testing::BridgeProcess bridge;
  const int port = testing::free_port();
  bridge.write_config("{\"port\": " + std::to_string(port) + R"(, "mt4_port": 0})");
  {
    std::ofstream older(bridge.log_file().string() + ".1", std::ios::binary);
    older << "2027-01-01 00:00:00,000 [WARNING] korvane.bridge: the line to keep\r\n";
    // The current file just short of its bound.
    std::ofstream current(bridge.log_file(), std::ios::binary);
    const std::string line = std::string(1022, 'x') + "\r\n";
    for (size_t written = 0; written + 4 * line.size() < 16 * 1024 * 1024; written += line.size())
      current << line;
  }
  ASSERT_TRUE(bridge.start_and_wait(port));
  httplib::Client client("127.0.0.1", port);
  for (int i = 0; i < 200; ++i) {
    client.Post("/v1/follower/result", R"({"ticket":)" + std::to_string(i) + "}",
                "application/json");
  }
  // The access lines of the last requests reach the file within a few milliseconds.
  std::this_thread::sleep_for(500ms);
  std::string kept;
  for (const char* suffix : {"", ".1", ".2"}) {
    std::ifstream file(bridge.log_file().string() + suffix, std::ios::binary);
    kept += std::string(std::istreambuf_iterator<char>(file), {});
  }
  EXPECT_NE(kept.find("the line to keep"), std::string::npos);
}

}  // namespace
}  // namespace korvane
