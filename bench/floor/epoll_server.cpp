// The floor of the service's serving model: one thread, one epoll set, edge-triggered
// readiness, a read and a gather write per request and nothing else. It answers every request
// with the service's empty-poll reply, keeping the connection open.
//
//   floor_epoll_server --port P [--drain]
//
// With --drain each wake-up reads until the socket reports it empty (one more read, failing
// with EAGAIN), as Asio's reads do: what that read costs a request.
#include <sys/epoll.h>
#include <sys/uio.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "floor_common.h"

namespace {

using floor_bench::kReplyBody;
using floor_bench::kReplyHead;
using floor_bench::RequestEnds;

constexpr int kMaxEvents = 256;
constexpr int kMaxBatch = 16;

// A client pipelining many requests gets them answered in batches of one writev each.
bool answer(int fd, int requests) {
  iovec pieces[2 * kMaxBatch];
  while (requests > 0) {
    const int batch = std::min(requests, kMaxBatch);
    size_t total = 0;
    for (int i = 0; i < batch; ++i) {
      pieces[2 * i] = {const_cast<char*>(kReplyHead.data()), kReplyHead.size()};
      pieces[2 * i + 1] = {const_cast<char*>(kReplyBody.data()), kReplyBody.size()};
      total += kReplyHead.size() + kReplyBody.size();
    }
    // A poller reads each reply before it asks again, so the socket's buffer always has room;
    // a short write means a client that does not read, and it is dropped.
    if (::writev(fd, pieces, 2 * batch) != static_cast<ssize_t>(total))
      return false;
    requests -= batch;
  }
  return true;
}

// Reads what has arrived and answers it. Edge-triggered: a read shorter than the buffer has
// emptied the socket, and the next arrival raises a new event.
bool serve(int fd, RequestEnds& ends, bool drain) {
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof(buffer));
    if (n > 0) {
      if (!answer(fd, ends.count(buffer, static_cast<size_t>(n))))
        return false;
      if (!drain && static_cast<size_t>(n) < sizeof(buffer))
        return true;
      continue;
    }
    if (n < 0 && errno == EINTR)
      continue;
    return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
  }
}

void accept_all(int listener, int epoll, std::vector<RequestEnds>& connections) {
  for (;;) {
    const int fd = ::accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0)
      return;
    floor_bench::set_no_delay(fd);
    if (static_cast<size_t>(fd) >= connections.size())
      connections.resize(static_cast<size_t>(fd) * 2);
    connections[static_cast<size_t>(fd)].reset();
    epoll_event event{};
    event.events = EPOLLIN | EPOLLRDHUP | EPOLLET;
    event.data.fd = fd;
    if (::epoll_ctl(epoll, EPOLL_CTL_ADD, fd, &event) != 0)
      ::close(fd);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const int port = floor_bench::port_argument(argc, argv);
  if (port <= 0) {
    std::fprintf(stderr, "usage: %s --port P [--drain]\n", argv[0]);
    return 2;
  }
  const bool drain = floor_bench::has_flag(argc, argv, "--drain");
  const int listener = floor_bench::listen_on_loopback(port, SOCK_NONBLOCK);
  const int epoll = ::epoll_create1(EPOLL_CLOEXEC);
  epoll_event event{};
  event.events = EPOLLIN;
  event.data.fd = listener;
  ::epoll_ctl(epoll, EPOLL_CTL_ADD, listener, &event);
  std::vector<RequestEnds> connections(1024);
  epoll_event events[kMaxEvents];
  for (;;) {
    const int ready = ::epoll_wait(epoll, events, kMaxEvents, -1);
    for (int i = 0; i < ready; ++i) {
      const int fd = events[i].data.fd;
      if (fd == listener) {
        accept_all(listener, epoll, connections);
        continue;
      }
      // Closing the socket also takes it out of the epoll set.
      if (!serve(fd, connections[static_cast<size_t>(fd)], drain) ||
          (events[i].events & (EPOLLRDHUP | EPOLLHUP | EPOLLERR)))
        ::close(fd);
    }
  }
}
