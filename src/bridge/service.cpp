/*
 * Runs the bridge process from its first log line to its exit status. The configuration supplies
 * the ports and the cloud time-out; then the cloud client and relay are wired into a shared
 * context, two background loops start, and one router is served on up to two listeners. The MT4
 * listener has a thread of its own, while the main one holds the calling thread until it ends.
 * After that the stop flag is set and the loops get a bounded time to finish.
 */
#include "bridge/service.h"

#include <spdlog/spdlog.h>

#include <chrono>
#include <cmath>
#include <future>
#include <optional>
#include <system_error>
#include <thread>

#include "bridge/cloud/cloud_client.h"
#include "bridge/cloud/loops.h"
#include "bridge/cloud/relay.h"
#include "bridge/http/server.h"
#include "bridge/logging.h"
#include "bridge/routes/app.h"
#include "bridge/service_context.h"
#include "common/config.h"
#include "common/json_rules.h"
#include "common/strings.h"
#include "platform/process.h"
#include "platform/threads.h"

namespace korvane::bridge {

namespace {

// Applies to each loop in turn, so the two waits at shutdown take about four seconds at worst.
constexpr auto LOOP_JOIN_TIMEOUT = std::chrono::seconds(2);

// Accepts integers, floats cut toward zero (80.9 gives 80) and texts that parse as whole numbers;
// a bool, null, list or object gives nothing.
std::optional<long long> whole_number(const Json& value) {
  if (value.is_number_integer())
    return value.get<long long>();
  if (value.is_number_float()) {
    double d = value.get<double>();
    // Converting a NaN, an infinity or a value beyond the range of long long is undefined, so
    // these are kept from the cast.
    if (std::isfinite(d) && std::fabs(d) < 1e15)
      return static_cast<long long>(std::trunc(d));
    return std::nullopt;
  }
  if (value.is_string())
    return common::parse_whole_number(value.get_ref<const std::string&>());
  return std::nullopt;
}

// The fallback serves only a missing key. A key that is present but unusable, null included, is an
// error, so a mistyped port is reported and not silently replaced.
Result<int> port_setting(const Json& config, const char* key, int fallback) {
  if (!config.contains(key))
    return Result<int>::success(fallback);
  auto number = whole_number(config.at(key));
  // Tested while still a long long, so the cast to int below cannot lose anything. 0 passes;
  // run_service takes it for mt4_port as "no MT4 listener".
  if (!number || *number < 0 || *number > 65535) {
    return Result<int>::failure(std::string(key) +
                                " is not a port number: " + common::dump_compact(config.at(key)));
  }
  return Result<int>::success(static_cast<int>(*number));
}

// A background thread whose end can be awaited with a time-out. One that cannot start (no
// thread to spare) is logged and counts as ended: the service goes on without it.
class BackgroundThread {
 public:
  // The thread is detached and signals its end through the promise, so destroying this object
  // neither waits for it nor ends the process, as destroying a joinable std::thread would.
  BackgroundThread(const char* name, std::function<void()> body, spdlog::logger& log) {
    std::promise<void> done;
    finished_ = done.get_future();
    try {
      std::thread([name, body = std::move(body), done = std::move(done)]() mutable {
        platform::name_this_thread(name);
        body();
        done.set_value();
      }).detach();
    } catch (const std::system_error& e) {
      log.error("Cannot start the {} thread: {}", name, e.what());
      // An invalid future marks the thread as ended, and wait_at_most then returns at once.
      finished_ = {};
    }
  }
  template <class Duration>
  void wait_at_most(Duration timeout) {
    // wait_for on an invalid future is undefined, hence the test. The caller is not told whether
    // the thread ended or the time ran out.
    if (finished_.valid())
      finished_.wait_for(timeout);
  }

 private:
  std::future<void> finished_;
};

}  // namespace

// A host that is not a text falls back to the default, while a bad port fails the whole; `port` is
// checked first, so it is the one named when both are bad.
Result<ListenerSettings> listener_settings(const Json& config) {
  ListenerSettings settings;
  const Json host = config.value("host", Json(std::string(common::DEFAULT_HOST)));
  settings.host = host.is_string() ? host.get<std::string>() : std::string(common::DEFAULT_HOST);
  auto port = port_setting(config, "port", common::DEFAULT_PORT);
  if (!port)
    return Result<ListenerSettings>::failure(port.error());
  auto mt4_port = port_setting(config, "mt4_port", common::DEFAULT_MT4_PORT);
  if (!mt4_port)
    return Result<ListenerSettings>::failure(mt4_port.error());
  settings.port = *port;
  settings.mt4_port = *mt4_port;
  return Result<ListenerSettings>::success(settings);
}

// Only a positive number counts: 0, -5 or the text "30" all give the default.
double cloud_timeout_setting(const Json& config) {
  const Json value = config.value("cloud_timeout", Json(common::DEFAULT_CLOUD_TIMEOUT));
  if (value.is_number() && value.get<double>() > 0)
    return value.get<double>();
  return common::DEFAULT_CLOUD_TIMEOUT;
}

void wire_cloud(ServiceContext& ctx, double timeout_seconds) {
  // The client is shared by the context and the relay, and the relay is kept alive by the function
  // stored in start_relay.
  auto cloud = std::make_shared<CloudClient>(ctx.log.cloud, timeout_seconds);
  ctx.cloud = cloud;
  auto relay = std::make_shared<CloudRelay>(cloud, ctx.log.service);
  ctx.start_relay = [relay](std::string url, Json payload) {
    relay->submit(std::move(url), std::move(payload));
  };
}

int run_service() {
  // One descriptor per connected EA, beside the files and the cloud's connections.
  platform::raise_open_files_limit();
  // Shared with the background threads, which may still run when the process ends.
  auto shared_ctx = std::make_shared<ServiceContext>(make_file_loggers(default_log_path()));
  ServiceContext& ctx = *shared_ctx;
  auto& log = *ctx.log.service;

  // The configuration is read once for the whole start.
  auto config = ctx.read_config();
  if (!config) {
    log.error("Cannot read the configuration: {}", config.error());
    return 1;
  }
  // Must come before the threads and listeners start: follower_client_info calls through
  // ctx.cloud, and master_signal skips the cloud while start_relay is unset.
  wire_cloud(ctx, cloud_timeout_setting(*config));
  auto settings = listener_settings(*config);
  if (!settings) {
    log.error("Cannot start: {}", settings.error());
    return 1;
  }
  const ListenerSettings listen = *settings;

  // Each loop's lambda holds its own reference to the context, which therefore outlives this
  // function if the loop does.
  BackgroundThread poller(
      "follower-poller", [shared_ctx] { follower_poll_loop(*shared_ctx); }, log);
  BackgroundThread heartbeat(
      "cloud-heartbeat", [shared_ctx] { heartbeat_loop(*shared_ctx); }, log);

  // Shared with the MT4 listener's thread, which serves the same routes.
  const auto app = std::make_shared<const http::Router>(create_app(ctx));

  log.info("Mode: local fan-out + async cloud + heartbeat control");
  log.info("MT5 Bridge URL: http://127.0.0.1:{}/", listen.port);
  log.info("MT4 Bridge URL: http://127.0.0.1/bridge/  (port {})", listen.mt4_port);
  log.info("Whitelist MT4: http://127.0.0.1  |  MT5: http://127.0.0.1:{}  and cloud URL",
           listen.port);

  http::ServerLimits limits;
  limits.listen_host = listen.host;

  // The handlers that may wait, the request and reply bytes held and the heavy lane, of both
  // listeners.
  const auto workers = std::make_shared<http::WorkerPool>();
  const auto budget = std::make_shared<http::RequestBudget>();
  const auto heavy = std::make_shared<http::HeavyLane>();

  std::shared_ptr<http::HttpServer> mt4_server;
  std::optional<BackgroundThread> mt4_thread;
  // An MT4 port equal to the main one needs no second listener, as both serve the same routes.
  if (listen.mt4_port != 0 && listen.mt4_port != listen.port) {
    if (auto probe = http::probe_port(listen.host, listen.mt4_port); probe) {
      // Bound before the main port answers, so that a launcher which sees the service up also
      // finds the MT4 listener in place.
      auto server =
          std::make_shared<http::HttpServer>(*app, ctx.log.access, limits, workers, budget, heavy);
      if (server->bind(listen.host, listen.mt4_port)) {
        mt4_server = std::move(server);
        log.info("MT4 /bridge listening on http://{}:{}", listen.host, listen.mt4_port);
        // The lambda's copies keep the router and the server alive for as long as this thread
        // serves.
        mt4_thread.emplace(
            "mt4-port80", [app, mt4_server] { mt4_server->serve(); }, log);
      }
    } else {
      log.warn("MT4 port {} unavailable ({}). MT4 EAs using http://127.0.0.1/bridge/ will fail.",
               listen.mt4_port, probe.error());
    }
  }

  int status = 0;
  {
    http::HttpServer server(*app, ctx.log.access, limits, workers, budget, heavy);
    // A failed bind sets the status and falls through without returning, because the loops, and
    // perhaps the MT4 listener, are already running and need the shutdown below.
    if (auto bound = server.bind(listen.host, listen.port); !bound) {
      log.error("Korvane Bridge cannot listen on http://{}:{} ({})", listen.host, listen.port,
                bound.error());
      status = 1;
    } else {
      log.info("Korvane Bridge listening on http://{}:{}", listen.host, listen.port);
      if (!server.serve())
        status = 1;
    }
  }
  // Set ahead of both waits, so the second loop can wind down while the first is being waited for.
  ctx.stop.set();
  if (mt4_server)
    mt4_server->stop();
  poller.wait_at_most(LOOP_JOIN_TIMEOUT);
  heartbeat.wait_at_most(LOOP_JOIN_TIMEOUT);
  // The access lines still waiting for their batch.
  ctx.log.access->flush();
  return status;
}

}  // namespace korvane::bridge
