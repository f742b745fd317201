#include "bridge/service_context.h"

#include "bridge/cloud/cloud_client.h"
#include "bridge/cloud/loops.h"
#include "bridge/config_keeper.h"

namespace korvane::bridge {

ServiceContext::ServiceContext(Loggers loggers)
    : log(std::move(loggers)),
      read_config(
          [keeper = std::make_shared<ConfigKeeper>(log.service)] { return keeper->read(); }),
      client_info_posts(MAX_CLIENT_INFO_POSTS_AT_ONCE),
      follower_result_lines(FOLLOWER_RESULT_LINES_PER_SECOND) {}

ServiceContext::~ServiceContext() = default;

CloudLoopContext::CloudLoopContext(ServiceContext& ctx)
    : read_config(ctx.read_config),
      sessions(ctx.sessions),
      queues(ctx.queues),
      control(ctx.control),
      stop(ctx.stop),
      cloud(ctx.cloud),
      log(ctx.log) {}

}  // namespace korvane::bridge
