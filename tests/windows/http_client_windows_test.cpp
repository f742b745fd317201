// The HTTP client's WinHTTP transport against a loopback server: what the launcher and the
// service's cloud client rely on.
#include <gtest/gtest.h>

#include <chrono>

#include "common/http_client.h"
#include "loopback_server.h"

namespace korvane::common {
namespace {

using testing::json_answer;
using testing::LoopbackServer;

TEST(WinHttpClient, SendsTheRequestAndReadsTheWholeAnswer) {
  LoopbackServer server([](const testing::SeenRequest&) {
    return json_answer(201, "{\"status\":\"success\",\"名\":\"跟单\"}");
  });
  HttpClient client;
  auto answer = client.post_json(server.url("api/auth/guest-provision?x=1"),
                                 "{\"install_id\": \"abc\"}", {{"X-Korvane", "yes"}});
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(answer->status, 201);
  EXPECT_EQ(answer->body, "{\"status\":\"success\",\"名\":\"跟单\"}");
  EXPECT_EQ(answer->header("content-type"), "application/json");
  EXPECT_EQ(answer->effective_url, server.url("api/auth/guest-provision?x=1"));
  const auto seen = server.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_TRUE(seen[0].head.starts_with("POST /api/auth/guest-provision?x=1 HTTP/1.1\r\n"))
      << seen[0].head;
  EXPECT_NE(seen[0].head.find("Content-Type: application/json"), std::string::npos);
  EXPECT_NE(seen[0].head.find("X-Korvane: yes"), std::string::npos);
  EXPECT_NE(seen[0].head.find("User-Agent: "), std::string::npos);
  EXPECT_EQ(seen[0].body, "{\"install_id\": \"abc\"}");
}

TEST(WinHttpClient, BoundsAndRefusals) {
  LoopbackServer silent([](const testing::SeenRequest&) { return std::string(); });
  HttpClientOptions quick;
  quick.timeout = std::chrono::milliseconds(500);
  // The wait for the answer's head is bounded (Wine needs the receive-response time-out for it).
  auto waited = HttpClient(quick).get(silent.url("health"));
  ASSERT_FALSE(waited);
  EXPECT_EQ(waited.error(), "Timeout was reached");

  LoopbackServer large(
      [](const testing::SeenRequest&) { return json_answer(200, std::string(5000, 'x')); });
  // The tighter of the client's bound and the request's holds, whichever of them it is.
  struct Case {
    const char* name;
    std::size_t client;
    std::size_t request;
  };
  for (const Case& c : {Case{"client's", 1000, 0}, Case{"request's", 1 << 20, 1000},
                        Case{"request's alone", 0, 1000}}) {
    HttpClientOptions options;
    options.max_body_bytes = c.client;
    HttpRequest request;
    request.url = large.url();
    request.max_body_bytes = c.request;
    auto answer = HttpClient(options).send(request);
    ASSERT_FALSE(answer) << c.name;
    EXPECT_EQ(answer.error(), "the answer is larger than 1000 bytes") << c.name;
  }
  EXPECT_TRUE(HttpClient().get(large.url()));

  HttpClientOptions private_ca;
  private_ca.ca_bundle = "-----BEGIN CERTIFICATE-----";
  EXPECT_FALSE(HttpClient(private_ca).get(large.url()));  // the system's store only
  EXPECT_FALSE(HttpClient().get("file:///C:/windows/win.ini"));
  HttpRequest injected;
  injected.url = large.url();
  injected.headers = {{"X-A", "1\r\nX-B: 2"}};
  EXPECT_FALSE(HttpClient().send(injected));
  EXPECT_EQ(large.requests().size(), 4u);  // the well-formed ones reached it, no other
}

}  // namespace
}  // namespace korvane::common
