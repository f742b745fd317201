#include "bridge/http/server.h"

#include <boost/asio/basic_socket_acceptor.hpp>
#include <boost/asio/basic_waitable_timer.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>

#include <spdlog/spdlog.h>
#include <atomic>
#include <chrono>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include "base/mutex.h"
#include "bridge/http/caller_check.h"
#include "bridge/http/connection.h"
#include "bridge/http/connection_table.h"
#include "bridge/http/deadline_wheel.h"
#include "bridge/rate_limits.h"
#include "platform/listen_socket.h"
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
constexpr std::chrono::milliseconds DESCRIPTOR_PAUSE{10};

bool out_of_resources(const error_code& ec) {
  return ec == asio::error::no_descriptors ||
         ec == boost::system::errc::too_many_files_open_in_system ||
         ec == asio::error::no_buffer_space || ec == asio::error::no_memory;
}

// The system's text for a failed listener; a port in use reads the same on every system.
std::string listen_error_text(const error_code& ec) {
  if (ec == asio::error::address_in_use)
    return "Address already in use";
  return ec.message();
}

// The addresses to listen on for `host`: itself when it is numeric, else what it resolves to.
Result<std::vector<asio::ip::tcp::endpoint>> listen_endpoints(asio::io_context& loop,
                                                              const std::string& host, int port) {
  using Endpoints = std::vector<asio::ip::tcp::endpoint>;
  const auto port_number = static_cast<unsigned short>(port);
  error_code ec;
  const asio::ip::address numeric = asio::ip::make_address(host, ec);
  if (!ec)
    return Result<Endpoints>::success(Endpoints{{numeric, port_number}});
  asio::ip::tcp::resolver resolver(loop);
  const auto found = resolver.resolve(
      host, std::to_string(port),
      asio::ip::tcp::resolver::passive | asio::ip::tcp::resolver::numeric_service, ec);
  if (ec)
    return Result<Endpoints>::failure(ec.message());
  Endpoints endpoints;
  for (const auto& entry : found)
    endpoints.push_back(entry.endpoint());
  if (endpoints.empty())
    return Result<Endpoints>::failure("no usable address");
  return Result<Endpoints>::success(std::move(endpoints));
}

// Opens `acceptor` bound to `endpoint` with the listener's address rules; on failure the caller
// closes it.
error_code open_bound(Acceptor& acceptor, const asio::ip::tcp::endpoint& endpoint) {
  error_code ec;
  acceptor.open(endpoint.protocol(), ec);
  if (ec)
    return ec;
  platform::set_listener_address_use(acceptor.native_handle());
  acceptor.bind(endpoint, ec);
  return ec;
}

}  // namespace

class HttpServer::Impl {
 public:
  Impl(const Router& router, std::shared_ptr<spdlog::logger> log, ServerLimits limits,
       std::shared_ptr<WorkerPool> workers, std::shared_ptr<RequestBudget> budget,
       std::shared_ptr<HeavyLane> heavy)
      : log_(std::move(log)),
        limits_(limits),
        workers_(workers ? std::move(workers) : std::make_shared<WorkerPool>()),
        budget_(budget ? std::move(budget) : std::make_shared<RequestBudget>()),
        heavy_(heavy ? std::move(heavy) : std::make_shared<HeavyLane>()),
        access_(log_),
        table_(limits_.max_connections, std::chrono::milliseconds(limits_.slow_request_ms),
               std::chrono::milliseconds(limits_.recent_answer_ms)),
        context_{router,
                 access_,
                 limits_,
                 table_,
                 *workers_,
                 *budget_,
                 *heavy_,
                 is_loopback_address(limits_.listen_host),
                 no_delay_inherited_,
                 log_.get(),
                 cap_warning_} {
    loops_.reserve(IO_THREADS_PER_LISTENER);
    for (size_t i = 0; i < IO_THREADS_PER_LISTENER; ++i) {
      // One thread per loop, and every connection served wholly on its own loop's thread (its
      // reads, writes, timer and close): the loop locks only for what other threads hand it
      // (a worker's reply, a stop) and for sockets coming and going.
      loops_.push_back(std::make_unique<asio::io_context>(BOOST_ASIO_CONCURRENCY_HINT_UNSAFE_IO));
    }
    acceptor_.emplace(loops_.front()->get_executor());
    pause_.emplace(loops_.front()->get_executor());
  }

  Result<int> bind(const std::string& host, int port) {
    auto endpoints = listen_endpoints(*loops_.front(), host, port);
    if (!endpoints)
      return Result<int>::failure(endpoints.error());
    error_code ec;
    for (const auto& endpoint : *endpoints) {
      ec = open_bound(*acceptor_, endpoint);
      if (!ec)
        acceptor_->listen(platform::listen_backlog(limits_.listen_backlog), ec);
      if (!ec)
        acceptor_->non_blocking(true, ec);
      if (!ec)
        no_delay_inherited_ =
            platform::set_connection_options_on_listener(acceptor_->native_handle());
      if (!ec) {
        const auto bound = acceptor_->local_endpoint(ec);
        if (!ec)
          return Result<int>::success(bound.port());
      }
      error_code ignored;
      acceptor_->close(ignored);
    }
    return Result<int>::failure(listen_error_text(ec));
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
      MutexLock lock(stop_mutex_);
      keep_extra_ = &keep;
    }
    if (!stopping_.load())
      accept();
    run(*loops_.front());
    {
      MutexLock lock(stop_mutex_);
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
      // Each loop ends once its connections have: its wheel of deadlines lets go of its timer.
      for (const auto& loop : loops_)
        asio::post(*loop, [loop = loop.get()] { DeadlineWheel::of(*loop).release_when_empty(); });
      MutexLock lock(stop_mutex_);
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
    // The caller's address comes with the accept itself.
    acceptor_->async_accept(loop, peer_, [this](const error_code& ec, LoopSocket socket) {
      if (stopping_.load() || ec == asio::error::operation_aborted)
        return;
      if (!ec) {
        // The connection starts on its own loop, which may be another thread's.
        const auto executor = socket.get_executor();
        asio::dispatch(executor, [this, socket = std::move(socket), peer = peer_]() mutable {
          start_connection(std::move(socket), peer, context_);
        });
        return accept();
      }
      if (out_of_resources(ec))
        out_of_descriptors(ec);
      else if (ec == asio::error::bad_descriptor)
        return;  // the listener is gone
      pause_->expires_after(DESCRIPTOR_PAUSE);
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
      log_->warn("Cannot accept a connection: {}", ec.message());
    if (!table_.make_room())
      reserve_.refuse_one(acceptor_->native_handle());
  }

  std::shared_ptr<spdlog::logger> log_;
  const ServerLimits limits_;
  std::shared_ptr<WorkerPool> workers_;
  std::shared_ptr<RequestBudget> budget_;
  std::shared_ptr<HeavyLane> heavy_;
  const AccessLog access_;
  RateLimitedWarning cap_warning_;
  ConnectionTable table_;
  // Whether accepted connections take the listener's socket options (set once it is bound).
  bool no_delay_inherited_ = false;
  const ConnectionContext context_;
  std::vector<std::unique_ptr<asio::io_context>> loops_;
  std::optional<Acceptor> acceptor_;
  std::optional<PauseTimer> pause_;
  size_t next_loop_ = 0;
  asio::ip::tcp::endpoint peer_;
  platform::RefusalReserve reserve_;
  std::atomic<bool> stopping_{false};
  Mutex stop_mutex_;
  std::vector<asio::executor_work_guard<Executor>>* keep_extra_ GUARDED_BY(stop_mutex_) = nullptr;
  RateLimitedWarning descriptor_warning_;
};

HttpServer::HttpServer(const Router& router, std::shared_ptr<spdlog::logger> log,
                       ServerLimits limits, std::shared_ptr<WorkerPool> workers,
                       std::shared_ptr<RequestBudget> budget, std::shared_ptr<HeavyLane> heavy)
    : impl_(std::make_unique<Impl>(router, std::move(log), limits, std::move(workers),
                                   std::move(budget), std::move(heavy))) {}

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
  asio::io_context loop(1);
  auto endpoints = listen_endpoints(loop, host, port);
  if (!endpoints)
    return Status::failure(endpoints.error());
  error_code ec;
  for (const auto& endpoint : *endpoints) {
    Acceptor probe(loop.get_executor());
    ec = open_bound(probe, endpoint);
    if (!ec)
      return Status::success();
  }
  return Status::failure(listen_error_text(ec));
}

}  // namespace korvane::bridge::http
