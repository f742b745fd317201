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

// The service's route table: exact paths, one handler per method. A known path with another
// method gets 405, an unknown one 404, a handler that throws 500.
class Router {
 public:
  explicit Router(std::shared_ptr<spdlog::logger> log) : log_(std::move(log)) {}

  void add(std::string method, std::string path, Handler handler, Head head = Head::kAsGet);

  // `request.path` must already be stripped of the /bridge prefix.
  Reply dispatch(const Request& request) const;

  bool knows_path(std::string_view path) const;

 private:
  struct Route {
    std::string method;
    Handler handler;
    Head head;
  };
  std::shared_ptr<spdlog::logger> log_;
  std::unordered_map<std::string, std::vector<Route>> routes_;
};

}  // namespace korvane::bridge::http
