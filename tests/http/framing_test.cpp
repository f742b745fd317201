// Request framing a smuggler would exploit, and bodies over the cap, over real sockets.
#include <gtest/gtest.h>

#include <cstdio>

#include "common/json_rules.h"
#include "support/bridge_harness.h"
#include "support/raw_http.h"

namespace korvane {
namespace {

using namespace std::chrono_literals;
using testing::RawConnection;

// Stops before the empty line that ends a request head, so that each test can add its own framing
// headers and must then close the head itself.
const std::string kHead =
    "POST /v1/register HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n";

// A complete, correctly measured request that would add one session if it ran. That makes the
// number of sessions a sign of whether it did.
std::string registration(const std::string& key) {
  const std::string body =
      R"({"mode":"follower","userKey":")" + key + R"(","account":"1","cloudUrl":"x"})";
  return kHead + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// Each request's framing is unclear: it is refused, the connection closes, and the registration
// hidden behind it is never executed.
TEST(Framing, UnclearBodyBoundariesAreRefusedAndTheConnectionCloses) {
  testing::BridgeHarness bridge;
  const std::string smuggled = registration("SMUGGLED");
  struct Case {
    const char* name;
    std::string framing;
    std::string body;
  };
  const Case cases[] = {
      {"two Content-Lengths that disagree", "Content-Length: 2\r\nContent-Length: 40\r\n", "{}"},
      {"a list that disagrees", "Content-Length: 2, 40\r\n", "{}"},
      {"digits then letters", "Content-Length: 2abc\r\n", "{}"},
      {"a plus sign", "Content-Length: +2\r\n", "{}"},
      {"a minus sign", "Content-Length: -1\r\n", "{}"},
      {"Content-Length then Transfer-Encoding",
       "Content-Length: 5\r\nTransfer-Encoding: chunked\r\n", "0\r\n\r\n"},
      {"Transfer-Encoding then Content-Length",
       "Transfer-Encoding: chunked\r\nContent-Length: 5\r\n", "0\r\n\r\n"},
      {"a bad chunk size", "Transfer-Encoding: chunked\r\n", "zz\r\n{}\r\n0\r\n\r\n"},
      {"a coding other than chunked", "Transfer-Encoding: gzip\r\n", ""},
      {"chunked not last", "Transfer-Encoding: chunked, gzip\r\n", "0\r\n\r\n"},
  };
  for (const auto& c : cases) {
    RawConnection connection(bridge.port());
    // Everything goes out in one piece, with the registration right behind the body. If the server
    // settled on one reading, such as 2 for "2, 40", it would take the rest as the next request
    // and register SMUGGLED.
    ASSERT_TRUE(connection.send(kHead + c.framing + "\r\n" + c.body + smuggled)) << c.name;
    const std::string answer = connection.receive(2s);
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 400 ")) << c.name << ": " << answer;
    // Closing is part of the refusal: once the end of a body is in doubt, no later byte on that
    // connection can be assigned to a request.
    EXPECT_NE(answer.find("Connection: close"), std::string::npos) << c.name;
    EXPECT_TRUE(connection.closed_by_peer(3s)) << c.name;
  }
  EXPECT_EQ(bridge.ctx().sessions.size(), 0u) << "nothing behind a refused request ran";

  // Well-framed bodies, one after another on one connection, still pass.
  RawConnection connection(bridge.port());
  // The opening brace is missing here because it travels alone in a first chunk of one byte; the
  // server has to join both chunks to get valid JSON.
  const std::string rest = R"("mode":"follower","userKey":"CHUNKED","account":"1","cloudUrl":"x"})";
  char size[16];
  // Chunk sizes are hexadecimal: these 67 bytes are announced as "43".
  std::snprintf(size, sizeof(size), "%zx", rest.size());
  const std::string chunked = kHead + "Transfer-Encoding: chunked\r\n\r\n1\r\n{\r\n" + size +
                              "\r\n" + rest + "\r\n0\r\n\r\n";
  ASSERT_TRUE(connection.send(chunked + registration("PLAIN")));
  // The two answers may arrive together or apart, hence two reads. The session count below is the
  // real check.
  std::string answers = connection.receive(2s);
  answers += connection.receive(2s);
  EXPECT_EQ(bridge.ctx().sessions.size(), 2u) << answers;
}

TEST(Framing, AnOversizedDeclaredBodyIsRefusedBeforeItIsSent) {
  bridge::http::ServerLimits limits;
  // Waiting for the body would take far longer than the receive below allows.
  limits.read_timeout_seconds = 60;
  limits.request_deadline_seconds = 60;
  testing::BridgeHarness bridge(limits);
  // Both kinds of client are covered: one that would just send the body, and one that asks first.
  for (const char* expect : {"", "Expect: 100-continue\r\n"}) {
    RawConnection connection(bridge.port());
    ASSERT_TRUE(connection.send(kHead + "Content-Length: 4194304\r\n" + expect + "\r\n"));
    const std::string answer = connection.receive(5s);
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 413 Payload Too Large\r\n")) << expect << answer;
    // A 100 Continue would invite the client to send the 4 MiB that are being refused.
    EXPECT_EQ(answer.find("100 Continue"), std::string::npos) << answer;
    // The JSON starts after the empty line that ends the head, four bytes past the start of that
    // match.
    const auto body = common::parse_json(answer.substr(answer.find("\r\n\r\n") + 4));
    ASSERT_TRUE(body) << answer;
    EXPECT_EQ(body->value("status", ""), "error");
    EXPECT_TRUE(connection.closed_by_peer(3s));
  }
  // Within the cap, the client that asked is told to go on.
  RawConnection connection(bridge.port());
  ASSERT_TRUE(connection.send(kHead + "Content-Length: 2\r\nExpect: 100-continue\r\n\r\n"));
  EXPECT_EQ(connection.receive(2s), "HTTP/1.1 100 Continue\r\n\r\n");
  ASSERT_TRUE(connection.send("{}"));
  // The body is read after the go-ahead: "{}" is valid JSON but names no mode, so the registration
  // itself answers 400.
  EXPECT_TRUE(connection.receive(2s).starts_with("HTTP/1.1 400 ")) << "no mode";
}

}  // namespace
}  // namespace korvane
