// Follower client info, handed on to the cloud on the request's own thread.
#include "bridge/cloud/cloud_client.h"
#include "bridge/routes/app.h"
#include "bridge/routes/route_helpers.h"
#include "common/json_rules.h"
#include "common/strings.h"

namespace korvane::bridge::routes {

http::Reply follower_client_info(ServiceContext& ctx, const http::Request& request) {
  const Json body = body_or_empty_object(request);
  const std::string user_key = common::member_text(body, {"userID", "userKey"});
  const std::string account = common::member_text(body, {"clientID", "account"});
  SessionPtr session;
  if (!user_key.empty() && !account.empty())
    session = ctx.sessions.find_follower(user_key, account);

  std::string cloud_url;
  if (session) {
    cloud_url = session->cloudUrl;
  } else {
    const Json* given = common::member(body, "cloudUrl");
    const Json configured = given ? Json() : read_config_or_throw(ctx).value("cloud_url", Json());
    cloud_url = common::with_one_trailing_slash(common::as_text(given ? *given : configured));
  }

  const CloudResult posted = ctx.cloud->post_client_info(cloud_url, body);
  if (posted.ok)
    return http::json_reply(200, Json{{"status", "success"}, {"cloud", posted.result}});
  return http::json_reply(502, Json{{"status", "error"}, {"cloud", posted.result}});
}

}  // namespace korvane::bridge::routes
