// The real service under a memory limit, flooded with large request bodies and unfinished
// request heads on both listeners.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "support/bridge_process.h"
#include "support/child_process.h"
#include "support/ports.h"
#include "support/raw_http.h"
#include "support/sanitizers.h"

namespace korvane {
namespace {

using namespace std::chrono_literals;

// One request sent and its answer read without blocking, among many at once.
struct Exchange {
  int fd = -1;
  size_t sent = 0;
  std::string answer;
  bool done = false;
};

int connect_nonblocking(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
  return fd;
}

// Sends `request` on every connection at once and reads until each has an answer head or is
// closed; gives what each received.
std::vector<std::string> exchange_all(const std::vector<int>& ports, size_t per_port,
                                      const std::string& request, std::chrono::seconds time_limit) {
  std::vector<Exchange> all;
  for (int port : ports) {
    for (size_t i = 0; i < per_port; ++i) {
      Exchange e;
      e.fd = connect_nonblocking(port);
      all.push_back(std::move(e));
    }
  }
  const auto until = std::chrono::steady_clock::now() + time_limit;
  std::vector<pollfd> waits;
  char buffer[4096];
  for (;;) {
    waits.clear();
    std::vector<Exchange*> open;
    for (Exchange& e : all) {
      if (e.done)
        continue;
      const short events = e.sent < request.size() ? (POLLOUT | POLLIN) : POLLIN;
      waits.push_back(pollfd{e.fd, events, 0});
      open.push_back(&e);
    }
    if (open.empty() || std::chrono::steady_clock::now() > until)
      break;
    if (::poll(waits.data(), waits.size(), 1000) < 0)
      break;
    for (size_t i = 0; i < waits.size(); ++i) {
      Exchange& e = *open[i];
      if ((waits[i].revents & POLLOUT) && e.sent < request.size()) {
        const ssize_t n =
            ::send(e.fd, request.data() + e.sent, request.size() - e.sent, MSG_NOSIGNAL);
        if (n > 0)
          e.sent += static_cast<size_t>(n);
      }
      if (waits[i].revents & (POLLIN | POLLHUP | POLLERR)) {
        const ssize_t n = ::recv(e.fd, buffer, sizeof(buffer), 0);
        if (n > 0)
          e.answer.append(buffer, static_cast<size_t>(n));
        // A whole head is the answer; a refusal may also come before the body is sent.
        if (n <= 0 || e.answer.find("\r\n\r\n") != std::string::npos)
          e.done = true;
      }
    }
  }
  std::vector<std::string> answers;
  for (Exchange& e : all) {
    ::close(e.fd);
    answers.push_back(e.answer);
  }
  return answers;
}

TEST(MemoryLimit, SixHundredLargeArrayBodiesOnEachListenerAreAllAnsweredAndTheServiceLives) {
  constexpr size_t kPerListener = 600;
  constexpr rlim_t kMemory = 1024ull * 1024 * 1024;
  if (testing::SANITIZED)
    GTEST_SKIP() << "a sanitizer's runtime reserves terabytes of address space for its shadow";
  rlimit files{};
  ::getrlimit(RLIMIT_NOFILE, &files);
  if (files.rlim_max < 2 * kPerListener + 256)
    GTEST_SKIP() << "the open-files limit is too low for this test";
  files.rlim_cur = files.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &files);

  testing::BridgeProcess bridge;
  const int port = testing::free_port();
  const int mt4 = testing::free_port();
  bridge.write_config("{\"port\": " + std::to_string(port) + ", \"mt4_port\": " +
                      std::to_string(mt4) + ", \"cloud_url\": \"http://127.0.0.1:9/\"}");
  ASSERT_TRUE(bridge.start_and_wait(port));
  ASSERT_TRUE(testing::wait_for_health(mt4, 5s));
  // Under Wine the flood runs without the limit: Wine reserves more address space than that for
  // itself, and Windows has no such limit to meet.
  if (!testing::BridgeProcess::under_wine()) {
    const rlimit memory{kMemory, kMemory};
    ASSERT_EQ(::prlimit(bridge.process()->pid(), RLIMIT_AS, &memory, nullptr), 0);
  }

  // 1 MiB of empty arrays: legal JSON whose tree would be many times its size.
  std::string body = "[";
  while (body.size() < 1024 * 1024 - 4)
    body += "[],";
  body += "[]]";
  const std::string request =
      "POST /v1/master/signal HTTP/1.1\r\nHost: 127.0.0.1\r\n"
      "Content-Type: application/json\r\nContent-Length: " +
      std::to_string(body.size()) + "\r\n\r\n" + body;
  const auto answers = exchange_all({port, mt4}, kPerListener, request, 120s);

  size_t refused_busy = 0;
  for (const std::string& answer : answers) {
    ASSERT_TRUE(answer.starts_with("HTTP/1.1 ")) << "every request is answered: " << answer;
    const int status = std::stoi(answer.substr(9, 3));
    EXPECT_TRUE(status == 400 || status == 503) << answer.substr(0, 200);
    if (status == 503) {
      ++refused_busy;
      EXPECT_NE(answer.find("\r\nRetry-After: 1\r\n"), std::string::npos);
    }
  }
  RecordProperty("refused_busy", static_cast<int>(refused_busy));
  EXPECT_TRUE(testing::wait_for_health(port, 5s)) << "the service is alive";
  EXPECT_TRUE(testing::wait_for_health(mt4, 5s));
}

// The most memory the process has held so far (VmHWM), in bytes; 0 when unknown.
size_t peak_resident_bytes(int pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("VmHWM:"))
      return std::stoull(line.substr(6)) * 1024;
  }
  return 0;
}

// Connections that each send `head` as fast as they are read and then wait, still open; what
// each received.
struct HeldConnection {
  int fd = -1;
  size_t sent = 0;
  std::string answer;
  bool closed = false;
};

// Opens `per_port` connections on each port and sends `bytes` on each, until every one has sent
// them all or was closed, or `time_limit` passes.
std::vector<HeldConnection> send_and_hold(const std::vector<int>& ports, size_t per_port,
                                          const std::string& bytes,
                                          std::chrono::seconds time_limit) {
  std::vector<HeldConnection> all;
  for (int port : ports) {
    for (size_t i = 0; i < per_port; ++i) {
      HeldConnection c;
      c.fd = connect_nonblocking(port);
      all.push_back(std::move(c));
    }
  }
  const auto until = std::chrono::steady_clock::now() + time_limit;
  std::vector<pollfd> waits;
  std::vector<HeldConnection*> open;
  char buffer[4096];
  for (;;) {
    waits.clear();
    open.clear();
    for (HeldConnection& c : all) {
      if (c.closed || c.sent == bytes.size())
        continue;
      waits.push_back(pollfd{c.fd, POLLOUT | POLLIN, 0});
      open.push_back(&c);
    }
    if (open.empty() || std::chrono::steady_clock::now() > until)
      break;
    if (::poll(waits.data(), waits.size(), 1000) < 0)
      break;
    for (size_t i = 0; i < waits.size(); ++i) {
      HeldConnection& c = *open[i];
      if (waits[i].revents & POLLOUT) {
        const ssize_t n = ::send(c.fd, bytes.data() + c.sent, bytes.size() - c.sent, MSG_NOSIGNAL);
        if (n > 0)
          c.sent += static_cast<size_t>(n);
      }
      if (waits[i].revents & (POLLIN | POLLHUP | POLLERR)) {
        const ssize_t n = ::recv(c.fd, buffer, sizeof(buffer), 0);
        if (n > 0)
          c.answer.append(buffer, static_cast<size_t>(n));
        else
          c.closed = true;
      }
    }
  }
  return all;
}

void take_answers(std::vector<HeldConnection>& held) {
  char buffer[4096];
  for (HeldConnection& c : held) {
    ssize_t n = 0;
    while (!c.closed && (n = ::recv(c.fd, buffer, sizeof(buffer), MSG_DONTWAIT)) > 0)
      c.answer.append(buffer, static_cast<size_t>(n));
  }
}

// 9,000 connections per listener, each holding a 65,000-byte head it never finishes (one more
// byte after the rest, as a caller keeping it alive would send), once took 130 KiB each outside
// every bound: the service grew past 2 GiB and, limited to 1 GiB, was killed.
TEST(MemoryLimit, UnfinishedHeadsOnThousandsOfConnectionsStayWithinTheBoundAndHealthAnswers) {
  constexpr size_t kPerListener = 4500;
  constexpr rlim_t kMemory = 1024ull * 1024 * 1024;
  // Well under the limit: what the bounds allow, and room to spare.
  constexpr size_t kMostResident = 512ull * 1024 * 1024;
  if (testing::SANITIZED)
    GTEST_SKIP() << "a sanitizer's runtime reserves terabytes of address space for its shadow";
  if (testing::BridgeProcess::under_wine())
    GTEST_SKIP() << "Wine reserves more address space than the limit for itself";
  rlimit files{};
  ::getrlimit(RLIMIT_NOFILE, &files);
  if (files.rlim_max < 2 * kPerListener + 256)
    GTEST_SKIP() << "the open-files limit is too low for this test";
  files.rlim_cur = files.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &files);

  testing::BridgeProcess bridge;
  const int port = testing::free_port();
  const int mt4 = testing::free_port();
  bridge.write_config("{\"port\": " + std::to_string(port) + ", \"mt4_port\": " +
                      std::to_string(mt4) + ", \"cloud_url\": \"http://127.0.0.1:9/\"}");
  bridge.limit_address_space(kMemory);
  ASSERT_TRUE(bridge.start_and_wait(port));
  ASSERT_TRUE(testing::wait_for_health(mt4, 5s));

  std::string head = "GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Pad: ";
  head.resize(65000, 'p');
  auto held = send_and_hold({port, mt4}, kPerListener, head, 60s);
  // One byte more on each connection still open: a head kept growing.
  for (HeldConnection& c : held) {
    if (!c.closed)
      ::send(c.fd, "p", 1, MSG_NOSIGNAL);
  }
  // Until the service has read all of it (or can read no more).
  const auto until = std::chrono::steady_clock::now() + 30s;
  while (testing::unread_bytes({port, mt4}) > 0 && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(100ms);
  take_answers(held);
  EXPECT_TRUE(testing::wait_for_health(port, 10s)) << "answers while the heads are held";
  EXPECT_TRUE(testing::wait_for_health(mt4, 10s));
  ASSERT_FALSE(bridge.process()->wait_exit(std::chrono::milliseconds(0)).has_value());
  const size_t peak = peak_resident_bytes(bridge.process()->pid());
  EXPECT_GT(peak, 0u);
  EXPECT_LT(peak, kMostResident) << "peak resident size " << peak / (1024 * 1024) << " MiB";

  size_t refused = 0;
  for (HeldConnection& c : held) {
    // A connection refused for room was told why before it was closed.
    if (!c.answer.empty()) {
      EXPECT_TRUE(c.answer.starts_with("HTTP/1.1 503 ")) << c.answer.substr(0, 200);
      ++refused;
    }
    ::close(c.fd);
  }
  RecordProperty("refused", static_cast<int>(refused));
  EXPECT_GT(refused, 0u) << "more heads than the bound holds";
}

}  // namespace
}  // namespace korvane
