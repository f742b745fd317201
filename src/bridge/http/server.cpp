#include "bridge/http/server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <spdlog/spdlog.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

#include "bridge/http/connection.h"
#include "bridge/http/connection_table.h"

namespace korvane::bridge::http {

namespace {

// Out of descriptors, the accept loop pauses this long between tries instead of spinning.
constexpr std::chrono::milliseconds kDescriptorPause{10};
// Warnings of the same trouble at most this often.
constexpr std::chrono::seconds kWarningInterval{10};

// One warning per interval for a trouble that repeats.
class RateLimitedWarning {
 public:
  bool due() {
    std::lock_guard lock(mutex_);
    const auto now = std::chrono::steady_clock::now();
    if (logged_ && now - last_ < kWarningInterval)
      return false;
    logged_ = true;
    last_ = now;
    return true;
  }

 private:
  std::mutex mutex_;
  bool logged_ = false;
  std::chrono::steady_clock::time_point last_{};
};

int open_reserve_descriptor() {
  return ::open("/dev/null", O_RDONLY | O_CLOEXEC);
}

}  // namespace

class HttpServer::Impl {
 public:
  Impl(const Router& router, std::shared_ptr<spdlog::logger> log, ServerLimits limits)
      : log_(std::move(log)),
        limits_(limits),
        table_(limits_.max_connections),
        context_{router, log_.get(), limits_, table_} {}

  ~Impl() {
    if (listen_fd_ >= 0)
      ::close(listen_fd_);
    if (reserve_fd_ >= 0)
      ::close(reserve_fd_);
  }

  Result<int> bind(const std::string& host, int port) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(port);
    if (int rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found); rc != 0)
      return Result<int>::failure(gai_strerror(rc));
    std::string error = "no usable address";
    for (addrinfo* ai = found; ai != nullptr; ai = ai->ai_next) {
      const int fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC, ai->ai_protocol);
      if (fd < 0) {
        error = std::strerror(errno);
        continue;
      }
      int on = 1;
      ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
      if (::bind(fd, ai->ai_addr, ai->ai_addrlen) != 0 ||
          ::listen(fd, limits_.listen_backlog) != 0) {
        error = std::strerror(errno);
        ::close(fd);
        continue;
      }
      sockaddr_storage bound{};
      socklen_t len = sizeof(bound);
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &len);
      const int bound_port = bound.ss_family == AF_INET6
                                 ? ntohs(reinterpret_cast<const sockaddr_in6&>(bound).sin6_port)
                                 : ntohs(reinterpret_cast<const sockaddr_in&>(bound).sin_port);
      ::freeaddrinfo(found);
      listen_fd_ = fd;
      reserve_fd_ = open_reserve_descriptor();
      return Result<int>::success(bound_port);
    }
    ::freeaddrinfo(found);
    return Result<int>::failure(error);
  }

  bool serve() {
    if (listen_fd_ < 0)
      return false;
    while (!stopping_.load()) {
      const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd >= 0) {
        start_connection(fd);
        continue;
      }
      if (stopping_.load())
        break;
      const int error = errno;
      if (error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM) {
        out_of_descriptors(error);
      } else if (error == EBADF || error == EINVAL || error == ENOTSOCK) {
        break;  // the listener is gone
      }
    }
    table_.close_all();
    table_.wait_until_empty();
    return true;
  }

  void stop() {
    if (stopping_.exchange(true))
      return;
    // Wakes the accept loop; the socket itself is closed with the server.
    if (listen_fd_ >= 0)
      ::shutdown(listen_fd_, SHUT_RDWR);
  }

 private:
  void start_connection(int fd) {
    ConnectionEntry* entry = new (std::nothrow) ConnectionEntry(fd);
    if (entry == nullptr || !table_.admit(*entry)) {
      delete entry;
      ::close(fd);
      return;
    }
    try {
      std::thread([this, entry] {
        std::unique_ptr<ConnectionEntry> owned(entry);
        serve_connection(*owned, context_);
      }).detach();
    } catch (const std::system_error& e) {
      // No thread for it: this connection ends, the service goes on.
      table_.remove(*entry);
      ::close(fd);
      delete entry;
      if (log_ && thread_warning_.due())
        log_->warn("Cannot start a connection thread ({}); connection closed", e.what());
    }
  }

  // No descriptor is left for a new connection: the longest-idle kept-alive connection makes
  // room; when none is idle the waiting caller is taken with the reserve descriptor and closed,
  // so that it is refused rather than left to be retried in a busy loop.
  void out_of_descriptors(int error) {
    if (log_ && descriptor_warning_.due())
      log_->warn("Cannot accept a connection: {}", std::strerror(error));
    if (!table_.close_longest_idle() && reserve_fd_ >= 0) {
      ::close(reserve_fd_);
      const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd >= 0)
        ::close(fd);
      reserve_fd_ = open_reserve_descriptor();
    }
    ::poll(nullptr, 0, static_cast<int>(kDescriptorPause.count()));
  }

  std::shared_ptr<spdlog::logger> log_;
  const ServerLimits limits_;
  ConnectionTable table_;
  const ConnectionContext context_;
  int listen_fd_ = -1;
  int reserve_fd_ = -1;
  std::atomic<bool> stopping_{false};
  RateLimitedWarning thread_warning_;
  RateLimitedWarning descriptor_warning_;
};

HttpServer::HttpServer(const Router& router, std::shared_ptr<spdlog::logger> log,
                       ServerLimits limits)
    : impl_(std::make_unique<Impl>(router, std::move(log), limits)) {}

HttpServer::~HttpServer() {
  stop();
}

Status HttpServer::bind(const std::string& host, int port) {
  auto bound = impl_->bind(host, port);
  if (!bound)
    return Status::failure(bound.error());
  bound_port_ = *bound;
  return Status::success();
}

int HttpServer::port() const {
  return bound_port_;
}

bool HttpServer::serve() {
  return impl_->serve();
}

void HttpServer::stop() {
  if (impl_)
    impl_->stop();
}

Status probe_port(const std::string& host, int port) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(port);
  if (int rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found); rc != 0) {
    return Status::failure(gai_strerror(rc));
  }
  std::string error = "no usable address";
  for (addrinfo* ai = found; ai != nullptr; ai = ai->ai_next) {
    int fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC, ai->ai_protocol);
    if (fd < 0) {
      error = std::strerror(errno);
      continue;
    }
    int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
    const bool bound = ::bind(fd, ai->ai_addr, ai->ai_addrlen) == 0;
    if (!bound)
      error = std::strerror(errno);
    ::close(fd);
    if (bound) {
      ::freeaddrinfo(found);
      return Status::success();
    }
  }
  ::freeaddrinfo(found);
  return Status::failure(error);
}

}  // namespace korvane::bridge::http
