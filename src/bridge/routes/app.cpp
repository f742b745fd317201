#include "bridge/routes/app.h"

#include "bridge/service_context.h"

namespace korvane::bridge {

http::Router create_app(ServiceContext& ctx) {
  http::Router router(ctx.log.service);
  auto route = [&](const char* method, const char* path, auto handler,
                   http::Blocking blocking = http::Blocking::no) {
    router.add(
        method, path, [&ctx, handler](const http::Request& r) { return handler(ctx, r); },
        blocking);
  };
  // These read the configuration file or talk to the cloud.
  route("GET", "/health", routes::health, http::Blocking::may_wait);
  route("GET", "/v1/local_config", routes::local_config, http::Blocking::may_wait);
  route("POST", "/v1/register", routes::register_session);
  route("POST", "/v1/master/signal", routes::master_signal);
  route("GET", "/v1/follower/orders", routes::follower_orders);
  route("POST", "/v1/follower/result", routes::follower_result);
  route("POST", "/v1/follower/client-info", routes::follower_client_info, http::Blocking::may_wait);
  route("GET", "/v1/sessions", routes::sessions);
  route("GET", "/v1/diagnostics", routes::diagnostics);
  return router;
}

}  // namespace korvane::bridge
