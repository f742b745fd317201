/*
 * Runs the bridge's router and HTTP server inside the test process, on a loopback port the kernel
 * picks. The constructor builds the context, then the router, then the server, each using the one
 * before, and serves from a background thread until the destructor ends it. Requests go over real
 * sockets, while the log is held in memory.
 */
#include "support/bridge_harness.h"

#include <stdexcept>

#include "bridge/routes/app.h"

namespace korvane::testing {

BridgeHarness::BridgeHarness(bridge::http::ServerLimits limits)
    : local_app_data_("LOCALAPPDATA", (dir_.path() / "local").c_str()),
      app_data_("APPDATA", (dir_.path() / "roaming").c_str()),
      log_(std::make_unique<LogCapture>()) {
  ctx_ = std::make_unique<bridge::ServiceContext>(log_->loggers());
  router_ = std::make_unique<bridge::http::Router>(bridge::create_app(*ctx_));
  server_ = std::make_unique<bridge::http::HttpServer>(*router_, ctx_->log.access, limits);
  // Binding happens before the thread exists, so a failure reaches the constructor's caller as an
  // exception and leaves no thread to join.
  if (auto bound = server_->bind("127.0.0.1", 0); !bound) {
    throw std::runtime_error("cannot bind: " + bound.error());
  }
  serving_ = std::thread([this] { server_->serve(); });
}

BridgeHarness::~BridgeHarness() {
  // The stop must come first: join() returns only once serve() has.
  server_->stop();
  serving_.join();
}

std::filesystem::path BridgeHarness::config_file() const {
  return dir_.path() / "local" / "Korvane" / "Bridge" / "bridge_config.json";
}

void BridgeHarness::write_config(const std::string& text) const {
  write_file(config_file(), text);
}

std::unique_ptr<httplib::Client> BridgeHarness::client() const {
  auto client = std::make_unique<httplib::Client>("127.0.0.1", port());
  client->set_keep_alive(true);
  client->set_connection_timeout(2, 0);
  client->set_read_timeout(5, 0);
  return client;
}

httplib::Result BridgeHarness::get(const std::string& path) const {
  // The client lives for this one call, so two calls never share a connection.
  return client()->Get(path);
}

httplib::Result BridgeHarness::post_json(const std::string& path, const std::string& body,
                                         const std::string& content_type) const {
  return client()->Post(path, body, content_type);
}

std::vector<std::string> BridgeHarness::log_lines() const {
  return log_->lines();
}

bool BridgeHarness::logged(const std::string& fragment) const {
  return log_->has(fragment);
}

}  // namespace korvane::testing
