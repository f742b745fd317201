#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace httplib {
class Server;
struct Request;
struct Response;
}  // namespace httplib

namespace korvane::testing {

using FakeHeaders = std::vector<std::pair<std::string, std::string>>;

// One programmed answer of the fake cloud.
struct FakeAnswer {
  int status = 200;
  std::string body;
  std::string content_type = "application/json";
  FakeHeaders headers;
  // Waited before the answer starts (cut short when the fake stops).
  std::chrono::milliseconds delay{0};
  // When non-empty, the body is sent in these pieces instead, `piece_delay` before each one.
  std::vector<std::string> pieces;
  std::chrono::milliseconds piece_delay{0};
  // When set, piece i is sent piece_repeats[i] times in a row (a large answer held small).
  std::vector<std::size_t> piece_repeats;
  // The pieces go out chunked, with no Content-Length announcing their total.
  bool chunked = false;
  // The connection is accepted and the request read, but nothing is answered until the fake stops.
  bool no_answer = false;

  static FakeAnswer json(std::string body, int status = 200);
  static FakeAnswer text(std::string body, int status = 200);
  static FakeAnswer redirect(std::string location, int status = 302);
  static FakeAnswer silence();
};

// One request as the fake received it.
struct FakeRequest {
  std::string method;
  std::string path;   // without the query
  std::string query;  // the raw text after "?", or ""
  FakeHeaders headers;
  std::string body;
  std::chrono::steady_clock::time_point arrived;
  int peer_port = 0;  // the client's port: equal ports mean one reused connection

  // The first header of that name (case-insensitive), or "".
  std::string header(std::string_view name) const;
};

// A real HTTP (or HTTPS) server on a free loopback port standing in for the cloud service.
// Answers are programmed per path; a path without a programmed answer gets 404. An idle
// kept-alive connection is closed by the fake after a second, and stopping waits for that, so a
// client that still holds one when the fake is destroyed delays the destruction by up to a second
// (declare the fake before the clients that use it).
class FakeCloud {
 public:
  struct Tls {
    std::filesystem::path cert_file;  // PEM server certificate (chain)
    std::filesystem::path key_file;   // PEM private key
  };

  FakeCloud();
  explicit FakeCloud(const Tls& tls);
  ~FakeCloud();
  FakeCloud(const FakeCloud&) = delete;
  FakeCloud& operator=(const FakeCloud&) = delete;

  // "http://127.0.0.1:PORT/" (or "https://…" in TLS mode).
  std::string url() const;
  // url() followed by `path` without its leading "/".
  std::string url(std::string_view path) const;
  int port() const { return port_; }

  // Every request to `path` gets this answer.
  void answer(const std::string& path, FakeAnswer answer);
  // Requests to `path` get these answers in turn; the last one sticks.
  void answer_sequence(const std::string& path, std::vector<FakeAnswer> answers);

  std::vector<FakeRequest> requests() const;
  std::vector<FakeRequest> requests_to(std::string_view path) const;
  // How many distinct client connections the requests so far came over.
  std::size_t connection_count() const;
  // True once at least `count` requests have arrived; false when `timeout` passes first.
  bool wait_for_requests(std::size_t count,
                         std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

 private:
  void start(std::unique_ptr<httplib::Server> server);
  void handle(const httplib::Request& request, httplib::Response& response);
  std::optional<FakeAnswer> next_answer(const std::string& path);
  // Waits `duration` or until the fake stops; false when it stopped.
  bool pause(std::chrono::milliseconds duration);
  void wait_until_stopped();

  std::string scheme_;
  int port_ = 0;
  std::unique_ptr<httplib::Server> server_;
  std::thread listener_;

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  bool stopping_ = false;
  std::map<std::string, std::vector<FakeAnswer>, std::less<>> answers_;
  std::vector<FakeRequest> requests_;
};

}  // namespace korvane::testing
