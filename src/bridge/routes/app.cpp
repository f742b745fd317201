#include "bridge/routes/app.h"

#include "bridge/service_context.h"

namespace korvane::bridge {

http::Router create_app(ServiceContext& ctx) {
  http::Router router(ctx.log.service);
  auto route = [&](const char* method, const char* path, auto handler,
                   http::Head head = http::Head::kAsGet,
                   http::Blocking blocking = http::Blocking::no) {
    router.add(
        method, path, [&ctx, handler](const http::Request& r) { return handler(ctx, r); }, head,
        blocking);
  };
  // Answered on the loop, so that no other work can hold it up: its reading of the
  // configuration costs a look at the file while the file is unchanged.
  route("GET", "/health", routes::health);
  // This reads the configuration file.
  route("GET", "/v1/local_config", routes::local_config, http::Head::kAsGet,
        http::Blocking::may_wait);
  // A registration may search the whole registry for room.
  route("POST", "/v1/register", routes::register_session, http::Head::kAsGet,
        http::Blocking::heavy);
  route("POST", "/v1/master/signal", routes::master_signal);
  // A poll empties the queue it answers with.
  route("GET", "/v1/follower/orders", routes::follower_orders, http::Head::kRefused);
  route("POST", "/v1/follower/result", routes::follower_result);
  // This talks to the cloud.
  route("POST", "/v1/follower/client-info", routes::follower_client_info, http::Head::kAsGet,
        http::Blocking::may_wait);
  // These list the whole registry.
  route("GET", "/v1/sessions", routes::sessions, http::Head::kAsGet, http::Blocking::heavy);
  route("GET", "/v1/diagnostics", routes::diagnostics, http::Head::kAsGet, http::Blocking::heavy);
  return router;
}

}  // namespace korvane::bridge
