// Heap bytes of what the service's stores hold, measured on the real stores one object kind at a
// time: a follower session, an order queue, a queued signal and an event. bench/memory.sh turns
// these into the resident size that the stores' bounds predict.
//
//   footprint_bench '<signal body as a master sends it>'
#include <malloc.h>
#include <spdlog/sinks/null_sink.h>

#include <cstdio>
#include <memory>
#include <string>

#include "bridge/http/message.h"
#include "bridge/routes/app.h"
#include "bridge/service_context.h"
#include "common/json_rules.h"

namespace korvane::bridge {
namespace {

constexpr int kCount = 1000;

size_t heap_in_use() {
  return mallinfo2().uordblks;
}

std::unique_ptr<ServiceContext> make_context() {
  return std::make_unique<ServiceContext>(
      make_loggers(std::make_shared<spdlog::sinks::null_sink_mt>()));
}

Json follower(int i) {
  return Json{{"mode", "follower"},
              {"userKey", "MEM" + std::to_string(i)},
              {"account", "F"},
              {"cloudUrl", "http://127.0.0.1:9/"}};
}

// The signal for key MEM<i>, as memory.sh sends it.
http::Request signal_request(const std::string& body_template, int i) {
  Json body = common::parse_json(body_template).value();
  body["userID"] = "MEM" + std::to_string(i);
  return http::Request{"POST", "/v1/master/signal", {}, "application/json", body.dump()};
}

int main_impl(int argc, char** argv) {
  if (argc != 2 || !common::parse_json(argv[1])) {
    std::fprintf(stderr, "usage: %s '<signal body>'\n", argv[0]);
    return 2;
  }
  const std::string body = argv[1];

  // Sessions: kCount followers of distinct keys.
  auto ctx = make_context();
  size_t before = heap_in_use();
  for (int i = 0; i < kCount; ++i)
    ctx->sessions.register_session(follower(i));
  const size_t session_bytes = (heap_in_use() - before) / kCount;

  // Queues: the first signal of each key creates its follower's queue. The events it adds fill
  // the ring first, so that each later event replaces one and adds nothing.
  for (int i = 0; i < 200; ++i)
    ctx->events.add("fanout", "MEM", "F", Json{{"sendorder", 1}});
  before = heap_in_use();
  for (int i = 0; i < kCount; ++i)
    routes::master_signal(*ctx, signal_request(body, i));
  const size_t first_signal_bytes = (heap_in_use() - before) / kCount;

  // Items: further signals into queues that exist, one item each.
  before = heap_in_use();
  for (int i = 0; i < kCount; ++i)
    routes::master_signal(*ctx, signal_request(body, i));
  const size_t item_bytes = (heap_in_use() - before) / kCount;
  const size_t queue_bytes = first_signal_bytes > item_bytes ? first_signal_bytes - item_bytes : 0;

  // Events: a full ring of records like the fan-out's.
  auto fresh = make_context();
  before = heap_in_use();
  for (size_t i = 0; i < MAX_EVENTS; ++i) {
    fresh->events.add("fanout", "MEM0", "F", Json{{"sendorder", 1}, {"queue_depth", 1}});
  }
  const size_t event_bytes = (heap_in_use() - before) / MAX_EVENTS;

  std::printf("session %zu\nqueue %zu\nitem %zu\nevent %zu\n", session_bytes, queue_bytes,
              item_bytes, event_bytes);
  return 0;
}

}  // namespace
}  // namespace korvane::bridge

int main(int argc, char** argv) {
  return korvane::bridge::main_impl(argc, argv);
}
