#include "bridge/http/router.h"

#include <spdlog/spdlog.h>

namespace korvane::bridge::http {

void Router::add(std::string method, std::string path, Handler handler) {
  routes_[std::move(path)].push_back(Route{std::move(method), std::move(handler)});
}

bool Router::knows_path(std::string_view path) const {
  return routes_.find(std::string(path)) != routes_.end();
}

Reply Router::dispatch(const Request& request) const {
  auto it = routes_.find(request.path);
  if (it == routes_.end())
    return error_page(404);
  // HEAD is answered as GET; the server leaves the body out.
  std::string_view method = request.method;
  if (method == "HEAD")
    method = "GET";
  for (const Route& route : it->second) {
    if (route.method != method)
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
