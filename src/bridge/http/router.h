#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "bridge/http/message.h"

namespace spdlog {
class logger;
}

namespace korvane::bridge::http {

using Handler = std::function<Reply(const Request&)>;

// Whether a GET route also answers HEAD. One whose GET changes state (a poll takes what it
// answers) refuses it with 405: the reply's body, and with it what was taken, would be lost.
enum class Head { kAsGet, kRefused };

// Whether a handler may block: one that reads a file or talks to the network runs on a worker
// thread; one whose work grows with the service's state (the session lists, a registration
// that may search the registry) on the heavy lane; one that touches little memory only runs on
// the connection's loop (unless its body is large: see LOOP_BODY_BYTES).
enum class Blocking { no, heavy, may_wait };

// The service's route table: exact paths, one handler per method. A known path with another
// method gets 405, an unknown one 404, a handler that throws 500.
class Router {
 public:
  struct Route {
    std::string method;
    Handler handler;
    Head head = Head::kAsGet;
    Blocking blocking = Blocking::no;
  };

  explicit Router(std::shared_ptr<spdlog::logger> log) : log_(std::move(log)) {}

  void add(std::string method, std::string path, Handler handler, Head head = Head::kAsGet,
           Blocking blocking = Blocking::no);
  void add(std::string method, std::string path, Handler handler, Blocking blocking);

  // The route that answers `request` (HEAD as GET), or nothing with `status` set to 404 or 405.
  // `request.path` must already be stripped of the /bridge prefix.
  const Route* find(const Request& request, int& status) const;
  // Runs the route's handler; 500 when it throws.
  Reply run(const Route& route, const Request& request) const;
  // find and run in one.
  Reply dispatch(const Request& request) const;

  bool knows_path(std::string_view path) const;

 private:
  std::shared_ptr<spdlog::logger> log_;
  std::unordered_map<std::string, std::vector<Route>> routes_;
};

}  // namespace korvane::bridge::http
