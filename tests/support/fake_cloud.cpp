#include "support/fake_cloud.h"

#include <httplib.h>
#ifndef _WIN32
#include <signal.h>
#endif

#include <algorithm>
#include <cctype>
#include <set>
#include <stdexcept>

namespace korvane::testing {
namespace {

constexpr std::string_view LOOPBACK = "127.0.0.1";
// Enough threads that held and kept-alive connections never starve new ones.
constexpr std::size_t SERVER_THREADS = 64;
constexpr time_t KEEP_ALIVE_SECONDS = 1;

// The sizes are compared first so std::equal cannot read past b; the casts are needed because
// tolower is undefined for negative char values.
bool equals_ignore_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

FakeRequest record_of(const httplib::Request& request) {
  FakeRequest record;
  record.method = request.method;
  record.path = request.path;
  // Taken from the raw target, so escapes stay as sent: "/a?x=%20" records the query "x=%20".
  if (auto mark = request.target.find('?'); mark != std::string::npos) {
    record.query = request.target.substr(mark + 1);
  }
  // A repeated header stays as separate entries, and FakeRequest::header returns the first.
  for (const auto& [name, value] : request.headers)
    record.headers.emplace_back(name, value);
  record.body = request.body;
  record.arrived = std::chrono::steady_clock::now();
  record.peer_port = request.remote_port;
  return record;
}

}  // namespace

FakeAnswer FakeAnswer::json(std::string body, int status) {
  FakeAnswer answer;
  answer.status = status;
  answer.body = std::move(body);
  return answer;
}

FakeAnswer FakeAnswer::text(std::string body, int status) {
  FakeAnswer answer = json(std::move(body), status);
  answer.content_type = "text/plain; charset=utf-8";
  return answer;
}

FakeAnswer FakeAnswer::redirect(std::string location, int status) {
  FakeAnswer answer = text("", status);
  answer.headers.emplace_back("Location", std::move(location));
  return answer;
}

FakeAnswer FakeAnswer::silence() {
  FakeAnswer answer;
  answer.no_answer = true;
  return answer;
}

std::string FakeRequest::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (equals_ignore_case(key, name))
      return value;
  }
  return "";
}

FakeCloud::FakeCloud() : scheme_("http") {
  start(std::make_unique<httplib::Server>());
}

#ifdef CPPHTTPLIB_OPENSSL_SUPPORT
FakeCloud::FakeCloud(const Tls& tls) : scheme_("https") {
  start(std::make_unique<httplib::SSLServer>(tls.cert_file.c_str(), tls.key_file.c_str()));
}
#else
// The Windows build's cpp-httplib has no TLS (no OpenSSL for Windows here).
FakeCloud::FakeCloud(const Tls&) : scheme_("https") {
  throw std::runtime_error("fake cloud: this build's cpp-httplib has no TLS");
}
#endif

void FakeCloud::start(std::unique_ptr<httplib::Server> server) {
#ifndef _WIN32
  // A client that hangs up mid-answer must not end the test process.
  ::signal(SIGPIPE, SIG_IGN);
#endif
  if (!server->is_valid())
    throw std::runtime_error("fake cloud: the server could not be set up");
  server->new_task_queue = [] { return new httplib::ThreadPool(SERVER_THREADS); };
  server->set_tcp_nodelay(true);
  server->set_keep_alive_max_count(100000);
  // Short, because stopping waits for every idle kept-alive connection to time out.
  server->set_keep_alive_timeout(KEEP_ALIVE_SECONDS);
  auto handler = [this](const httplib::Request& request, httplib::Response& response) {
    handle(request, response);
  };
  server->Get(".*", handler);
  server->Post(".*", handler);
  server->Put(".*", handler);
  server->Patch(".*", handler);
  server->Delete(".*", handler);
  server->Options(".*", handler);
  socket_t listening = INVALID_SOCKET;
  server->set_socket_options([&listening](socket_t fd) {
    int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&on), sizeof(on));
    listening = fd;
  });
  port_ = server->bind_to_any_port(std::string(LOOPBACK));
  if (port_ <= 0)
    throw std::runtime_error("fake cloud: no free port");
  // The library listens with a backlog of 5; a burst of parallel connects beyond it would be
  // dropped and retried by the kernel a second later.
  ::listen(listening, SOMAXCONN);
  server_ = std::move(server);
  listener_ = std::thread([this] { server_->listen_after_bind(); });
  // The server must be running before anyone can stop it; the library offers no readiness wait.
  while (!server_->is_running())
    std::this_thread::yield();
}

// Held handlers are woken before the server is stopped, because the listener thread ends only
// after the pool's handlers have returned; in the other order a silent answer would block the join
// forever.
FakeCloud::~FakeCloud() {
  {
    // Setting the flag under the lock keeps a handler from missing the wake-up between its test of
    // stopping_ and its sleep.
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  server_->stop();
  listener_.join();
}

std::string FakeCloud::url() const {
  return scheme_ + "://" + std::string(LOOPBACK) + ":" + std::to_string(port_) + "/";
}

std::string FakeCloud::url(std::string_view path) const {
  // url() already ends in "/", so every leading slash is dropped: "//v1/x" still ends up as
  // "/v1/x" after the port.
  while (path.starts_with('/'))
    path.remove_prefix(1);
  return url() + std::string(path);
}

void FakeCloud::answer(const std::string& path, FakeAnswer answer) {
  answer_sequence(path, {std::move(answer)});
}

void FakeCloud::answer_sequence(const std::string& path, std::vector<FakeAnswer> answers) {
  std::lock_guard lock(mutex_);
  // Replaces whatever was left of an earlier sequence for the path; an empty list makes the path
  // answer 404.
  answers_[path] = std::move(answers);
}

std::vector<FakeRequest> FakeCloud::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

std::vector<FakeRequest> FakeCloud::requests_to(std::string_view path) const {
  std::lock_guard lock(mutex_);
  std::vector<FakeRequest> matching;
  for (const auto& request : requests_) {
    if (request.path == path)
      matching.push_back(request);
  }
  return matching;
}

// Counts distinct client ports: requests from ports 5001, 5001 and 5002 make two connections. A
// connection that never carried a request is not counted.
std::size_t FakeCloud::connection_count() const {
  std::lock_guard lock(mutex_);
  std::set<int> ports;
  for (const auto& request : requests_)
    ports.insert(request.peer_port);
  return ports.size();
}

bool FakeCloud::wait_for_requests(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  // Compares the total over all paths and returns at once if enough requests have already arrived.
  return changed_.wait_for(lock, timeout, [&] { return requests_.size() >= count; });
}

// The caller must hold mutex_, as this reads and shortens the shared sequence. With answers A and
// B programmed, successive calls give A, B, B.
std::optional<FakeAnswer> FakeCloud::next_answer(const std::string& path) {
  auto found = answers_.find(path);
  if (found == answers_.end() || found->second.empty())
    return std::nullopt;
  auto& sequence = found->second;
  FakeAnswer answer = sequence.front();
  if (sequence.size() > 1)
    sequence.erase(sequence.begin());
  return answer;
}

bool FakeCloud::pause(std::chrono::milliseconds duration) {
  std::unique_lock lock(mutex_);
  // The predicate is true when the fake stops, hence the negation. A zero duration does not wait
  // but still reports a stop.
  return !changed_.wait_for(lock, duration, [&] { return stopping_; });
}

void FakeCloud::wait_until_stopped() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return stopping_; });
}

void FakeCloud::handle(const httplib::Request& request, httplib::Response& response) {
  std::optional<FakeAnswer> programmed;
  {
    // One lock covers both steps, so the order of recorded requests to a path matches the order in
    // which its answers are used. It must be released before pause or wait_until_stopped, which
    // lock the same mutex.
    std::lock_guard lock(mutex_);
    requests_.push_back(record_of(request));
    programmed = next_answer(request.path);
  }
  changed_.notify_all();

  if (!programmed) {
    response.status = 404;
    response.set_content("", "text/plain");
    return;
  }
  const FakeAnswer& answer = *programmed;
  if (answer.no_answer) {
    wait_until_stopped();
    response.status = 503;
    // Closing the connection spares the shutdown a wait for its keep-alive time.
    response.set_header("Connection", "close");
    return;
  }
  if (answer.delay.count() > 0 && !pause(answer.delay)) {
    response.status = 503;
    response.set_header("Connection", "close");
    return;
  }
  response.status = answer.status;
  for (const auto& [name, value] : answer.headers)
    response.set_header(name, value);
  if (answer.pieces.empty()) {
    response.set_content(answer.body, answer.content_type.c_str());
    return;
  }
  // The pieces in the order they go out, each as an index into answer.pieces.
  std::vector<std::size_t> order;
  std::size_t total = 0;
  for (std::size_t i = 0; i < answer.pieces.size(); ++i) {
    // A piece without a repeat count is sent once: pieces "ab" and "c" with repeats {3} give the
    // order 0, 0, 0, 1 and a total of 3 * 2 + 1 = 7 bytes.
    const std::size_t times = i < answer.piece_repeats.size() ? answer.piece_repeats[i] : 1;
    order.insert(order.end(), times, i);
    total += times * answer.pieces[i].size();
  }
  const std::size_t count = order.size();
  // Shared, because the library copies the callbacks and each copy must continue from the same
  // position.
  auto next = std::make_shared<std::size_t>(0);
  // Owns its copies of the pieces and the order, since the library calls it after handle has
  // returned and the local answer is gone.
  auto provide = [this, pieces = answer.pieces, order = std::move(order),
                  delay = answer.piece_delay, next](httplib::DataSink& sink) {
    // Returning false makes the library abandon the answer, so a stop cuts a slow body short.
    if (*next >= order.size() || !pause(delay))
      return false;
    const std::string& piece = pieces[order[(*next)++]];
    return sink.write(piece.data(), piece.size());
  };
  if (answer.chunked) {
    response.set_chunked_content_provider(
        answer.content_type, [provide, next, count](std::size_t, httplib::DataSink& sink) mutable {
          // With no length announced, the end must be signalled: done() sends the closing chunk.
          if (*next >= count) {
            sink.done();
            return true;
          }
          return provide(sink);
        });
    return;
  }
  // The total is announced as Content-Length, and the library keeps calling until that many bytes
  // are written, so it must equal the sum of all the pieces sent.
  response.set_content_provider(
      total, answer.content_type,
      [provide](std::size_t, std::size_t, httplib::DataSink& sink) mutable {
        return provide(sink);
      });
}

}  // namespace korvane::testing
