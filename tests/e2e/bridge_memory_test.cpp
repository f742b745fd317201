// The real service under a memory limit, flooded with large request bodies on both listeners.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "support/bridge_process.h"
#include "support/child_process.h"
#include "support/ports.h"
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

}  // namespace
}  // namespace korvane
