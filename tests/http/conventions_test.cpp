// The HTTP conventions every route shares, over real sockets.
#include <gtest/gtest.h>

#include "bridge/http/request_reader.h"
#include "common/json_rules.h"
#include "support/bridge_harness.h"

namespace korvane {
namespace {

using testing::BridgeHarness;

// One leading "/bridge" segment is removed before routing. "/bridge/bridge/health" becomes
// "/bridge/health", which no route has; "/bridgehealth" is not split; and "/bridge" alone leaves
// no path to serve.
TEST(HttpConventions, BridgePrefixIsRemovedOnceAndOnlyAsAWholeSegment) {
  BridgeHarness bridge;
  const std::pair<const char*, int> cases[] = {
      {"/health", 200},     {"/bridge/health", 200},      {"/bridge", 404},
      {"/bridge/", 404},    {"/bridgehealth", 404},       {"/bridge/bridge/health", 404},
      {"/health?x=1", 200}, {"/bridge/v1/sessions", 200}, {"/", 404},
  };
  const auto direct = bridge.get("/health");
  ASSERT_TRUE(direct);
  for (const auto& [path, status] : cases) {
    auto res = bridge.get(path);
    ASSERT_TRUE(res) << path;
    EXPECT_EQ(res->status, status) << path;
    // Only the health paths are compared with the direct answer, since the sessions route replies
    // with something else.
    if (status == 200 && std::string(path).find("health") != std::string::npos) {
      EXPECT_EQ(res->body, direct->body) << path;
    }
  }
}

// Routing errors and handler failures answer with a page that is not JSON, unlike the routes' own
// error replies.
TEST(HttpConventions, UnknownPathsWrongMethodsAndFailuresGetStandardPages) {
  BridgeHarness bridge;
  auto client = bridge.client();
  struct Case {
    const char* name;
    httplib::Result res;
    int status;
  };
  // A configuration folder that cannot be created makes /health fail inside the handler.
  bridge.ctx().read_config = [] { return Result<Json>::failure("Not a directory"); };
  Case cases[] = {
      {"unknown path", client->Get("/nope"), 404},
      {"POST on a GET route", client->Post("/health", "{}", "application/json"), 405},
      {"POST without a body", client->Post("/health"), 405},
      {"GET on a POST route", client->Get("/v1/register"), 405},
      {"handler failure", client->Get("/health"), 500},
  };
  for (auto& c : cases) {
    ASSERT_TRUE(c.res) << c.name;
    EXPECT_EQ(c.res->status, c.status) << c.name;
    EXPECT_NE(c.res->get_header_value("Content-Type"), "application/json") << c.name;
    EXPECT_FALSE(common::parse_json(c.res->body).has_value()) << c.name << ": not JSON";
  }
  EXPECT_TRUE(bridge.logged("[ERROR] korvane.bridge: Exception on GET /health"));
}

// HEAD is routed as GET (the sanitizer build also shows the method is read from live memory).
TEST(HttpConventions, HeadIsAnsweredAsGetWithoutABody) {
  BridgeHarness bridge;
  auto client = bridge.client();
  // The 405 on a POST-only route shows that HEAD goes through the same method check as GET.
  const std::pair<const char*, int> cases[] = {{"/v1/sessions", 200}, {"/v1/register", 405}};
  for (const auto& [path, status] : cases) {
    auto res = client->Head(path);
    ASSERT_TRUE(res) << path;
    EXPECT_EQ(res->status, status) << path;
    EXPECT_TRUE(res->body.empty()) << path;
  }
}

// Pins the exact form of a reply, using a key outside ASCII.
TEST(HttpConventions, RepliesAreCompactUtf8JsonWithOneLineFeed) {
  BridgeHarness bridge;
  auto res = bridge.post_json("/v1/register",
                              R"({"mode":"follower","userKey":"钥","account":"1","cloudUrl":"x"})");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->get_header_value("Content-Type"), "application/json");
  ASSERT_FALSE(res->body.empty());
  EXPECT_EQ(res->body.back(), '\n');
  // The first line feed is also the last byte, so there is no other.
  EXPECT_EQ(res->body.find('\n'), res->body.size() - 1);
  // None of the values sent contains a colon and a blank, so a match could come only from a spaced
  // separator.
  EXPECT_EQ(res->body.find(": "), std::string::npos);
  EXPECT_NE(res->body.find("\"userKey\":\"钥\""), std::string::npos) << res->body;
}

// The body is a valid registration throughout; the content type or the bytes around it decide
// whether it is read as JSON. A body that is not read as JSON is not rejected as such here: it
// acts as one without fields, and the missing mode gives the 400.
TEST(HttpConventions, OnlyJsonContentTypesAndWholeValuesCountAsJson) {
  BridgeHarness bridge;
  const std::string body = R"({"mode":"master","userKey":"K","account":"1","cloudUrl":"x"})";
  struct Case {
    const char* name;
    std::string body;
    std::string content_type;
    bool json;
  };
  const Case cases[] = {
      {"plain", body, "application/json", true},
      {"with charset", body, "application/json; charset=utf-8", true},
      {"upper case", body, "Application/JSON", true},
      {"+json subtype", body, "application/vnd.korvane+json", true},
      {"byte-order mark", "\xEF\xBB\xBF" + body, "application/json", true},
      {"trailing blanks", body + " \r\n", "application/json", true},
      {"text/plain", body, "text/plain", false},
      {"text/json", body, "text/json", false},
      {"bare +json", body, "application/+json", false},
      {"trailing NUL", body + std::string(1, '\0'), "application/json", false},
      {"trailing text", body + "x", "application/json", false},
      {"two values", body + body, "application/json", false},
  };
  for (const auto& c : cases) {
    auto res = bridge.post_json("/v1/register", c.body, c.content_type);
    ASSERT_TRUE(res) << c.name;
    // Without JSON the registration sees no mode.
    EXPECT_EQ(res->status, c.json ? 200 : 400) << c.name << ": " << res->body;
  }
}

// The cap is 1 MiB inclusive: 1,048,576 bytes pass and 1,048,577 do not.
TEST(HttpConventions, OversizedBodyIsRefusedWith413AndTheServiceAnswersOn) {
  BridgeHarness bridge;
  const std::string big(1024 * 1024 + 1, ' ');
  auto res = bridge.post_json("/v1/master/signal", big);
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 413);
  const std::string at_limit(1024 * 1024, ' ');
  // The result route answers 200 even to a body that is not JSON, so a megabyte of blanks tests
  // the size limit and nothing else.
  auto ok = bridge.post_json("/v1/follower/result", at_limit);
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->status, 200);
  EXPECT_EQ(bridge.get("/health")->status, 200);
}

// Key and account contain a blank, a slash, an accented letter and an ampersand. If "%26" were
// decoded before the query is split, "1%262" would break into two parameters, and the poll would
// miss the queued signal.
TEST(HttpConventions, QueryParametersArePercentDecoded) {
  BridgeHarness bridge;
  ASSERT_EQ(
      bridge
          .post_json("/v1/register",
                     R"({"mode":"follower","userKey":"a b/é","account":"1&2","cloudUrl":"x"})")
          ->status,
      200);
  ASSERT_EQ(bridge
                .post_json("/v1/master/signal",
                           R"({"userID":"a b/é","cloudUrl":"x","orderData":{"sendorder":[1]}})")
                ->status,
            200);
  auto res = bridge.get("/v1/follower/orders?userKey=a%20b%2F%C3%A9&account=1%262");
  ASSERT_TRUE(res);
  auto items = common::parse_json(res->body);
  ASSERT_TRUE(items && items->is_array());
  EXPECT_EQ(items->size(), 1u) << res->body;
}

// Decoding is a single pass: "a%2Bb+c" gives "a+b c", so a plus that came from an escape is not
// turned into a blank afterwards. Whether a plain plus becomes a blank is the caller's choice.
TEST(HttpConventions, PercentDecodingTable) {
  struct Case {
    const char* text;
    bool plus_as_blank;
    const char* decoded;
  };
  const Case cases[] = {
      {"", true, ""},
      {"/v1/follower/orders", false, "/v1/follower/orders"},
      {"a+b", true, "a b"},
      {"a+b", false, "a+b"},
      {"a%2Bb+c", true, "a+b c"},
      {"%41%62c", false, "Abc"},
      // Broken escapes stay as they came.
      {"100%", true, "100%"},
      {"%4", true, "%4"},
      {"%zz+%", true, "%zz %"},
  };
  for (const auto& c : cases) {
    // Starts with text in it to show that the function appends to its output and does not clear
    // it.
    std::string out = "kept:";
    bridge::http::percent_decode(c.text, c.plus_as_blank, out);
    EXPECT_EQ(out, std::string("kept:") + c.decoded)
        << c.text << " plus_as_blank=" << c.plus_as_blank;
  }
}

}  // namespace
}  // namespace korvane
