// Follower client info, handed on to the cloud on the request's own thread, a bounded number at
// once.
#include "bridge/cloud/cloud_client.h"
#include "bridge/routes/app.h"
#include "bridge/routes/route_helpers.h"
#include "common/json_rules.h"
#include "common/strings.h"

namespace korvane::bridge::routes {

http::Reply follower_client_info(ServiceContext& ctx, const http::Request& request) {
  const Json body = body_or_empty_object(request);
  const InFlightBound::Slot slot = ctx.client_info_posts.try_take();
  if (!slot) {
    if (ctx.client_info_refusals.due()) {
      ctx.log.service->warn("client-info refused: {} posts to the cloud already under way",
                            ctx.client_info_posts.max());
    }
    return http::error_reply(503, "too many client-info posts at once (at most " +
                                      std::to_string(ctx.client_info_posts.max()) + ")");
  }
  // Always the configured cloud: never an address a caller names, in the body or in the
  // registration of a session (which any local program may make), as that would let it make
  // the service post to, and wait on, whatever it likes.
  const std::string cloud_url = common::with_one_trailing_slash(
      common::as_text(read_config_or_throw(ctx).value("cloud_url", Json())));

  CloudResult posted = ctx.cloud->post_client_info(cloud_url, body);
  if (posted.ok)
    return http::json_reply(200, Json{{"status", "success"}, {"cloud", std::move(posted.result)}});
  return http::json_reply(502, Json{{"status", "error"}, {"cloud", std::move(posted.result)}});
}

}  // namespace korvane::bridge::routes
