#include "bridge/http/server.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <httplib.h>
#include <spdlog/spdlog.h>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>

#include "bridge/http/caller_check.h"
#include "bridge/http/socket_stream.h"

namespace korvane::bridge::http {

namespace {

// Set on the listener's thread while it closes a connection that is over the cap.
thread_local bool t_refuse_connection = false;

// Starts one thread per accepted connection, up to a cap; past it the connection is closed on
// the listener's own thread without starting one. On shutdown it waits until every connection
// thread has finished, since they use the server object.
class ThreadPerConnection : public httplib::TaskQueue {
 public:
  explicit ThreadPerConnection(size_t max_connections) : max_connections_(max_connections) {}

  void enqueue(std::function<void()> fn) override {
    {
      std::lock_guard lock(mutex_);
      if (active_ >= max_connections_) {
        t_refuse_connection = true;
        fn();
        t_refuse_connection = false;
        return;
      }
      ++active_;
    }
    std::thread([this, fn = std::move(fn)] {
      fn();
      std::lock_guard lock(mutex_);
      if (--active_ == 0)
        idle_.notify_all();
    }).detach();
  }

  void shutdown() override {
    std::unique_lock lock(mutex_);
    idle_.wait(lock, [this] { return active_ == 0; });
  }

 private:
  const size_t max_connections_;
  std::mutex mutex_;
  std::condition_variable idle_;
  size_t active_ = 0;
};

// GET, HEAD and OPTIONS carry no body the service reads, and a request that declares neither a
// length nor chunks has an empty body (httplib would wait for the peer to close instead), so
// these are routed before httplib looks for a body; the others come through catch-all handlers
// once their body is read.
bool routed_before_body(const httplib::Request& req) {
  if (req.method == "GET" || req.method == "HEAD" || req.method == "OPTIONS")
    return true;
  return !req.has_header("Content-Length") && !req.has_header("Transfer-Encoding");
}

std::optional<std::string_view> header(const httplib::Request& req, std::string_view name) {
  auto it = req.headers.find(std::string(name));
  if (it == req.headers.end())
    return std::nullopt;
  return std::string_view(it->second);
}

Request to_request(const httplib::Request& req) {
  Request request;
  request.method = req.method;
  request.path = strip_bridge_prefix(req.path);
  request.query.insert(req.params.begin(), req.params.end());
  request.content_type = req.get_header_value("Content-Type");
  request.body = req.body;
  return request;
}

void write_reply(Reply reply, httplib::Response& res) {
  res.status = reply.status;
  res.set_content(std::move(reply.body), reply.content_type.c_str());
}

}  // namespace

class HttpServer::Impl : public httplib::Server {
 public:
  Impl(const Router& router, std::shared_ptr<spdlog::logger> log, ServerLimits limits)
      : router_(router), log_(std::move(log)), limits_(limits) {
    new_task_queue = [max = limits_.max_connections] { return new ThreadPerConnection(max); };
    set_tcp_nodelay(true);
    set_keep_alive_max_count(limits_.keep_alive_max_requests);
    set_keep_alive_timeout(limits_.keep_alive_timeout_seconds);
    set_read_timeout(limits_.read_timeout_seconds, 0);
    set_payload_max_length(limits_.max_body_bytes);
    set_socket_options([](socket_t sock) {
      int on = 1;
      ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
    });

    auto dispatch = [this](const httplib::Request& req, httplib::Response& res) {
      if (!head_within_limits(req)) {
        write_reply(error_reply(431, "request headers too large"), res);
        return;
      }
      if (limits_.local_callers_only &&
          !caller_is_allowed([&req](std::string_view name) { return header(req, name); },
                             req.version == "HTTP/1.0")) {
        write_reply(error_reply(403, "only programs on this machine may use this service"), res);
        return;
      }
      write_reply(router_.dispatch(to_request(req)), res);
    };
    set_pre_routing_handler([dispatch](const httplib::Request& req, httplib::Response& res) {
      if (!routed_before_body(req))
        return HandlerResponse::Unhandled;
      dispatch(req, res);
      return HandlerResponse::Handled;
    });
    Post(".*", dispatch);
    Put(".*", dispatch);
    Patch(".*", dispatch);
    Delete(".*", dispatch);

    set_logger([this](const httplib::Request& req, const httplib::Response& res) {
      if (log_) {
        log_->info("{} \"{} {} {}\" {} {}", req.remote_addr, req.method, req.path, req.version,
                   res.status, res.body.size());
      }
    });
  }

  // Serves one connection: requests one after another while it is kept alive. The wait for the
  // next request sleeps in poll() (httplib's own loop polls every few milliseconds), and each
  // request must arrive whole before its deadline.
  bool process_and_close_socket(socket_t sock) override {
    bool ok = false;
    if (!t_refuse_connection) {
      using std::chrono::seconds;
      SocketStream stream(sock, seconds(limits_.read_timeout_seconds),
                          seconds(limits_.write_timeout_seconds));
      auto stopping = [this] { return svr_sock_ == INVALID_SOCKET; };
      for (size_t left = limits_.keep_alive_max_requests; left > 0; --left) {
        if (!stream.has_buffered() &&
            !wait_for_request(sock, seconds(limits_.keep_alive_timeout_seconds), stopping)) {
          break;
        }
        stream.start_request(seconds(limits_.request_deadline_seconds),
                             limits_.max_body_bytes + limits_.max_head_bytes);
        bool closed = false;
        ok = process_request(stream, left == 1, closed, [](httplib::Request&) {});
        if (!ok || closed)
          break;
      }
    }
    ::shutdown(sock, SHUT_RDWR);
    ::close(sock);
    return ok;
  }

  bool head_within_limits(const httplib::Request& req) const {
    size_t count = 0;
    size_t bytes = req.method.size() + req.target.size() + req.version.size();
    for (const auto& [name, value] : req.headers) {
      // httplib adds the peer's and our own address as headers of its own.
      if (name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" ||
          name == "LOCAL_PORT")
        continue;
      ++count;
      bytes += name.size() + value.size() + 4;
    }
    return count <= limits_.max_header_count && bytes <= limits_.max_head_bytes;
  }

  // httplib listens with a short backlog; a burst of EAs connecting at once needs more.
  void widen_backlog() {
    socket_t sock = svr_sock_;
    if (sock != INVALID_SOCKET)
      ::listen(sock, limits_.listen_backlog);
  }

 private:
  const Router& router_;
  std::shared_ptr<spdlog::logger> log_;
  ServerLimits limits_;
};

HttpServer::HttpServer(const Router& router, std::shared_ptr<spdlog::logger> log,
                       ServerLimits limits)
    : impl_(std::make_unique<Impl>(router, std::move(log), limits)) {}

HttpServer::~HttpServer() {
  stop();
}

Status HttpServer::bind(const std::string& host, int port) {
  // httplib reports only that binding failed; the probe gives the system's reason.
  if (port != 0) {
    if (auto probe = probe_port(host, port); !probe)
      return probe;
  }
  if (port == 0) {
    port = impl_->bind_to_any_port(host);
    if (port <= 0)
      return Status::failure("no free port");
  } else if (!impl_->bind_to_port(host, port)) {
    return Status::failure(std::strerror(EADDRINUSE));
  }
  bound_port_ = port;
  impl_->widen_backlog();
  return Status::success();
}

int HttpServer::port() const {
  return bound_port_;
}

bool HttpServer::serve() {
  return impl_->listen_after_bind();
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
