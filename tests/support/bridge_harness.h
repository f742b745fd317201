#pragma once

#include <httplib.h>

#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bridge/http/router.h"
#include "bridge/http/server.h"
#include "bridge/service_context.h"
#include "support/temp_dir.h"

namespace korvane::testing {

class CapturingSink;

// The service's routes over a fresh context, served in-process on a free loopback port, with
// its configuration folder in a temporary LOCALAPPDATA and its log lines captured.
class BridgeHarness {
 public:
  explicit BridgeHarness(bridge::http::ServerLimits limits = {});
  ~BridgeHarness();

  bridge::ServiceContext& ctx() { return *ctx_; }
  int port() const { return server_->port(); }
  const TempDir& dir() const { return dir_; }
  std::filesystem::path config_file() const;
  void write_config(const std::string& text) const;

  // A client of this server (keep-alive, short time-outs).
  std::unique_ptr<httplib::Client> client() const;
  httplib::Result get(const std::string& path) const;
  httplib::Result post_json(const std::string& path, const std::string& body,
                            const std::string& content_type = "application/json") const;

  // Every log line so far, CR LF ends removed.
  std::vector<std::string> log_lines() const;
  bool logged(const std::string& fragment) const;

 private:
  TempDir dir_;
  ScopedEnv local_app_data_;
  ScopedEnv app_data_;
  std::shared_ptr<class CapturingSink> sink_;
  std::unique_ptr<bridge::ServiceContext> ctx_;
  std::unique_ptr<bridge::http::Router> router_;
  std::unique_ptr<bridge::http::HttpServer> server_;
  std::thread serving_;
};

}  // namespace korvane::testing
