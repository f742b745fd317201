// Where a signal's time goes inside the service: the fan-out alone, the whole master-signal
// route, and follower polls, run in-process over a ServiceContext with no sockets.
#include <benchmark/benchmark.h>
#include <spdlog/sinks/null_sink.h>

#include <unistd.h>
#include <filesystem>
#include <memory>
#include <string>

#include "bridge/http/message.h"
#include "bridge/routes/app.h"
#include "bridge/service_context.h"
#include "bridge/signal_path.h"
#include "common/json_rules.h"

namespace korvane::bridge {
namespace {

constexpr const char* kKey = "FANOUT";
constexpr const char* kSignalBody =
    R"({"userID":"FANOUT","accountNumber":"M1","orderData":{"sendorder":[{"symbol":"EURUSD",)"
    R"("type":0,"lots":0.1,"price":1.0845,"sl":1.08,"tp":1.09,"ticket":123456,"magic":0,)"
    R"("comment":"bench"}]},"SendTime":"2026.12.20 10:00:00"})";

// A log folder of its own for the runs that write a real bridge.log.
std::filesystem::path log_folder() {
  auto dir = std::filesystem::temp_directory_path() /
             ("korvane-fanout-bench-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  return dir;
}

// A context with a master and `followers` followers of one key. The log goes nowhere, or to a
// real bridge.log when `file_log` is set, to show what the log lines cost.
std::unique_ptr<ServiceContext> make_context(int followers, bool file_log) {
  Loggers loggers = file_log ? make_file_loggers(log_folder() / "bridge.log")
                             : make_loggers(std::make_shared<spdlog::sinks::null_sink_mt>());
  auto ctx = std::make_unique<ServiceContext>(std::move(loggers));
  ctx->sessions.register_session(
      Json{{"mode", "master"}, {"userKey", kKey}, {"account", "M1"}, {"cloudUrl", "http://c/"}});
  for (int i = 0; i < followers; ++i) {
    ctx->sessions.register_session(Json{{"mode", "follower"},
                                        {"userKey", kKey},
                                        {"account", "F" + std::to_string(i)},
                                        {"cloudUrl", "http://c/"}});
  }
  return ctx;
}

// Empties every follower queue outside the timed region, so pushes never meet a full queue.
void drain(benchmark::State& state, ServiceContext& ctx, int followers) {
  state.PauseTiming();
  for (int i = 0; i < followers; ++i)
    ctx.queues.pop_all(kKey, "F" + std::to_string(i));
  state.ResumeTiming();
}

constexpr int kDrainEvery = 150;

void BM_FanOut(benchmark::State& state) {
  const int followers = static_cast<int>(state.range(0));
  auto ctx = make_context(followers, false);
  const MasterSignal signal =
      std::get<MasterSignal>(read_master_signal(common::parse_json(kSignalBody).value(), kKey, ""));
  int since_drain = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(fan_out(*ctx, signal));
    if (++since_drain == kDrainEvery) {
      drain(state, *ctx, followers);
      since_drain = 0;
    }
  }
  state.counters["pushes/s"] = benchmark::Counter(
      static_cast<double>(state.iterations() * followers), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_FanOut)->Arg(1)->Arg(10)->Arg(100);

// The whole route: parse, validate, build the payload, events, fan-out, the INFO line.
void BM_MasterSignalRoute(benchmark::State& state) {
  const int followers = static_cast<int>(state.range(0));
  const bool file_log = state.range(1) != 0;
  auto ctx = make_context(followers, file_log);
  http::Request request{"POST", "/v1/master/signal", {}, "application/json", kSignalBody};
  int since_drain = 0;
  for (auto _ : state) {
    http::Reply reply = routes::master_signal(*ctx, request);
    benchmark::DoNotOptimize(reply.body.data());
    if (++since_drain == kDrainEvery) {
      drain(state, *ctx, followers);
      since_drain = 0;
    }
  }
  state.SetLabel(file_log ? "log to bridge.log" : "log discarded");
}
BENCHMARK(BM_MasterSignalRoute)->ArgsProduct({{1, 10, 100}, {0, 1}});

// A poll that finds `range(0)` items waiting (0: the empty poll that most polls are).
void BM_FollowerPollRoute(benchmark::State& state) {
  const int waiting = static_cast<int>(state.range(0));
  auto ctx = make_context(1, false);
  Json payload = common::parse_json(kSignalBody).value();
  payload["serverReceivedTime"] = 1766224800.123;
  payload["bridgeLocal"] = true;
  const QueueItemPtr item = make_queue_item(payload);
  http::Request request{"GET", "/v1/follower/orders", {}, "", ""};
  request.query.emplace_back("userKey", kKey);
  request.query.emplace_back("account", "F0");
  size_t bytes = 0;
  for (auto _ : state) {
    if (waiting > 0) {
      state.PauseTiming();
      for (int i = 0; i < waiting; ++i)
        ctx->queues.push(kKey, "F0", item);
      state.ResumeTiming();
    }
    http::Reply reply = routes::follower_orders(*ctx, request);
    bytes += reply.body.size();
    benchmark::DoNotOptimize(reply.body.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
}
BENCHMARK(BM_FollowerPollRoute)->Arg(0)->Arg(1)->Arg(200);

}  // namespace
}  // namespace korvane::bridge

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv))
    return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code ignored;
  std::filesystem::remove_all(korvane::bridge::log_folder(), ignored);
  return 0;
}
