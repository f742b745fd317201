// A fixed-rate HTTP/1.1 load: N keep-alive connections, each sending one GET at a steady rate
// and waiting for its answer before the next (as an EA's timer does), each at its own phase.
// Prints the requests answered, the latency percentiles and the failures, one line:
//
//   poll_rate_bench --port P --path /v1/follower/orders?... --connections 50 --rate 100 --seconds 10
//
// A connection the server closes (its keep-alive allowance used up) is opened again.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// A port of 0 stands for "not given", which main refuses. The rate applies to each connection, so
// the defaults plan about 10 x 100 x 10 = 10,000 requests.
struct Options {
  int port = 0;
  std::string path = "/";
  int connections = 10;
  double rate = 100;
  double seconds = 10;
};

int connect_to(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0)
    return -1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
    ::close(fd);
    return -1;
  }
  // Without TCP_NODELAY the kernel may hold back a small segment while earlier data is
  // unacknowledged, and that wait would show up as server latency.
  int on = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
  return fd;
}

// Reads one whole answer (head and Content-Length body); false when the connection ended.
// `closing` tells whether the server said it closes after it.
bool read_answer(int fd, std::string& buffer, bool& closing) {
  buffer.clear();
  char chunk[4096];
  size_t head_end = std::string::npos;
  size_t total = 0;
  for (;;) {
    const ssize_t n = ::recv(fd, chunk, sizeof(chunk), 0);
    // Zero means the peer closed and a negative value an error; either way the answer is
    // incomplete and the caller must drop the connection.
    if (n <= 0)
      return false;
    buffer.append(chunk, static_cast<size_t>(n));
    if (head_end == std::string::npos) {
      head_end = buffer.find("\r\n\r\n");
      if (head_end == std::string::npos)
        continue;
      // The 16 skips the header name, colon and space. With the head ending at 120 and a length of
      // 35, the answer is whole at 120 + 4 + 35 = 159 bytes. A match past head_end lies in the
      // body and is ignored; no match counts as an empty body.
      const size_t at = buffer.find("Content-Length: ");
      const size_t length = at < head_end ? std::strtoul(buffer.c_str() + at + 16, nullptr, 10) : 0;
      total = head_end + 4 + length;
      closing = buffer.find("Connection: close") < head_end;
    }
    // Reached only once the head is known: total is still 0 before that, and any first chunk would
    // pass as a whole answer.
    if (buffer.size() >= total)
      return true;
  }
}

// Each connection's thread writes its own Tally and main reads it after the join, so no lock is
// needed.
struct Tally {
  std::vector<double> latencies_us;
  size_t failures = 0;
};

// Sends are due at fixed times, and an answer slower than the period makes the following sends go
// out at once until the schedule is caught up. At rate 100 the period is 10 ms, so after a 25 ms
// answer the two sends that fell due meanwhile follow without sleeping.
void run_connection(const Options& options, Clock::time_point start, Clock::time_point end,
                    unsigned seed, Tally& tally) {
  const std::string request =
      "GET " + options.path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept: */*\r\n\r\n";
  const auto period = std::chrono::duration_cast<Clock::duration>(
      std::chrono::duration<double>(1.0 / options.rate));
  std::mt19937 random(seed);
  // The first send falls on a random tick within one period, which keeps the connections from
  // sending in step.
  auto next = start + Clock::duration(std::uniform_int_distribution<Clock::rep>(
                          0, period.count() - 1)(random));
  std::string buffer;
  int fd = -1;
  while (next < end) {
    std::this_thread::sleep_until(next);
    // Advancing from the due time rather than from now avoids drift, and doing it before anything
    // can fail means a `continue` moves on to the next slot.
    next += period;
    if (fd < 0 && (fd = connect_to(options.port)) < 0) {
      ++tally.failures;
      continue;
    }
    // Taken after any connect, so opening a connection is not part of the latency.
    const auto sent = Clock::now();
    bool closing = false;
    // MSG_NOSIGNAL turns a send on a closed connection into an error return; otherwise SIGPIPE
    // would end the whole benchmark.
    if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) !=
            static_cast<ssize_t>(request.size()) ||
        !read_answer(fd, buffer, closing)) {
      ++tally.failures;
      ::close(fd);
      fd = -1;
      continue;
    }
    tally.latencies_us.push_back(
        std::chrono::duration<double, std::micro>(Clock::now() - sent).count());
    // An announced close is not a failure; the next slot opens a new connection.
    if (closing) {
      ::close(fd);
      fd = -1;
    }
  }
  if (fd >= 0)
    ::close(fd);
}

// Reorders the values but keeps their number, so it can be called repeatedly on one vector. For 5
// values and p = 0.50 the index is 2, the middle one; the min keeps p = 1 inside the vector.
double percentile(std::vector<double>& values, double p) {
  if (values.empty())
    return 0;
  const size_t at = std::min(values.size() - 1, static_cast<size_t>(p * values.size()));
  std::nth_element(values.begin(), values.begin() + static_cast<long>(at), values.end());
  return values[at];
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  // Arguments are taken in pairs: an unknown name is skipped with its value, and a last name
  // without a value is ignored.
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string name = argv[i];
    const char* value = argv[i + 1];
    if (name == "--port")
      options.port = std::atoi(value);
    else if (name == "--path")
      options.path = value;
    else if (name == "--connections")
      options.connections = std::atoi(value);
    else if (name == "--rate")
      options.rate = std::atof(value);
    else if (name == "--seconds")
      options.seconds = std::atof(value);
  }
  if (options.port <= 0 || options.connections <= 0 || options.rate <= 0) {
    std::fprintf(stderr, "usage: %s --port P [--path /x] [--connections N] [--rate R/s] "
                         "[--seconds S]\n", argv[0]);
    return 2;
  }
  // The 100 ms lead gives the threads time to start before their first send is due.
  const auto start = Clock::now() + std::chrono::milliseconds(100);
  const auto end = start + std::chrono::duration_cast<Clock::duration>(
                               std::chrono::duration<double>(options.seconds));
  // Sized once and never grown, so the references handed to the threads stay valid until the join.
  std::vector<Tally> tallies(static_cast<size_t>(options.connections));
  std::vector<std::thread> threads;
  for (int i = 0; i < options.connections; ++i) {
    // std::thread copies its arguments, hence the reference wrappers. Fixed, distinct seeds give
    // each connection its own phase, the same in every run.
    threads.emplace_back(run_connection, std::cref(options), start, end, 1234u + i,
                         std::ref(tallies[static_cast<size_t>(i)]));
  }
  for (auto& thread : threads)
    thread.join();
  std::vector<double> all;
  size_t failures = 0;
  for (auto& tally : tallies) {
    all.insert(all.end(), tally.latencies_us.begin(), tally.latencies_us.end());
    failures += tally.failures;
  }
  const size_t answered = all.size();
  std::printf("requests=%zu p50_us=%.1f p99_us=%.1f failures=%zu\n", answered,
              percentile(all, 0.50), percentile(all, 0.99), failures);
  return failures == 0 ? 0 : 1;
}
