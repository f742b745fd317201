/*
 * Maps a request to a handler in two steps, first by exact path and then by method, and turns a
 * failed lookup or a throwing handler into an error page. Lookup and running are separate, so a
 * caller can look at the route's blocking mark before choosing where to run it.
 */
#include "bridge/http/router.h"

#include <spdlog/spdlog.h>

namespace korvane::bridge::http {

void Router::add(std::string method, std::string path, Handler handler, Head head,
                 Blocking blocking) {
  // Routes on one path keep the order they were added, and the first match wins. Adding to a path
  // may move its routes, so pointers from an earlier find must not be used afterwards.
  routes_[std::move(path)].push_back(Route{std::move(method), std::move(handler), head, blocking});
}

void Router::add(std::string method, std::string path, Handler handler, Blocking blocking) {
  add(std::move(method), std::move(path), std::move(handler), Head::kAsGet, blocking);
}

bool Router::knows_path(std::string_view path) const {
  return routes_.find(std::string(path)) != routes_.end();
}

const Router::Route* Router::find(const Request& request, int& status) const {
  auto it = routes_.find(request.path);
  if (it == routes_.end()) {
    status = 404;
    return nullptr;
  }
  // HEAD is answered as GET; the server leaves the body out.
  const bool head = request.method == "HEAD";
  const std::string_view method = head ? "GET" : std::string_view(request.method);
  for (const Route& route : it->second) {
    // A HEAD to a GET route that refuses it falls through to the 405 below.
    if (route.method == method && !(head && route.head == Head::kRefused))
      return &route;
  }
  status = 405;
  return nullptr;
}

Reply Router::run(const Route& route, const Request& request) const {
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

Reply Router::dispatch(const Request& request) const {
  // Only read when find returns null, which is when it has been set.
  int status = 0;
  const Route* route = find(request, status);
  return route ? run(*route, request) : error_page(status);
}

}  // namespace korvane::bridge::http
