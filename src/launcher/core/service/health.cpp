#include "launcher/core/service/health.h"

#include "common/json_rules.h"
#include "launcher/core/cloud/http_json.h"

namespace korvane::launcher {

namespace {

std::string base_url(std::string_view host, int port) {
  return "http://" + std::string(host) + ":" + std::to_string(port);
}

Result<JsonAnswer> get_json(const common::HttpClient& client, const std::string& url) {
  common::HttpRequest request;
  request.url = url;
  return fetch_json(client, std::move(request));
}

common::HttpClient local_client(double timeout_seconds) {
  return common::HttpClient(launcher_client_options(common::seconds_to_timeout(timeout_seconds)));
}

Json error_details(const std::string& error) {
  return Json{{"error", error}};
}

// When the request fails or the answer has an unexpected shape, neither count is added. An absent
// count therefore means unknown, while 0 means that no such session was listed.
void add_session_counts(Json& details, const LocalEndpoints& at, const common::HttpClient& client) {
  auto answer = get_json(client, base_url(at.host, at.port) + "/v1/sessions");
  if (!answer || !answer->json.is_object())
    return;
  const Json* list = common::member(answer->json, "sessions");
  long long masters = 0;
  long long followers = 0;
  // Entries with the modes master, follower and follower give 1 and 2; other modes and entries
  // that are not objects are skipped. With no "sessions" member at all, both counts stay 0 and are
  // still written.
  if (list != nullptr && list->is_array()) {
    for (const Json& session : *list) {
      if (!session.is_object())
        continue;
      const std::string mode = common::member_text(session, {"mode"});
      if (mode == "master")
        ++masters;
      if (mode == "follower")
        ++followers;
    }
  } else if (list != nullptr && common::is_non_empty(*list)) {
    return;  // a list of another shape: the counts are unknown
  }
  details["master_sessions"] = masters;
  details["follower_sessions"] = followers;
}

// Sends its own request instead of using get_json(), because only the status matters and the body
// need not be JSON.
bool mt4_listener_answers(const LocalEndpoints& at, const common::HttpClient& client) {
  common::HttpRequest request;
  request.url = mt4_health_url(at.host, at.mt4_port);
  request.follow_redirects = true;
  auto sent = client.send(request);
  return sent && sent->status == 200;
}

}  // namespace

std::string health_url(std::string_view host, int port) {
  return base_url(host, port) + "/health";
}

std::string diagnostics_url(std::string_view host, int port) {
  return base_url(host, port) + "/v1/diagnostics";
}

std::string mt4_health_url(std::string_view host, int port) {
  const std::string authority =
      port == 80 ? std::string(host) : std::string(host) + ":" + std::to_string(port);
  return "http://" + authority + "/bridge/health";
}

HealthReport check_health(double timeout_seconds, const LocalEndpoints& at) {
  // One client for the three requests: they share its connection to the main port.
  const common::HttpClient client = local_client(timeout_seconds);
  common::HttpRequest request;
  request.url = health_url(at.host, at.port);
  int refused_status = 0;
  auto answer = fetch_json(client, std::move(request), &refused_status);
  if (!answer)
    return {false, refused_status == BUSY_STATUS, error_details(answer.error())};
  if (!answer->json.is_object())
    return {};
  HealthReport report;
  report.healthy = answer->status == 200 && common::member_text(answer->json, {"status"}) == "ok";
  report.details = std::move(answer->json);
  add_session_counts(report.details, at, client);
  report.details["mt4_bridge_ok"] = mt4_listener_answers(at, client);
  return report;
}

DiagnosticsReport fetch_diagnostics(double timeout_seconds, long long since_seq, long long limit,
                                    const LocalEndpoints& at) {
  const std::string url = diagnostics_url(at.host, at.port) +
                          "?since=" + std::to_string(since_seq) + "&limit=" + std::to_string(limit);
  auto answer = get_json(local_client(timeout_seconds), url);
  if (!answer)
    return {false, error_details(answer.error())};
  if (!answer->json.is_object())
    return {false, Json::object()};
  // The answer's object is kept even when the status is not 200, so ok can be false while data
  // holds more than an error.
  return {answer->status == 200, std::move(answer->json)};
}

std::string reported_version(const Json& details) {
  // Expects an object, which check_health() supplies on each of its paths.
  const std::string version = common::as_text_or_empty(details.value("version", Json()));
  return version.empty() ? "?" : version;
}

}  // namespace korvane::launcher
