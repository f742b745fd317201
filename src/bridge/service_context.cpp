#include "bridge/service_context.h"

#include "common/config.h"

namespace korvane::bridge {

ServiceContext::ServiceContext(Loggers loggers)
    : log(std::move(loggers)), read_config([] { return common::load_config(); }) {}

ServiceContext::~ServiceContext() = default;

}  // namespace korvane::bridge
