#pragma once

#include <stdexcept>
#include <string>

#include "base/json.h"
#include "bridge/http/message.h"
#include "bridge/service_context.h"

namespace korvane::bridge::routes {

// The JSON body, or an empty object when there is none or it is one of the empty values.
Json body_or_empty_object(const http::Request& request);

// The configuration as read now; a folder that cannot be created fails the request with 500.
Json read_config_or_throw(ServiceContext& ctx);

}  // namespace korvane::bridge::routes
