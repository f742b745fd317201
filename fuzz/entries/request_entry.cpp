// Requests through the service's routes on an in-memory context: no socket, no file, and cloud
// calls that can reach nothing but a refused loopback port.
#include <httplib.h>
#include <netinet/in.h>
#include <spdlog/sinks/null_sink.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "bridge/cloud/cloud_client.h"
#include "bridge/http/caller_check.h"
#include "bridge/http/message.h"
#include "bridge/http/router.h"
#include "bridge/routes/app.h"
#include "bridge/service_context.h"
#include "common/config.h"
#include "common/json_rules.h"
#include "common/strings.h"
#include "fuzz_entries.h"

namespace korvane::fuzzing {
namespace {

constexpr size_t MAX_REQUESTS = 16;

// A loopback port bound but never listening, so a connection to it is refused at once.
class RefusedPort {
 public:
  RefusedPort() : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&address), length) == 0 &&
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) == 0)
      port_ = ntohs(address.sin_port);
  }
  ~RefusedPort() {
    if (fd_ >= 0)
      ::close(fd_);
  }
  RefusedPort(const RefusedPort&) = delete;
  RefusedPort& operator=(const RefusedPort&) = delete;

  int port() const { return port_; }

 private:
  int fd_;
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

std::string_view next_line(std::string_view& text) {
  const size_t end = text.find('\n');
  std::string_view line = text.substr(0, end);
  text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
  if (!line.empty() && line.back() == '\r')
    line.remove_suffix(1);
  return line;
}

// The request as the server hands it on: path percent-decoded, query parsed, /bridge removed.
RawRequest parse_request(std::string_view text) {
  RawRequest raw;
  std::string_view line = next_line(text);
  const size_t space = line.find(' ');
  raw.request.method = std::string(line.substr(0, space));
  std::string_view rest = space == std::string_view::npos ? "" : line.substr(space + 1);
  const size_t target_end = rest.find(' ');
  const std::string target(rest.substr(0, target_end));
  raw.http_1_0 = target_end != std::string_view::npos && rest.substr(target_end + 1) == "HTTP/1.0";

  const size_t question = target.find('?');
  raw.request.path = bridge::http::strip_bridge_prefix(
      httplib::detail::decode_url(target.substr(0, question), false));
  if (question != std::string::npos) {
    httplib::Params params;
    httplib::detail::parse_query_text(target.substr(question + 1), params);
    raw.request.query.insert(params.begin(), params.end());
  }

  while (!text.empty()) {
    line = next_line(text);
    if (line.empty())
      break;
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos)
      continue;
    const std::string name = common::to_lower_ascii(line.substr(0, colon));
    const std::string value = common::trim(line.substr(colon + 1));
    if (name == "host")
      raw.host = value;
    else if (name == "origin")
      raw.origin = value;
    else if (name == "content-type")
      raw.request.content_type = value;
  }
  raw.request.body = std::string(text);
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
    const RawRequest raw = parse_request(text);
    // The server refuses foreign callers before routing; the handlers must stand any request
    // all the same, so every one is dispatched.
    (void)bridge::http::caller_is_local(raw.host, raw.origin, raw.http_1_0);
    if (Finding finding = check_reply(router.dispatch(raw.request), raw))
      return finding;
  }
  return std::nullopt;
}

}  // namespace korvane::fuzzing
