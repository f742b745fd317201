// Callers from other machines and web pages, connection floods, slow clients, and callers that
// would fill the service's memory or CPU.
#include <gtest/gtest.h>

#include <thread>

#include "bridge/http/caller_check.h"
#include "bridge/session_registry.h"
#include "bridge/signal_path.h"
#include "common/json_rules.h"
#include "support/bridge_harness.h"
#include "support/raw_http.h"

namespace korvane {
namespace {

using namespace std::chrono_literals;
using testing::RawConnection;

// The requests are written out byte by byte because the rows need heads that an HTTP client would
// not normally send, such as a missing, empty or repeated Host.
TEST(CallerCheck, HostAndOriginTable) {
  testing::BridgeHarness bridge;
  struct Case {
    const char* name;
    std::string headers;
    int status;
  };
  const Case cases[] = {
      {"127.0.0.1 with port", "Host: 127.0.0.1:18765\r\n", 200},
      {"127.0.0.1", "Host: 127.0.0.1\r\n", 200},
      {"other loopback address", "Host: 127.1.2.3:80\r\n", 200},
      {"localhost", "Host: localhost:18765\r\n", 200},
      {"LOCALHOST", "Host: LOCALHOST\r\n", 200},
      {"[::1] with port", "Host: [::1]:18765\r\n", 200},
      {"HTTP/1.1 without Host", "", 403},
      {"loopback origin", "Host: 127.0.0.1\r\nOrigin: http://127.0.0.1:8080\r\n", 200},
      {"localhost origin", "Host: localhost\r\nOrigin: https://localhost\r\n", 200},
      {"localhost.com", "Host: localhost.com\r\n", 403},
      {"127.0.0.1.evil.com", "Host: 127.0.0.1.evil.com\r\n", 403},
      {"rebound name", "Host: attacker.example:18765\r\n", 403},
      {"empty host", "Host: \r\n", 403},
      {"bad port", "Host: 127.0.0.1:abc\r\n", 403},
      {"empty port", "Host: 127.0.0.1:\r\n", 403},
      {"port of six digits", "Host: 127.0.0.1:123456\r\n", 403},
      {"127.0.0.10", "Host: 127.0.0.10:80\r\n", 200},
      {"127.0.0.1 then more", "Host: 127.0.0.1x\r\n", 403},
      {"LAN address", "Host: 192.168.1.5:18765\r\n", 403},
      {"foreign origin", "Host: 127.0.0.1\r\nOrigin: https://evil.example\r\n", 403},
      {"null origin", "Host: 127.0.0.1\r\nOrigin: null\r\n", 403},
      {"origin with path", "Host: 127.0.0.1\r\nOrigin: http://127.0.0.1/x\r\n", 403},
      // A repeated header is foreign, even when each value alone would pass.
      {"empty origin hiding a foreign one",
       "Host: 127.0.0.1\r\nOrigin: \r\nOrigin: https://evil.example\r\n", 403},
      {"loopback origin twice",
       "Host: 127.0.0.1\r\nOrigin: http://127.0.0.1\r\nOrigin: http://127.0.0.1\r\n", 403},
      {"host twice", "Host: 127.0.0.1\r\nHost: 127.0.0.1\r\n", 403},
  };
  for (const auto& c : cases) {
    // Each row's header lines bring their own line ends, and the blank line added here closes the
    // head. The row with empty headers therefore sends a complete request without a Host.
    EXPECT_EQ(testing::raw_status(bridge.port(), "GET /health HTTP/1.1\r\n" + c.headers + "\r\n"),
              c.status)
        << c.name;
  }
  EXPECT_EQ(testing::raw_status(bridge.port(), "GET /health HTTP/1.0\r\n\r\n"), 200)
      << "HTTP/1.0 has no Host";
  // A refused POST changes nothing.
  const std::string body = R"({"mode":"follower","userKey":"K","account":"1","cloudUrl":"x"})";
  // The body is a valid registration, so the foreign Host is the one reason to refuse it, and the
  // empty registry below shows that the refusal came before the route did its work.
  EXPECT_EQ(testing::raw_status(bridge.port(),
                                "POST /v1/register HTTP/1.1\r\nHost: evil.example\r\n"
                                "Content-Type: application/json\r\nContent-Length: " +
                                    std::to_string(body.size()) + "\r\n\r\n" + body),
            403);
  EXPECT_EQ(bridge.ctx().sessions.size(), 0u);
}

// Follower 1 of key K with one signal queued, so a refused poll shows by leaving it there.
void queue_one_signal(testing::BridgeHarness& bridge) {
  // The relay is replaced by a callback that does nothing, so the accepted signal is queued for
  // the follower without any post to a cloud.
  bridge.ctx().start_relay = [](std::string, Json) {};
  // The follower has to be registered before the signal is sent, as the signal is queued for the
  // followers known at that moment. A failed ASSERT leaves only this helper, so callers wrap it in
  // ASSERT_NO_FATAL_FAILURE to stop as well.
  ASSERT_EQ(bridge
                .post_json("/v1/register",
                           R"({"mode":"follower","userKey":"K","account":"1","cloudUrl":"x"})")
                ->status,
            200);
  ASSERT_EQ(bridge
                .post_json("/v1/master/signal",
                           R"({"userID":"K","cloudUrl":"x","orderData":{"deleteOrder":[7]}})")
                ->status,
            200);
}

TEST(CallerCheck, CrossSiteWebRequestsAreRefusedAndLeaveTheQueueAlone) {
  testing::BridgeHarness bridge;
  ASSERT_NO_FATAL_FAILURE(queue_one_signal(bridge));
  struct Case {
    const char* name;
    std::string headers;
    int status;
  };
  const Case cases[] = {
      {"an EA: neither header", "", 200},
      {"same-origin", "Sec-Fetch-Site: same-origin\r\n", 200},
      {"typed into the address bar", "Sec-Fetch-Site: none\r\n", 200},
      {"loopback referer", "Referer: http://127.0.0.1:18765/diag\r\n", 200},
      {"cross-site", "Sec-Fetch-Site: cross-site\r\n", 403},
      {"same-site", "Sec-Fetch-Site: same-site\r\n", 403},
      {"cross-site in capitals", "Sec-Fetch-Site: Cross-Site\r\n", 403},
      {"foreign referer", "Referer: https://evil.example/page\r\n", 403},
      {"referer naming loopback as userinfo", "Referer: http://127.0.0.1@evil.example/\r\n", 403},
      {"loopback-looking referer host", "Referer: http://127.0.0.1.evil.example/\r\n", 403},
      {"referer that is no URL", "Referer: about:blank\r\n", 403},
      {"empty Sec-Fetch-Site hiding cross-site",
       "Sec-Fetch-Site: \r\nSec-Fetch-Site: cross-site\r\n", 403},
      {"same-origin, then cross-site",
       "Sec-Fetch-Site: same-origin\r\nSec-Fetch-Site: cross-site\r\n", 403},
      {"empty referer hiding a foreign one", "Referer: \r\nReferer: https://evil.example/\r\n",
       403},
  };
  // The refused polls come first: had any of them been served, the queue would be empty.
  for (int pass = 0; pass < 2; ++pass) {
    for (const auto& c : cases) {
      // Pass 0 runs the rows that expect 403 and pass 1 the others, so the table can stay grouped
      // by meaning.
      if ((c.status == 403) != (pass == 0))
        continue;
      const std::string poll =
          "GET /v1/follower/orders?userKey=K&account=1 HTTP/1.1\r\n"
          "Host: 127.0.0.1\r\n" +
          c.headers + "\r\n";
      EXPECT_EQ(testing::raw_status(bridge.port(), poll), c.status) << c.name;
      if (pass == 0) {
        // peek_count looks without taking, so the one queued signal has to be there after every
        // refused row.
        EXPECT_EQ(bridge.ctx().queues.peek_count("K", "1"), 1u) << c.name;
      }
    }
  }
  // The first allowed row takes the signal; the later ones are answered 200 with nothing left to
  // hand out.
  EXPECT_EQ(bridge.ctx().queues.peek_count("K", "1"), 0u) << "an allowed poll took the close";
}

// A user who binds 0.0.0.0 to let a virtual machine in has not let in every web page.
TEST(CallerCheck, AWildcardListenerStillRefusesWebPagesAndReboundNames) {
  bridge::http::ServerLimits wide;
  // Binding to the wildcard accepts connections on every interface, so the listening address no
  // longer limits who can connect and the header checks have to do it.
  wide.listen_host = "0.0.0.0";
  testing::BridgeHarness bridge(wide);
  bridge.write_config(R"({"user_key":"SECRET"})");
  ASSERT_NO_FATAL_FAILURE(queue_one_signal(bridge));
  struct Case {
    const char* name;
    std::string request;
    int status;
  };
  const Case cases[] = {
      {"cross-site <img> poll",
       "GET /v1/follower/orders?userKey=K&account=1 HTTP/1.1\r\nHost: 127.0.0.1\r\n"
       "Sec-Fetch-Site: cross-site\r\n\r\n",
       403},
      {"rebound name reading the key",
       "GET /v1/local_config HTTP/1.1\r\nHost: attacker.example:18765\r\n\r\n", 403},
      {"0.0.0.0 as a name", "GET /v1/local_config HTTP/1.1\r\nHost: 0.0.0.0:18765\r\n\r\n", 403},
      {"foreign origin",
       "GET /v1/local_config HTTP/1.1\r\nHost: 127.0.0.1\r\nOrigin: http://evil.example\r\n\r\n",
       403},
      {"an EA on loopback", "GET /v1/local_config HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", 200},
  };
  for (const auto& c : cases)
    EXPECT_EQ(testing::raw_status(bridge.port(), c.request), c.status) << c.name;
  EXPECT_EQ(bridge.ctx().queues.peek_count("K", "1"), 1u) << "the refused poll took nothing";
}

TEST(CallerCheck, NamesAcceptedOffLoopbackTable) {
  using bridge::http::CallerScope;
  struct Case {
    const char* name;
    CallerScope scope;
    const char* host;
    bool allowed;
  };
  const Case cases[] = {
      {"the configured LAN address", {"192.168.1.5", "192.168.1.5"}, "192.168.1.5:18765", true},
      {"configured name, any case", {"trader-pc", "192.168.1.5"}, "TRADER-PC:18765", true},
      {"loopback stays", {"192.168.1.5", "192.168.1.5"}, "[::1]:18765", true},
      {"wildcard: the address come in on", {"0.0.0.0", "192.168.1.5"}, "192.168.1.5", true},
      {"wildcard v6, mapped v4", {"::", "::ffff:192.168.1.5"}, "192.168.1.5:18765", true},
      {"wildcard v6, v6 address", {"::", "fe80::1"}, "[FE80::1]:18765", true},
      {"wildcard: another address", {"0.0.0.0", "192.168.1.5"}, "10.0.0.7:18765", false},
      {"wildcard: 0.0.0.0 itself", {"0.0.0.0", "127.0.0.1"}, "0.0.0.0:18765", false},
      {"wildcard: a name", {"0.0.0.0", "192.168.1.5"}, "attacker.example", false},
      {"LAN address: another one", {"192.168.1.5", "192.168.1.5"}, "192.168.1.6", false},
      {"loopback listener: LAN host", {"127.0.0.1", "127.0.0.1"}, "192.168.1.5", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(bridge::http::host_names_this_machine(c.host, c.scope), c.allowed) << c.name;
    // An Origin or Referer of that machine passes as the Host does.
    bridge::http::CallerHeaders headers;
    // The number beside each value is how often the header came, and 1 is the one count that can
    // pass. Host is set to a loopback address here so that the result rests on Origin or Referer
    // alone.
    headers.host = {"127.0.0.1", 1};
    const std::string page = std::string("http://") + c.host;
    // A Referer normally carries a path, while an Origin with one is refused, so each gets its own
    // form of the same address.
    const std::string link = page + "/diag";
    headers.origin = {page, 1};
    EXPECT_EQ(bridge::http::caller_is_allowed(headers, c.scope), c.allowed) << c.name;
    // Origin is cleared so that the next check depends on Referer alone; left in place, it would
    // refuse the rows that are not allowed by itself and hide what Referer does.
    headers.origin = {};
    headers.referer = {link, 1};
    EXPECT_EQ(bridge::http::caller_is_allowed(headers, c.scope), c.allowed) << c.name;
  }
  EXPECT_TRUE(bridge::http::is_loopback_address("::1"));
  // The wildcard covers loopback but also every other interface, so it must not count as a
  // loopback address.
  EXPECT_FALSE(bridge::http::is_loopback_address("0.0.0.0"));
}

TEST(RequestLimits, HeadersAtTheirLimitPassAndOnePastIsRefused) {
  testing::BridgeHarness bridge;
  // count includes the Host line, which is why the loop starts at 1: request_with(100, 1) sends
  // Host and X-1 to X-99.
  auto request_with = [](size_t count, size_t value_size) {
    std::string text = "GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    for (size_t i = 1; i < count; ++i) {
      text += "X-" + std::to_string(i) + ": " + std::string(value_size, 'v') + "\r\n";
    }
    return text + "\r\n";
  };
  EXPECT_EQ(testing::raw_status(bridge.port(), request_with(100, 1)), 200) << "100 headers";
  EXPECT_EQ(testing::raw_status(bridge.port(), request_with(101, 1)), 431) << "101 headers";
  // This row and the next stay well under 100 headers, so their size alone decides. The 59 lines
  // after Host come to 59,463 bytes here and the 69 lines of the next row to 69,543, so the limit
  // on the whole head lies between the two.
  EXPECT_EQ(testing::raw_status(bridge.port(), request_with(60, 1000)), 200) << "about 60 KiB";
  EXPECT_EQ(testing::raw_status(bridge.port(), request_with(70, 1000)), 431) << "about 70 KiB";
  // The request has no Host either, which would earn a 403 by itself; the 414 shows that the
  // length of the request line is judged before the caller is.
  EXPECT_EQ(testing::raw_status(bridge.port(),
                                "GET /health?" + std::string(9000, 'q') + " HTTP/1.1\r\n\r\n"),
            414)
      << "a request line over 8 KiB";
  // A flood of header lines is refused, or the connection ends, but never read without bound.
  testing::RawConnection flood(bridge.port());
  // No blank line is ever sent, so the head never ends and the server has to stop by its own
  // limit. The 400 lines of 4,005 bytes would come to about 1.6 MB.
  flood.send("GET /health HTTP/1.1\r\n");
  const std::string line = "X: " + std::string(4000, 'f') + "\r\n";
  bool cut = false;
  for (int i = 0; i < 400 && !cut; ++i)
    cut = !flood.send(line);
  // Once a send has failed there is nothing useful to read, so the answer is left empty.
  const std::string answer = cut ? std::string() : flood.receive(5s);
  // Which of the three endings shows depends on timing: the server may close while lines are still
  // being sent, its 4xx may arrive first, or the connection may end without a readable answer.
  EXPECT_TRUE(cut || answer.starts_with("HTTP/1.1 4") || flood.closed_by_peer(1s)) << answer;
  EXPECT_EQ(bridge.get("/health")->status, 200);
}

TEST(RequestLimits, DeeplyNestedBodiesAreRefusedAndTheServiceStaysUp) {
  testing::BridgeHarness bridge;
  ASSERT_EQ(bridge
                .post_json("/v1/register",
                           R"({"mode":"master","userKey":"K","account":"1","cloudUrl":"x"})")
                ->status,
            200);
  // The brackets are balanced, so the text is well-formed JSON and just its depth of 100,000 can
  // be the reason to refuse it. A parser that recurses once per level could run out of stack on
  // it, which would end the whole process.
  const std::string deep = std::string(100'000, '[') + std::string(100'000, ']');
  for (const char* path : {"/v1/register", "/v1/master/signal", "/v1/follower/result"}) {
    // One body carries the fields of all three routes, such as userKey for registering and userID
    // for a signal, so that no route turns it down for a missing field instead of its depth.
    const std::string body = R"({"mode":"master","userKey":"K","userID":"K","account":"1",)"
                             R"("accountNumber":"1","orderData":{"sendorder":)" +
                             deep + "}}";
    // Each is answered as a body that is not JSON (the result endpoint logs and accepts even
    // that), rather than ending the service.
    auto reply = bridge.post_json(path, body);
    ASSERT_TRUE(reply) << path;
    EXPECT_EQ(reply->status, std::string_view(path) == "/v1/follower/result" ? 200 : 400) << path;
  }
  EXPECT_EQ(bridge.get("/health")->status, 200);
}

// A caller's values written into the log cannot start a line of their own.
TEST(LogLines, ControlCharactersInLoggedValuesAreEscaped) {
  testing::BridgeHarness bridge;
  const std::string forged = "2026-12-21 00:00:00,000 [INFO] korvane.bridge: forged";
  // The doubled backslashes put the JSON escapes \r\n into the body. The parser turns them into a
  // real carriage return and line feed, so the stored key does contain a line break followed by
  // text shaped like a log line.
  ASSERT_EQ(
      bridge
          .post_json("/v1/register", R"({"mode":"follower","userKey":")" + std::string("K\\r\\n") +
                                         forged + R"(","account":"1","cloudUrl":"x"})")
          ->status,
      200);
  // The path is logged decoded: %0d%0a becomes a line break, %09 a tab and %1b an escape
  // character. It matches no route, and the 404 is logged with the path in it.
  EXPECT_EQ(testing::raw_status(bridge.port(), "GET /health%0d%0a" +
                                                   std::string("2026-12-21%2000:00:00,000") +
                                                   "%09%1b HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                                   "Connection: close\r\n\r\n"),
            404);
  // C1 controls, line separators, bidi overrides and bytes that are no UTF-8, decoded from a path.
  EXPECT_EQ(testing::raw_status(bridge.port(),
                                "GET /x%c2%85%e2%80%a8%e2%80%ae%ff HTTP/1.1\r\n"
                                "Host: 127.0.0.1\r\nConnection: close\r\n\r\n"),
            404);
  // Every line is checked, not just the two kinds provoked above, since the same values may be
  // logged from more than one place.
  for (const std::string& line : bridge.log_lines()) {
    EXPECT_EQ(line.find_first_of("\r\n"), std::string::npos) << line;
    EXPECT_FALSE(line.starts_with("2026-12-21 00:00:00")) << line;
  }
  EXPECT_TRUE(bridge.logged("userKey=K\\r\\n" + forged)) << "escaped, still readable";
  EXPECT_TRUE(bridge.logged("\"GET /health\\r\\n2026-12-21 00:00:00,000\\t\\x1b HTTP/1.1\" 404"));
  EXPECT_TRUE(bridge.logged("\"GET /x\\u0085\\u2028\\u202e\\xff HTTP/1.1\" 404"));
}

TEST(ConnectionCap, ANewcomerAtTheCapReplacesTheLongestIdleKeptAliveConnection) {
  bridge::http::ServerLimits limits;
  // Two places, so the third connection below is the first to find the server full.
  limits.max_connections = 2;
  // No answer counts as recent: neither connection is an EA's in use.
  limits.recent_answer_ms = 0;
  testing::BridgeHarness bridge(limits);
  const std::string health = "GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  RawConnection first(bridge.port());
  RawConnection second(bridge.port());
  // Both are served and kept alive, the first idle longest.
  ASSERT_TRUE(first.send(health));
  // Waiting for this answer before the second connection sends fixes the order in which the two
  // fall idle.
  ASSERT_NE(first.receive(2s).find("200 OK"), std::string::npos);
  ASSERT_TRUE(second.send(health));
  ASSERT_NE(second.receive(2s).find("200 OK"), std::string::npos);

  RawConnection third(bridge.port());
  ASSERT_TRUE(third.send(health));
  EXPECT_NE(third.receive(2s).find("200 OK"), std::string::npos) << "the newcomer is served";
  EXPECT_TRUE(first.closed_by_peer(2s)) << "the longest idle made room";
  // The second connection answers again on the same socket, so making room cost one connection and
  // not both.
  ASSERT_TRUE(second.send(health));
  EXPECT_NE(second.receive(2s).find("200 OK"), std::string::npos);
}

// At the cap a newcomer takes the place of a churning caller (one that spends most of its life
// in unfinished requests, however fresh the one under way, or one admitted at the cap that has
// completed nothing yet), never that of an EA which completed requests in the last seconds: with
// only EAs left the newcomer is refused, with a reason.
TEST(ConnectionCap, ChurningCallersMakeRoomAndEasKeepTheirPlaces) {
  const std::string health = "GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  const std::string half = "GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\n";
  // The time limits keep their defaults, unlike in the test above: an answer given earlier in this
  // test still has to count as recent when the last caller is refused.
  bridge::http::ServerLimits limits;
  limits.max_connections = 3;
  testing::BridgeHarness bridge(limits);
  RawConnection ea(bridge.port());
  ASSERT_TRUE(ea.send(health));
  ASSERT_NE(ea.receive(500ms).find("200 OK"), std::string::npos);
  // Answered once, then mid-request ever since (a fresh head each time, as a churning caller
  // sends them).
  RawConnection churning(bridge.port());
  // Both parts go out in one send, so the connection is answered once and is at once in the middle
  // of its next request.
  ASSERT_TRUE(churning.send(health + half));
  ASSERT_NE(churning.receive(500ms).find("200 OK"), std::string::npos);
  // Long enough that the unfinished request is most of its life.
  std::this_thread::sleep_for(50ms);
  // This fills the third place. From here on every new connection arrives at the cap.
  RawConnection other_ea(bridge.port());
  ASSERT_TRUE(other_ea.send(health));
  ASSERT_NE(other_ea.receive(500ms).find("200 OK"), std::string::npos);

  // Admitted at the cap, and only half a head since.
  RawConnection at_cap(bridge.port());
  // It had completed a request recently, as the EAs had, but spent most of its life since then in
  // an unfinished one, so it goes first.
  EXPECT_TRUE(churning.closed_by_peer(2s)) << "the churning caller made room";
  ASSERT_TRUE(at_cap.send(half));
  RawConnection newcomer(bridge.port());
  // Nothing is old about this connection. It goes because it came in at the cap and has completed
  // nothing, so a caller that keeps reconnecting replaces itself rather than an EA.
  EXPECT_TRUE(at_cap.closed_by_peer(2s)) << "the one admitted at the cap made room";
  ASSERT_TRUE(newcomer.send(health));
  // Completing a request is what secures the newcomer its place, so this has to happen before the
  // next connection arrives.
  ASSERT_NE(newcomer.receive(500ms).find("200 OK"), std::string::npos);

  // Now every place is an EA's.
  RawConnection refused(bridge.port());
  // Nothing is sent on this connection: the refusal comes as soon as it is accepted, without
  // waiting for a request.
  const std::string answer = refused.receive(2s);
  EXPECT_TRUE(answer.starts_with("HTTP/1.1 503 Service Unavailable\r\n")) << answer;
  // The raw string needs the delimiter x because the text itself contains a closing bracket
  // followed by a quote, which would end a plain raw string early.
  const std::string reason = R"x({"status":"error","message":"too many connections (at most 3)"})x";
  EXPECT_NE(answer.find(reason), std::string::npos) << answer;
  // Each is used again on its old socket, which shows that refusing the newcomer closed none of
  // them.
  for (RawConnection* kept : {&ea, &other_ea, &newcomer}) {
    ASSERT_TRUE(kept->send(health));
    EXPECT_NE(kept->receive(500ms).find("200 OK"), std::string::npos) << "the EAs keep theirs";
  }
  EXPECT_TRUE(bridge.logged(
      "Connection refused: all 3 places are held by callers that completed requests recently"));
}

// At the cap, a connection that never finished a request goes before an EA's kept-alive one,
// however long the EA has been idle: slow heads and silent connections cannot push EAs out.
TEST(ConnectionCap, CallersThatNeverFinishARequestAreEvictedBeforeAnEasIdleConnection) {
  const std::string health = "GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  struct Case {
    const char* name;
    std::string sends;
  };
  // One caller has begun a head and the other has sent nothing at all; both count as never having
  // finished a request.
  const Case cases[] = {
      {"a slow head", "GET /health HTTP/1.1\r\nHost: 127"},
      {"a silent connection", ""},
  };
  for (const Case& c : cases) {
    bridge::http::ServerLimits limits;
    limits.max_connections = 2;
    // Any unfinished request counts as slow at once.
    limits.slow_request_ms = 0;
    // A new server for each row, so no connection or answer from the row before takes part in the
    // choice.
    testing::BridgeHarness bridge(limits);
    RawConnection ea(bridge.port());
    ASSERT_TRUE(ea.send(health));
    // The EA's answer comes before the other connection is opened, so the EA has been idle
    // longest. Choosing by idle time alone would close the EA, which is what this test rules out.
    ASSERT_NE(ea.receive(2s).find("200 OK"), std::string::npos) << c.name;
    RawConnection attacker(bridge.port());
    if (!c.sends.empty()) {
      ASSERT_TRUE(attacker.send(c.sends));
    }
    // The attacker is registered before the newcomer arrives.
    RawConnection probe_order(bridge.port());
    // Opening probe_order is what forces the choice: with both places taken, it gets in only if
    // one of the two connections is closed.
    EXPECT_TRUE(attacker.closed_by_peer(2s)) << c.name << ": the attacker made room";
    ASSERT_TRUE(ea.send(health));
    EXPECT_NE(ea.receive(2s).find("200 OK"), std::string::npos) << c.name << ": the EA stays";
    // The newcomer did get the freed place; it was not merely accepted and dropped.
    ASSERT_TRUE(probe_order.send(health));
    EXPECT_NE(probe_order.receive(2s).find("200 OK"), std::string::npos) << c.name;
  }
}

TEST(ConnectionCap, AKeptAliveConnectionCarriesABoundedNumberOfRequests) {
  bridge::http::ServerLimits limits;
  // The third answer is the last this connection may carry.
  limits.keep_alive_max_requests = 3;
  testing::BridgeHarness bridge(limits);
  RawConnection connection(bridge.port());
  const std::string health = "GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  for (int i = 1; i <= 3; ++i) {
    ASSERT_TRUE(connection.send(health));
    const std::string answer = connection.receive(2s);
    EXPECT_NE(answer.find("200 OK"), std::string::npos) << i;
    // Compares in both directions: the third answer has to announce the close, and the first two
    // must not, or clients would reconnect for each request.
    EXPECT_EQ(answer.find("Connection: close") != std::string::npos, i == 3) << i << answer;
  }
  // The server closes from its side after the announced last answer, so a client that ignores the
  // header cannot keep the place.
  EXPECT_TRUE(connection.closed_by_peer(2s)) << "the client opens a new one";
}

TEST(SlowClients, AHalfRequestIsCutOffAndOthersAreAnsweredMeanwhile) {
  bridge::http::ServerLimits limits;
  // Two limits of one second each: one for a single wait for data, the other for the request as a
  // whole. The bytes below come often enough to stay within the first, so it is the second that
  // has to end the connection.
  limits.read_timeout_seconds = 1;
  limits.request_deadline_seconds = 1;
  testing::BridgeHarness bridge(limits);
  RawConnection slow(bridge.port());
  ASSERT_TRUE(slow.send("GET /health HTTP/1.1\r\n"));
  // Shared with the trickle thread, hence atomic.
  std::atomic<bool> done{false};
  // One header byte every 200 ms keeps every single wait short, but not the whole request.
  std::thread trickle([&] {
    // 40 steps of 200 ms last about 8 s, longer than the 5 s the test waits for the close, so the
    // connection is not ended by the sender running out of bytes.
    for (int i = 0; i < 40 && !done; ++i) {
      // A failed send means that the server has closed the connection, and there is no more to
      // trickle.
      if (!slow.send("X"))
        break;
      std::this_thread::sleep_for(200ms);
    }
  });
  auto client = bridge.client();
  // The answer has to come within a second while the other request is still unfinished, so a
  // server that handled one connection at a time would fail here.
  client->set_read_timeout(1, 0);
  auto res = client->Get("/health");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_TRUE(slow.closed_by_peer(5s)) << "the request deadline ends the slow connection";
  // The thread uses locals of this test by reference, so it is told to stop and joined before they
  // go away.
  done = true;
  trickle.join();
}

TEST(RequestLimits, ObjectsWithTooManyMembersAreNotJsonAndAreRefusedAtOnce) {
  testing::BridgeHarness bridge;
  // 62,000 distinct members in about 980 KB: parsed as such, seconds of CPU per request.
  std::string members;
  // Counting up from 1,000,000 gives every name seven digits and makes no two alike, so none can
  // be merged as a duplicate while parsing.
  for (int i = 0; i < 62'000; ++i)
    members += (i ? ",\"" : "\"") + std::to_string(1'000'000 + i) + "\":0";
  // The rest is a usable signal, so the wide object is the one thing to refuse.
  const std::string signal =
      R"({"userID":"K","cloudUrl":"x","orderData":{"sendorder":[1],"wide":{)" + members + "}}}";
  // Keeps the body under 1 MiB, so that the number of members, not a body past that size, is what
  // the refusal is about.
  ASSERT_LT(signal.size(), 1024u * 1024u);
  auto reply = bridge.post_json("/v1/master/signal", signal);
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 400);
  // The caller gets the same answer as for malformed text; the message does not mention the number
  // of members.
  EXPECT_EQ(*common::parse_json(reply->body),
            (Json{{"status", "error"}, {"message", "invalid JSON"}}));
  EXPECT_EQ(bridge.get("/health")->status, 200);
}

TEST(StateLimits, SessionsAreBoundedInAllAndPerUserKey) {
  testing::BridgeHarness bridge;
  // The values are the sessions in all, those per user key and the places kept for the configured
  // key. The fourth, how long a follower that has not polled yet is left alone, keeps its default,
  // so these new followers are not replaced here; the next test sets it to 0.
  bridge.ctx().sessions.set_limits({3, 2, 0});
  // -1 lifts the follower quota, so the refusals below come from the session limits alone.
  bridge.ctx().control.update({{"max_followers", -1}});
  auto registration = [&](const std::string& key, const std::string& account) {
    auto res = bridge.post_json(
        "/v1/register",
        Json{{"mode", "follower"}, {"userKey", key}, {"account", account}, {"cloudUrl", "x"}}
            .dump());
    return res ? std::make_pair(res->status, *common::parse_json(res->body))
               : std::make_pair(0, Json());
  };
  struct Case {
    const char* name;
    const char* key;
    const char* account;
    int status;
    const char* message;
  };
  // The rows build on each other. K's third is refused at 2 of 2 for its key while the registry
  // still has room, hence 403. With J the registry holds 3 of 3, so L gets a 503 although its own
  // key has none. Registering a known session again takes no new place and passes even when
  // everything is full.
  const Case cases[] = {
      {"first of K", "K", "1", 200, nullptr},
      {"second of K", "K", "2", 200, nullptr},
      {"third of K", "K", "3", 403, "too many sessions for this userKey (at most 2)"},
      {"a known session again", "K", "1", 200, nullptr},
      {"first of J", "J", "1", 200, nullptr},
      {"past all", "L", "1", 503, "too many sessions (at most 3)"},
      {"a known session when full", "J", "1", 200, nullptr},
  };
  for (const auto& c : cases) {
    auto [status, body] = registration(c.key, c.account);
    EXPECT_EQ(status, c.status) << c.name;
    if (c.message) {
      EXPECT_EQ(body.value("message", ""), c.message) << c.name;
    }
  }
  // The two of K and the one of J; neither refusal left anything behind.
  EXPECT_EQ(bridge.ctx().sessions.size(), 3u);
  EXPECT_TRUE(
      bridge.logged("[WARNING] korvane.bridge: Register refused: 2 sessions registered "
                    "for userKey=K"));
  EXPECT_TRUE(
      bridge.logged("[WARNING] korvane.bridge: Register refused: 3 sessions registered, "
                    "no more are kept userKey=L"));
}

// With no room left, a new session takes the place of one no EA relies on, under every key, the
// configured one included: the oldest master that never posted or follower that never polled,
// then, under a full key, the master that posted longest ago; never a follower that polled.
// Sessions under other keys still leave the configured key's room alone. A master whose place was
// taken is kept as a record, and its next signal (with no cloudUrl) is accepted, fanned out and
// registers it again.
TEST(StateLimits, FullRoomsTakeThePlacesOfSessionsNoEARelyOnAndMastersKeepTheirSignals) {
  testing::BridgeHarness bridge;
  std::vector<std::pair<std::string, Json>> relayed;
  // Relayed signals are collected here instead of being posted, so the test can see which cloud
  // URL the service chose. The list outlives the requests below but belongs to this test, as the
  // callback holds a reference to it.
  bridge.ctx().start_relay = [&](std::string url, Json payload) {
    relayed.emplace_back(std::move(url), std::move(payload));
  };
  bridge.write_config(R"({"user_key":" OWN "})");
  // 6 in all, 2 of them kept for OWN, 3 per key; an unpolled follower may go at once.
  bridge.ctx().sessions.set_limits({6, 3, 2, std::chrono::seconds(0)});
  // Without this, the follower quota could refuse registrations before the room runs out.
  bridge.ctx().control.update({{"max_followers", -1}});
  auto poll = [&](const std::string& key, const std::string& account) {
    return common::parse_json(
               bridge.get("/v1/follower/orders?userKey=" + key + "&account=" + account)->body)
        .value();
  };
  auto signal = [&](const std::string& key, const std::string& account) {
    auto res = bridge.post_json(
        "/v1/master/signal",
        Json{{"userID", key}, {"accountNumber", account}, {"orderData", {{"sendorder", {1}}}}}
            .dump());
    return res ? std::make_pair(res->status, *common::parse_json(res->body))
               : std::make_pair(0, Json());
  };
  // What a session does right after registering decides whether it may be replaced later: a
  // follower is in use once it has polled, and a master ranks by when it last posted.
  enum Then { kNothing, kPoll, kSignal };
  struct Case {
    const char* name;
    const char* mode;
    const char* key;
    const char* account;
    int status;
    Then then;
  };
  // For OWN, with three places: m, f and x1 fill them. x2 takes the place of m, the oldest master
  // that never posted, and x3 that of x1, the next such one; f has polled and stays. When y comes,
  // x2 and x3 have both posted, and x2 goes because its signal is the older.
  const Case cases[] = {
      {"own key: a master that will not post for a while", "master", "OWN", "m", 200, kNothing},
      {"own key: a follower that polls", "follower", "OWN", "f", 200, kPoll},
      {"own key: a flood master", "master", "OWN", "x1", 200, kNothing},
      {"own key full: the oldest idle, its own master, parked", "master", "OWN", "x2", 200,
       kSignal},
      {"own key full: the flood's own next", "master", "OWN", "x3", 200, kSignal},
      {"other key: a master that posts", "master", "F", "m1", 200, kSignal},
      {"other key: a follower that polls", "follower", "F", "f1", 200, kPoll},
      {"other key: a follower that never polls", "follower", "F", "f2", 200, kNothing},
      {"others full: the unpolled follower, not the own key's idle masters", "master", "G", "g1",
       200, kSignal},
      {"others full: every other key's place in use", "master", "G", "g2", 503, kNothing},
      {"own key full of sessions in use: the master that posted longest ago", "master", "OWN", "y",
       200, kNothing},
      {"a known session when full", "follower", "F", "f1", 200, kNothing},
  };
  // For the other keys: m1, f1 and f2 bring the registry to six. g1 takes the place of f2, which
  // never polled. After that m1 and g1 have posted and f1 has polled, so nothing is left for g2,
  // and it gets the 503 of a full registry.
  for (const auto& c : cases) {
    auto res = bridge.post_json(
        "/v1/register",
        Json{{"mode", c.mode}, {"userKey", c.key}, {"account", c.account}, {"cloudUrl", "x"}}
            .dump());
    ASSERT_TRUE(res) << c.name;
    EXPECT_EQ(res->status, c.status) << c.name << ": " << res->body;
    if (c.then == kPoll) {
      EXPECT_EQ(poll(c.key, c.account), Json::array()) << c.name;
    } else if (c.then == kSignal) {
      EXPECT_EQ(signal(c.key, c.account).first, 200) << c.name;
    }
  }
  auto ids = [&] {
    std::vector<std::string> all;
    for (const auto& session : bridge.ctx().sessions.list_all())
      all.push_back(session->session_id);
    return all;
  };
  // list_all keeps the order of registration, so the comparison also fails if a session that
  // should have stayed was removed and registered again.
  EXPECT_EQ(ids(), (std::vector<std::string>{"follower:OWN:f", "master:OWN:x3", "master:F:m1",
                                             "follower:F:f1", "master:G:g1", "master:OWN:y"}));
  EXPECT_EQ(bridge.ctx().sessions.parked_count(), 3u) << "m, x1 and x2";

  // The parked master's signal, with no cloudUrl: accepted with its registered cloud URL, fanned
  // out to the follower, and the master registered again in the place of the oldest idle one.
  ASSERT_EQ(poll("OWN", "f").size(), 2u) << "the signals of x2 and x3";
  // Dropped because the signals of the table's rows were relayed too; what is left afterwards
  // belongs to m alone.
  relayed.clear();
  auto [status, reply] = signal("OWN", "m");
  EXPECT_EQ(status, 200) << reply;
  EXPECT_EQ(reply["local_followers"], 1);
  ASSERT_EQ(relayed.size(), 1u);
  // The signal has no cloudUrl, so the address comes from m's parked record. It was registered as
  // "x" and is kept with a slash at the end.
  EXPECT_EQ(relayed[0].first, "x/");
  EXPECT_EQ(poll("OWN", "f").size(), 1u);
  // m takes the place of y, the one master of OWN that never posted, and stands last because it
  // was registered anew. y is parked in turn, so the number of parked masters stays at three.
  EXPECT_EQ(ids(), (std::vector<std::string>{"follower:OWN:f", "master:OWN:x3", "master:F:m1",
                                             "follower:F:f1", "master:G:g1", "master:OWN:m"}));
  // A parked master's own registration takes it back as well.
  EXPECT_EQ(bridge
                .post_json("/v1/register",
                           R"({"mode":"master","userKey":"OWN","account":"x1","cloudUrl":"x"})")
                ->status,
            200);
  // x1 leaves the parked records and x3 enters them, having posted before m did. Each return under
  // a full key swaps one master for another, so the count does not change.
  EXPECT_EQ(bridge.ctx().sessions.parked_count(), 3u) << "x2, y and x3";

  EXPECT_TRUE(
      bridge.logged("[WARNING] korvane.bridge: Sessions full: parked master userKey=OWN "
                    "account=m for userKey=OWN; its next signal registers it again"));
  // The warning about m, the first session replaced, used up the one allowed for this interval, so
  // the later replacement of f2 is not logged.
  EXPECT_FALSE(bridge.logged("dropped follower userKey=F account=f2"))
      << "at most one such WARNING an interval";
}

// What no EA gives up: with every place held by followers that polled, a new session is refused,
// and its master's signals still go through with the cloudUrl they carry.
TEST(StateLimits, SessionsInUseAreNeverTaken) {
  testing::BridgeHarness bridge;
  bridge.ctx().start_relay = [](std::string, Json) {};
  // The waiting time is 0 here, so it is the polling alone, not the age of the followers, that
  // keeps them in place.
  bridge.ctx().sessions.set_limits({2, 2, 0, std::chrono::seconds(0)});
  bridge.ctx().control.update({{"max_followers", -1}});
  for (const char* account : {"1", "2"}) {
    ASSERT_EQ(bridge
                  .post_json("/v1/register", Json{{"mode", "follower"},
                                                  {"userKey", "K"},
                                                  {"account", account},
                                                  {"cloudUrl", "x"}}
                                                 .dump())
                  ->status,
              200);
    // Without these polls, follower 1 could be replaced at once and the master below would be
    // registered.
    bridge.get(std::string("/v1/follower/orders?userKey=K&account=") + account);
  }
  auto res = bridge.post_json("/v1/register",
                              R"({"mode":"master","userKey":"K","account":"M","cloudUrl":"x"})");
  // Both limits are 2 and both are reached; the caller is told about its own key with a 403, so
  // that limit is looked at before the total.
  EXPECT_EQ(res->status, 403);
  EXPECT_EQ(common::parse_json(res->body)->value("message", ""),
            "too many sessions for this userKey (at most 2)");
  auto signal = bridge.post_json(
      "/v1/master/signal",
      R"({"userID":"K","accountNumber":"M","cloudUrl":"x","orderData":{"sendorder":[1]}})");
  // The master is not registered, yet its signal reaches both followers, because the fan-out goes
  // by user key and the body brings its own cloudUrl.
  EXPECT_EQ(common::parse_json(signal->body)->at("local_followers"), 2);
}

TEST(StateLimits, OverlongTextFieldsAreRefused) {
  testing::BridgeHarness bridge;
  bridge.ctx().start_relay = [](std::string, Json) {};
  // The bound itself is still allowed: 256 bytes pass and 257 are refused.
  const std::string longest(bridge::MAX_TEXT_FIELD_BYTES, 'a');
  const std::string over(bridge::MAX_TEXT_FIELD_BYTES + 1, 'a');
  const Json base{{"mode", "master"}, {"userKey", "K"}, {"account", "1"}, {"cloudUrl", "x"}};
  // Works on a copy of the valid body, so each row differs from it in a single field and the
  // message has to name that one.
  auto with = [&](const char* key, Json value) {
    Json body = base;
    body[key] = std::move(value);
    return body;
  };
  struct Case {
    const char* name;
    const char* path;
    Json body;
    int status;
    const char* message;
  };
  const Json order{{"sendorder", {1}}};
  // A value that is not text is measured too: the company object holds a name of 256 bytes, so
  // written out it is longer than the bound. The messages use the field names of the route called,
  // so the same key is userKey when registering and userID in a signal.
  const Case cases[] = {
      {"user key at the bound", "/v1/register", with("userKey", longest), 200, nullptr},
      {"user key past it", "/v1/register", with("userKey", over), 400,
       "userKey too long (at most 256 bytes)"},
      {"account past it", "/v1/register", with("account", over), 400,
       "account too long (at most 256 bytes)"},
      {"server past it", "/v1/register", with("accountServer", over), 400,
       "accountServer too long (at most 256 bytes)"},
      {"company as a large object", "/v1/register", with("accountCompany", Json{{"name", longest}}),
       400, "accountCompany too long (at most 256 bytes)"},
      {"cloud URL past its bound", "/v1/register",
       with("cloudUrl", std::string(bridge::MAX_CLOUD_URL_BYTES + 1, 'u')), 400,
       "cloudUrl too long (at most 2048 bytes)"},
      {"signal user key past it", "/v1/master/signal",
       Json{{"userID", over}, {"cloudUrl", "x"}, {"orderData", order}}, 400,
       "userID too long (at most 256 bytes)"},
      {"signal account past it", "/v1/master/signal",
       Json{{"userID", "K"}, {"accountNumber", over}, {"cloudUrl", "x"}, {"orderData", order}}, 400,
       "accountNumber too long (at most 256 bytes)"},
  };
  for (const auto& c : cases) {
    auto res = bridge.post_json(c.path, c.body.dump());
    ASSERT_TRUE(res) << c.name;
    EXPECT_EQ(res->status, c.status) << c.name;
    if (c.message) {
      EXPECT_EQ(common::parse_json(res->body)->value("message", ""), c.message) << c.name;
    }
  }
  // The row at the bound registered the one session; the refused rows stored nothing.
  EXPECT_EQ(bridge.ctx().sessions.size(), 1u);
}

TEST(StateLimits, EventsCarryAtMostABoundOfCloseInstructions) {
  testing::BridgeHarness bridge;
  bridge.ctx().start_relay = [](std::string, Json) {};
  ASSERT_EQ(bridge
                .post_json("/v1/register",
                           R"({"mode":"follower","userKey":"K","account":"F","cloudUrl":"x"})")
                ->status,
            200);
  struct Case {
    const char* name;
    size_t closes;
    bool cut;
  };
  // The first list fits within the detail bound and is kept whole. The second, 100,000 numbers of
  // seven digits, is about 800 KB as JSON and has to be cut.
  const Case cases[] = {{"a few", 3, false}, {"100,000", 100'000, true}};
  for (const auto& c : cases) {
    Json closes = Json::array();
    for (size_t i = 0; i < c.closes; ++i)
      closes.push_back(1'000'000 + i);
    const Json signal{{"userID", "K"}, {"cloudUrl", "x"}, {"orderData", {{"deleteOrder", closes}}}};
    ASSERT_EQ(bridge.post_json("/v1/master/signal", signal.dump())->status, 200) << c.name;
    // Goes through the two latest events after the signal; at() throws if one of them has no
    // deleteOrder, so both must carry the list.
    for (const auto& event : bridge.ctx().events.recent(2)) {
      const Json& kept = event.detail.at("deleteOrder");
      // The bound is on the bytes of the written list, not on the number of its entries.
      EXPECT_LE(common::dump_compact(kept).size(), bridge::MAX_DETAIL_CLOSE_BYTES) << c.name;
      // The list is cut at its end, so the entries that remain start with the first one sent.
      EXPECT_EQ(kept[0], closes[0]) << c.name;
      EXPECT_EQ(event.detail.contains("deleteOrderCount"), c.cut) << c.name;
      if (c.cut) {
        // When the list was cut, the full number is kept beside it, so an event still tells that
        // 100,000 closes were asked for. A whole list carries no such field.
        EXPECT_EQ(event.detail["deleteOrderCount"], c.closes) << c.name;
      } else {
        EXPECT_EQ(kept, closes) << c.name;
      }
    }
    // The follower still gets every instruction.
    auto polled = common::parse_json(bridge.get("/v1/follower/orders?userKey=K&account=F")->body);
    // The cut applies to the events alone. Polling also empties the queue, so at(0) in the second
    // round is that round's own signal and not the one before.
    EXPECT_EQ(polled->at(0).at("orderData").at("deleteOrder"), closes) << c.name;
  }
}

}  // namespace
}  // namespace korvane
