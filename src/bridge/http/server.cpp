#include "bridge/http/server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/basic_socket_acceptor.hpp>
#include <boost/asio/basic_waitable_timer.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>

#include <spdlog/spdlog.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include "bridge/http/caller_check.h"
#include "bridge/http/connection.h"
#include "bridge/http/connection_table.h"
#include "bridge/rate_limits.h"
#include "platform/threads.h"

namespace korvane::bridge::http {

namespace {

namespace asio = boost::asio;
using boost::system::error_code;
using Executor = asio::io_context::executor_type;
using Acceptor = asio::basic_socket_acceptor<asio::ip::tcp, Executor>;
using PauseTimer =
    asio::basic_waitable_timer<std::chrono::steady_clock,
                               asio::wait_traits<std::chrono::steady_clock>, Executor>;

// Out of descriptors, the accept loop pauses this long between tries instead of spinning.
constexpr std::chrono::milliseconds kDescriptorPause{10};
int open_reserve_descriptor() {
  return ::open("/dev/null", O_RDONLY | O_CLOEXEC);
}

bool out_of_resources(const error_code& ec) {
  const int error = ec.value();
  return ec.category() == asio::error::get_system_category() &&
         (error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM);
}

}  // namespace

class HttpServer::Impl {
 public:
  Impl(const Router& router, std::shared_ptr<spdlog::logger> log, ServerLimits limits,
       std::shared_ptr<WorkerPool> workers, std::shared_ptr<BodyBudget> bodies)
      : log_(std::move(log)),
        limits_(limits),
        workers_(workers ? std::move(workers) : std::make_shared<WorkerPool>()),
        bodies_(bodies ? std::move(bodies) : std::make_shared<BodyBudget>()),
        access_(log_),
        table_(limits_.max_connections, std::chrono::milliseconds(limits_.slow_request_ms)),
        context_{router,
                 access_,
                 limits_,
                 table_,
                 *workers_,
                 *bodies_,
                 is_loopback_address(limits_.listen_host)} {
    loops_.reserve(IO_THREADS_PER_LISTENER);
    for (size_t i = 0; i < IO_THREADS_PER_LISTENER; ++i) {
      // One thread per loop: the loops need no locks of their own.
      loops_.push_back(std::make_unique<asio::io_context>(1));
    }
    acceptor_.emplace(loops_.front()->get_executor());
    pause_.emplace(loops_.front()->get_executor());
  }

  ~Impl() {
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
      const bool v6 = bound.ss_family == AF_INET6;
      const int bound_port = v6 ? ntohs(reinterpret_cast<const sockaddr_in6&>(bound).sin6_port)
                                : ntohs(reinterpret_cast<const sockaddr_in&>(bound).sin_port);
      ::freeaddrinfo(found);
      error_code ec;
      acceptor_->assign(v6 ? asio::ip::tcp::v6() : asio::ip::tcp::v4(), fd, ec);
      if (!ec)
        acceptor_->non_blocking(true, ec);
      if (ec) {
        ::close(fd);
        return Result<int>::failure(ec.message());
      }
      reserve_fd_ = open_reserve_descriptor();
      return Result<int>::success(bound_port);
    }
    ::freeaddrinfo(found);
    return Result<int>::failure(error);
  }

  bool serve() {
    if (!acceptor_->is_open())
      return false;
    // Further loops run on threads of their own, kept running until the stop.
    std::vector<asio::executor_work_guard<Executor>> keep;
    std::vector<std::thread> threads;
    for (size_t i = 1; i < loops_.size(); ++i) {
      keep.push_back(asio::make_work_guard(*loops_[i]));
      try {
        threads.emplace_back([loop = loops_[i].get()] {
          platform::name_this_thread("http-io");
          run(*loop);
        });
      } catch (const std::system_error&) {
        keep.pop_back();
        break;
      }
    }
    {
      std::lock_guard lock(stop_mutex_);
      keep_extra_ = &keep;
    }
    if (!stopping_.load())
      accept();
    run(*loops_.front());
    {
      std::lock_guard lock(stop_mutex_);
      keep_extra_ = nullptr;
    }
    keep.clear();
    for (std::thread& thread : threads)
      thread.join();
    return true;
  }

  void stop() {
    if (stopping_.exchange(true))
      return;
    // Everything ends at once, on the loop: the listener, the pause, every connection.
    asio::post(*loops_.front(), [this] {
      error_code ec;
      acceptor_->close(ec);
      pause_->cancel();
      table_.close_all();
      std::lock_guard lock(stop_mutex_);
      if (keep_extra_)
        keep_extra_->clear();
    });
  }

 private:
  static void run(asio::io_context& loop) {
    for (;;) {
      try {
        loop.run();
        return;
      } catch (...) {
        // A handler ran out of memory; the loop goes on.
      }
    }
  }

  void accept() {
    asio::io_context& loop = *loops_[next_loop_];
    next_loop_ = (next_loop_ + 1) % loops_.size();
    acceptor_->async_accept(loop, [this](const error_code& ec, LoopSocket socket) {
      if (stopping_.load() || ec == asio::error::operation_aborted)
        return;
      if (!ec) {
        start_connection(std::move(socket), context_);
        return accept();
      }
      if (out_of_resources(ec))
        out_of_descriptors(ec);
      else if (ec == asio::error::bad_descriptor)
        return;  // the listener is gone
      pause_->expires_after(kDescriptorPause);
      pause_->async_wait([this](const error_code& waited) {
        if (!waited && !stopping_.load())
          accept();
      });
    });
  }

  // No descriptor is left for a new connection: one connection makes room (see the table);
  // when none may go, the waiting caller is taken with the reserve descriptor and closed, so
  // that it is refused rather than left to be retried in a busy loop.
  void out_of_descriptors(const error_code& ec) {
    if (log_ && descriptor_warning_.due())
      log_->warn("Cannot accept a connection: {}", std::strerror(ec.value()));
    if (!table_.make_room() && reserve_fd_ >= 0) {
      ::close(reserve_fd_);
      const int fd = ::accept4(acceptor_->native_handle(), nullptr, nullptr, SOCK_CLOEXEC);
      if (fd >= 0)
        ::close(fd);
      reserve_fd_ = open_reserve_descriptor();
    }
  }

  std::shared_ptr<spdlog::logger> log_;
  const ServerLimits limits_;
  std::shared_ptr<WorkerPool> workers_;
  std::shared_ptr<BodyBudget> bodies_;
  const AccessLog access_;
  ConnectionTable table_;
  const ConnectionContext context_;
  std::vector<std::unique_ptr<asio::io_context>> loops_;
  std::optional<Acceptor> acceptor_;
  std::optional<PauseTimer> pause_;
  size_t next_loop_ = 0;
  int reserve_fd_ = -1;
  std::atomic<bool> stopping_{false};
  std::mutex stop_mutex_;
  std::vector<asio::executor_work_guard<Executor>>* keep_extra_ = nullptr;
  RateLimitedWarning descriptor_warning_;
};

HttpServer::HttpServer(const Router& router, std::shared_ptr<spdlog::logger> log,
                       ServerLimits limits, std::shared_ptr<WorkerPool> workers,
                       std::shared_ptr<BodyBudget> bodies)
    : impl_(std::make_unique<Impl>(router, std::move(log), limits, std::move(workers),
                                   std::move(bodies))) {}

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
