// Requests through the service's routes on an in-memory context: no socket, no file, and cloud
// calls that can reach nothing but a refused loopback port.
#include <spdlog/sinks/null_sink.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <memory>
#include <string>
#include <vector>

#include "bridge/cloud/cloud_client.h"
#include "bridge/http/caller_check.h"
#include "bridge/http/message.h"
#include "bridge/http/request_reader.h"
#include "bridge/http/router.h"
#include "bridge/routes/app.h"
#include "bridge/service_context.h"
#include "common/config.h"
#include "common/json_rules.h"
#include "common/strings.h"
#include "fuzz_entries.h"
#include "reader_paths.h"

namespace korvane::fuzzing {
namespace {

constexpr size_t MAX_REQUESTS = 16;

// A loopback port bound but never listening, so a connection to it is refused at once.
class RefusedPort {
 public:
  RefusedPort() {
    namespace ip = boost::asio::ip;
    boost::system::error_code error;
    socket_.open(ip::tcp::v4(), error);
    if (!error)
      socket_.bind(ip::tcp::endpoint(ip::address_v4::loopback(), 0), error);
    if (!error)
      port_ = socket_.local_endpoint(error).port();
    if (error)
      port_ = 0;
  }

  int port() const { return port_; }

 private:
  boost::asio::io_context io_;
  boost::asio::ip::tcp::socket socket_{io_};
  int port_ = 0;
};

// What every input shares: silent loggers and a cloud client whose every request goes through a
// proxy that refuses it, whatever cloud URL the input names.
struct Sandbox {
  RefusedPort refused;
  bridge::Loggers loggers = bridge::make_loggers(std::make_shared<spdlog::sinks::null_sink_mt>());
  std::shared_ptr<bridge::CloudClient> cloud =
      std::make_shared<bridge::CloudClient>(loggers.cloud, 1.0, refusing_options(refused.port()));

  static common::HttpClientOptions refusing_options(int port) {
    common::HttpClientOptions options;
    options.timeout = std::chrono::milliseconds(1000);
    options.proxy = "http://127.0.0.1:" + std::to_string(port);
    return options;
  }
};

const Sandbox& sandbox() {
  static const Sandbox instance;
  return instance;
}

struct RawRequest {
  bridge::http::Request request;
  std::optional<std::string> host;
  std::optional<std::string> origin;
  bool http_1_0 = false;
};

// The request as the server hands it on, read by the server's own reader: path percent-decoded,
// query parsed, /bridge removed. Nothing when the reader refuses it (the server answers that
// itself); a body whose length is not declared is whatever follows the head, so that the seeds
// stay short.
std::optional<RawRequest> parse_request(std::string_view text) {
  static thread_local bridge::http::RequestReader reader;
  reader.start();
  const size_t taken = reader.feed(text);
  if (reader.failed() || !reader.head_done())
    return std::nullopt;
  RawRequest raw;
  raw.request = reader.request();
  if (raw.request.body.empty())
    raw.request.body = std::string(text.substr(taken));
  if (auto host = reader.host())
    raw.host = std::string(*host);
  if (auto origin = reader.origin())
    raw.origin = std::string(*origin);
  raw.http_1_0 = reader.http_1_0();
  return raw;
}

std::vector<std::string_view> split_at_nul(std::string_view input) {
  std::vector<std::string_view> pieces;
  for (;;) {
    const size_t nul = input.find('\0');
    pieces.push_back(input.substr(0, nul));
    if (nul == std::string_view::npos)
      return pieces;
    input.remove_prefix(nul + 1);
  }
}

Finding check_reply(const bridge::http::Reply& reply, const RawRequest& raw) {
  if (reply.status < 200 || reply.status > 599)
    return "status " + std::to_string(reply.status) + " for " + raw.request.method + " " +
           raw.request.path;
  if (bridge::http::is_json_content_type(reply.content_type) && !common::parse_json(reply.body))
    return "a JSON reply that is not JSON: " + reply.body.substr(0, 200);
  return std::nullopt;
}

}  // namespace

Finding request_entry(std::string_view input) {
  const Sandbox& shared = sandbox();
  std::vector<std::string_view> pieces = split_at_nul(input);
  const bool has_config = pieces.size() > 1;
  const Json config =
      has_config ? common::config_from_text(pieces.front()) : common::default_config();
  if (has_config)
    pieces.erase(pieces.begin());
  if (pieces.size() > MAX_REQUESTS)
    pieces.resize(MAX_REQUESTS);

  bridge::ServiceContext ctx(shared.loggers);
  ctx.read_config = [&config] { return Result<Json>::success(config); };
  ctx.cloud = shared.cloud;
  ctx.start_relay = [](std::string, Json) {};
  const bridge::http::Router router = bridge::create_app(ctx);

  for (std::string_view text : pieces) {
    // The quick reading of plain heads must read as the full parser does: whole, and in two
    // pieces as a head that arrives split.
    const std::string_view halves[] = {text.substr(0, text.size() / 2),
                                       text.substr(text.size() / 2)};
    if (Finding finding = compare_reader_paths(std::span<const std::string_view>(&text, 1)))
      return finding;
    if (Finding finding = compare_reader_paths(halves))
      return finding;
    const std::optional<RawRequest> parsed = parse_request(text);
    if (!parsed)
      continue;
    const RawRequest& raw = *parsed;
    // The server refuses foreign callers before routing; the handlers must stand any request
    // all the same, so every one is dispatched.
    (void)bridge::http::caller_is_local(raw.host, raw.origin, raw.http_1_0);
    if (Finding finding = check_reply(router.dispatch(raw.request), raw))
      return finding;
  }
  return std::nullopt;
}

}  // namespace korvane::fuzzing
