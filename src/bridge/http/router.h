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

// The service's route table: exact paths, one handler per method. A known path with another
// method gets 405, an unknown one 404, a handler that throws 500.
class Router {
 public:
  explicit Router(std::shared_ptr<spdlog::logger> log) : log_(std::move(log)) {}

  void add(std::string method, std::string path, Handler handler);

  // `request.path` must already be stripped of the /bridge prefix.
  Reply dispatch(const Request& request) const;

  bool knows_path(std::string_view path) const;

 private:
  struct Route {
    std::string method;
    Handler handler;
  };
  std::shared_ptr<spdlog::logger> log_;
  std::unordered_map<std::string, std::vector<Route>> routes_;
};

}  // namespace korvane::bridge::http
