#include "bridge/http/router.h"

#include <spdlog/spdlog.h>

namespace korvane::bridge::http {

void Router::add(std::string method, std::string path, Handler handler, Head head) {
  routes_[std::move(path)].push_back(Route{std::move(method), std::move(handler), head});
}

bool Router::knows_path(std::string_view path) const {
  return routes_.find(std::string(path)) != routes_.end();
}

Reply Router::dispatch(const Request& request) const {
  auto it = routes_.find(request.path);
  if (it == routes_.end())
    return error_page(404);
  // HEAD is answered as GET; the server leaves the body out.
  const bool head = request.method == "HEAD";
  const std::string_view method = head ? "GET" : std::string_view(request.method);
  for (const Route& route : it->second) {
    if (route.method != method || (head && route.head == Head::kRefused))
      continue;
    try {
      return route.handler(request);
    } catch (const std::exception& e) {
      if (log_)
        log_->error("Exception on {} {}: {}", request.method, request.path, e.what());
    } catch (...) {
      if (log_)
        log_->error("Exception on {} {}: unknown error", request.method, request.path);
    }
    return error_page(500);
  }
  return error_page(405);
}

}  // namespace korvane::bridge::http
