/*
 * Declares the function that builds the router and the handlers it registers.
 */
#pragma once

#include "bridge/http/router.h"

namespace korvane::bridge {

// A forward declaration is enough for the references below; code that uses the context's members
// needs its full definition.
struct ServiceContext;

// The HTTP application: every route of the service over the shared context.
http::Router create_app(ServiceContext& ctx);

namespace routes {
// The handlers share one signature because create_app wraps each in the same lambda, which passes
// the context first.
http::Reply health(ServiceContext& ctx, const http::Request& request);
http::Reply local_config(ServiceContext& ctx, const http::Request& request);
http::Reply register_session(ServiceContext& ctx, const http::Request& request);
http::Reply master_signal(ServiceContext& ctx, const http::Request& request);
http::Reply follower_orders(ServiceContext& ctx, const http::Request& request);
http::Reply follower_result(ServiceContext& ctx, const http::Request& request);
http::Reply follower_client_info(ServiceContext& ctx, const http::Request& request);
http::Reply sessions(ServiceContext& ctx, const http::Request& request);
http::Reply diagnostics(ServiceContext& ctx, const http::Request& request);
}  // namespace routes

}  // namespace korvane::bridge
