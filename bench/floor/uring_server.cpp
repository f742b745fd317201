// The same server on io_uring: one thread, one io_uring_enter per turn, in which the replies
// of the last turn are sent and the next completions awaited. Each connection has one multishot
// receive drawing on a ring of provided buffers, so a request costs no system call of its own;
// where the kernel lacks those (or with --plain-recv) each receive is armed again after it
// completes, into the connection's own buffer.
//
//   floor_uring_server --port P [--plain-recv]
//
// It exits with status 1 when io_uring is refused (a seccomp filter, io_uring_disabled).
#include <liburing.h>
#include <sys/mman.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <vector>

#include "floor_common.h"

namespace {

using floor_bench::RequestEnds;
using floor_bench::WholeReply;

constexpr unsigned kQueueDepth = 1024;
constexpr unsigned kCompletionDepth = 8192;
constexpr unsigned kBuffers = 1024;  // a power of two, as the buffer ring needs
constexpr unsigned kBufferSize = 2048;
constexpr int kBufferGroup = 0;
constexpr int kMaxBatch = 16;

enum Kind : uint64_t { kAccept = 1, kReceive = 2, kSend = 3 };

uint64_t tag(Kind kind, int fd) {
  return (static_cast<uint64_t>(kind) << 32) | unsigned(fd);
}
Kind kind_of(uint64_t data) {
  return static_cast<Kind>(data >> 32);
}
int fd_of(uint64_t data) {
  return static_cast<int>(data & 0xffffffffu);
}

// kMaxBatch copies of the reply, so that pipelined requests are answered in one send.
struct Replies {
  char bytes[kMaxBatch * WholeReply::size()];
  Replies() {
    const WholeReply one;
    for (int i = 0; i < kMaxBatch; ++i)
      std::memcpy(bytes + i * WholeReply::size(), one.bytes, WholeReply::size());
  }
};

struct Connection {
  RequestEnds ends;
  std::unique_ptr<char[]> buffer;  // only for plain receives
};

class Server {
 public:
  Server(int listener, bool plain) : listener_(listener) {
    io_uring_params params{};
    // Completions are handled only inside our own io_uring_enter, by this one thread: the
    // kernel need not interrupt the thread to run them.
    params.flags = IORING_SETUP_CQSIZE | IORING_SETUP_SINGLE_ISSUER | IORING_SETUP_DEFER_TASKRUN;
    params.cq_entries = kCompletionDepth;
    int rc = io_uring_queue_init_params(kQueueDepth, &ring_, &params);
    if (rc == -EINVAL) {
      params = io_uring_params{};
      params.flags = IORING_SETUP_CQSIZE;
      params.cq_entries = kCompletionDepth;
      rc = io_uring_queue_init_params(kQueueDepth, &ring_, &params);
    }
    if (rc < 0) {
      std::fprintf(stderr, "io_uring refused: %s\n", std::strerror(-rc));
      std::exit(1);
    }
    multishot_ = !plain && provide_buffers();
    std::fprintf(stderr, "receives: %s\n", multishot_ ? "multishot, provided buffers" : "plain");
  }

  [[noreturn]] void run() {
    arm_accept();
    for (;;) {
      // The turn's one system call: what was queued goes out, and the next completions come in.
      io_uring_submit_and_wait(&ring_, 1);
      unsigned head;
      unsigned seen = 0;
      io_uring_cqe* cqe;
      io_uring_for_each_cqe(&ring_, head, cqe) {
        handle(*cqe);
        ++seen;
      }
      io_uring_cq_advance(&ring_, seen);
      if (returned_ > 0) {
        io_uring_buf_ring_advance(buffers_, returned_);
        returned_ = 0;
      }
    }
  }

 private:
  bool provide_buffers() {
    const size_t ring_bytes = kBuffers * sizeof(io_uring_buf);
    void* ring =
        ::mmap(nullptr, ring_bytes, PROT_READ | PROT_WRITE, MAP_ANONYMOUS | MAP_PRIVATE, -1, 0);
    if (ring == MAP_FAILED)
      return false;
    buffers_ = static_cast<io_uring_buf_ring*>(ring);
    io_uring_buf_ring_init(buffers_);
    io_uring_buf_reg registration{};
    registration.ring_addr = reinterpret_cast<uint64_t>(ring);
    registration.ring_entries = kBuffers;
    registration.bgid = kBufferGroup;
    if (io_uring_register_buf_ring(&ring_, &registration, 0) != 0) {
      ::munmap(ring, ring_bytes);
      buffers_ = nullptr;
      return false;
    }
    memory_ = std::make_unique<char[]>(size_t{kBuffers} * kBufferSize);
    for (unsigned i = 0; i < kBuffers; ++i)
      give_back(static_cast<uint16_t>(i));
    io_uring_buf_ring_advance(buffers_, returned_);
    returned_ = 0;
    return true;
  }

  char* buffer_at(uint16_t id) { return memory_.get() + size_t{id} * kBufferSize; }

  void give_back(uint16_t id) {
    io_uring_buf_ring_add(buffers_, buffer_at(id), kBufferSize, id,
                          io_uring_buf_ring_mask(kBuffers), returned_++);
  }

  io_uring_sqe* next_entry() {
    io_uring_sqe* sqe = io_uring_get_sqe(&ring_);
    while (!sqe) {
      io_uring_submit(&ring_);
      sqe = io_uring_get_sqe(&ring_);
    }
    return sqe;
  }

  void arm_accept() {
    io_uring_sqe* sqe = next_entry();
    io_uring_prep_multishot_accept(sqe, listener_, nullptr, nullptr, SOCK_CLOEXEC);
    io_uring_sqe_set_data64(sqe, tag(kAccept, listener_));
  }

  void arm_receive(int fd) {
    io_uring_sqe* sqe = next_entry();
    if (multishot_) {
      io_uring_prep_recv_multishot(sqe, fd, nullptr, 0, 0);
      sqe->flags |= IOSQE_BUFFER_SELECT;
      sqe->buf_group = kBufferGroup;
    } else {
      Connection& connection = connections_[static_cast<size_t>(fd)];
      if (!connection.buffer)
        connection.buffer = std::make_unique<char[]>(kBufferSize);
      io_uring_prep_recv(sqe, fd, connection.buffer.get(), kBufferSize, 0);
    }
    io_uring_sqe_set_data64(sqe, tag(kReceive, fd));
  }

  // Only failed sends report back. MSG_WAITALL has the kernel finish a short send itself.
  void send_replies(int fd, int requests) {
    while (requests > 0) {
      const int batch = std::min(requests, kMaxBatch);
      io_uring_sqe* sqe = next_entry();
      io_uring_prep_send(sqe, fd, replies_.bytes, size_t(batch) * WholeReply::size(),
                         MSG_NOSIGNAL | MSG_WAITALL);
      sqe->flags |= IOSQE_CQE_SKIP_SUCCESS;
      io_uring_sqe_set_data64(sqe, tag(kSend, fd));
      requests -= batch;
    }
  }

  void handle(const io_uring_cqe& cqe) {
    const int fd = fd_of(cqe.user_data);
    switch (kind_of(cqe.user_data)) {
      case kAccept:
        if (cqe.res >= 0)
          open(cqe.res);
        if (!(cqe.flags & IORING_CQE_F_MORE))
          arm_accept();
        return;
      case kReceive:
        return received(fd, cqe);
      case kSend:
        // The receive then ends, and the connection with it.
        ::shutdown(fd, SHUT_RDWR);
        return;
    }
  }

  void open(int fd) {
    floor_bench::set_no_delay(fd);
    if (static_cast<size_t>(fd) >= connections_.size())
      connections_.resize(static_cast<size_t>(fd) * 2 + 1);
    connections_[static_cast<size_t>(fd)].ends.reset();
    arm_receive(fd);
  }

  void received(int fd, const io_uring_cqe& cqe) {
    Connection& connection = connections_[static_cast<size_t>(fd)];
    const bool more = cqe.flags & IORING_CQE_F_MORE;
    if (cqe.res > 0) {
      const char* data = connection.buffer.get();
      if (cqe.flags & IORING_CQE_F_BUFFER) {
        const auto id = static_cast<uint16_t>(cqe.flags >> IORING_CQE_BUFFER_SHIFT);
        data = buffer_at(id);
        // Handed back now, seen by the kernel only once the turn's completions are done: the
        // bytes are read below, before then.
        give_back(id);
      }
      send_replies(fd, connection.ends.count(data, static_cast<size_t>(cqe.res)));
      if (!more)
        arm_receive(fd);
      return;
    }
    if (more)
      return;
    if (cqe.res == -ENOBUFS)
      return arm_receive(fd);  // every buffer was in use; they are back after this turn
    if (cqe.res == -EINVAL && multishot_) {
      // A kernel without multishot receives refuses the first one.
      multishot_ = false;
      std::fprintf(stderr, "receives: plain (multishot refused)\n");
      return arm_receive(fd);
    }
    ::close(fd);  // the client closed, or the connection failed
  }

  int listener_;
  io_uring ring_{};
  bool multishot_ = false;
  io_uring_buf_ring* buffers_ = nullptr;
  std::unique_ptr<char[]> memory_;
  int returned_ = 0;
  std::vector<Connection> connections_ = std::vector<Connection>(1024);
  const Replies replies_;
};

}  // namespace

int main(int argc, char** argv) {
  const int port = floor_bench::port_argument(argc, argv);
  if (port <= 0) {
    std::fprintf(stderr, "usage: %s --port P [--plain-recv]\n", argv[0]);
    return 2;
  }
  Server server(floor_bench::listen_on_loopback(port, 0),
                floor_bench::has_flag(argc, argv, "--plain-recv"));
  server.run();
}
