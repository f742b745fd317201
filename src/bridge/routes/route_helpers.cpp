#include "bridge/routes/route_helpers.h"

#include "common/json_rules.h"

namespace korvane::bridge::routes {

Json body_or_empty_object(const http::Request& request) {
  auto body = http::json_body(request);
  if (!body || !common::is_non_empty(*body))
    return Json::object();
  // A non-empty body that is not an object (an array, a number, a text) names nothing the
  // routes look for, so it counts as an empty object too.
  if (!body->is_object())
    return Json::object();
  return std::move(*body);
}

Json read_config_or_throw(ServiceContext& ctx) {
  auto config = ctx.read_config();
  if (!config)
    throw std::runtime_error("configuration unavailable: " + config.error());
  return std::move(config).value();
}

}  // namespace korvane::bridge::routes
