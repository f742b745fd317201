// Linux only: its TLS cases make certificates with OpenSSL and serve them through cpp-httplib's
// TLS server, neither of which the Windows build has; http_client_windows_test tries WinHTTP
// against a loopback server of its own.
#include "common/http_client.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "support/fake_cloud.h"
#include "support/ports.h"
#include "support/temp_dir.h"
#include "support/test_certs.h"

namespace korvane::common {
namespace {

using namespace std::chrono_literals;
using testing::FakeAnswer;
using testing::FakeCloud;

// An empty part is found in any text and would make a check pass on nothing. Tests compare parts
// because an error may hold more than one detail, as the refused connection's does with curl's
// text and the address.
bool contains(const std::string& text, std::string_view part) {
  return text.find(part) != std::string::npos;
}

// Only the idle time-out changes. A test that also wants a deadline or a body bound sets it on the
// returned copy before building its client.
HttpClientOptions with_timeout(std::chrono::milliseconds timeout) {
  HttpClientOptions options;
  options.timeout = timeout;
  return options;
}

// GoogleTest builds a new fixture for each test, so the recorded requests and the connection count
// start from zero and can be compared with exact numbers. Tests that need no plain server, or a
// TLS one, use suites of their own, since TEST and TEST_F cannot share a suite name.
class HttpClientTest : public ::testing::Test {
 protected:
  FakeCloud cloud;
};

TEST_F(HttpClientTest, ExchangesRequestsAndAnswers) {
  struct Case {
    const char* name;
    std::string method;
    std::string target;  // path and query
    std::string body;
    HttpHeaders headers;
    FakeAnswer answer;
    std::string expected_user_agent;
  };
  FakeAnswer tagged = FakeAnswer::json(R"({"status":"success"})");
  tagged.headers = {{"X-Answer", "tagged"}};
  // Rows that send no User-Agent expect the client's default text, so a change of that text has to
  // be made in each of them.
  const std::vector<Case> cases = {
      {"get with query", "GET", "/v1/get?a=1&b=x", "", {}, tagged, "Korvane/1.2.20"},
      {"post of json", "POST", "/v1/post", R"({"k":"中文"})", {}, tagged, "Korvane/1.2.20"},
      {"empty 200 body", "GET", "/v1/empty", "", {}, FakeAnswer::json(""), "Korvane/1.2.20"},
      {"error status is an answer",
       "POST",
       "/v1/err",
       "{}",
       {},
       FakeAnswer::json("{}", 500),
       "Korvane/1.2.20"},
      {"other method", "PUT", "/v1/put", "payload", {}, tagged, "Korvane/1.2.20"},
      {"own user agent", "GET", "/v1/ua", "", {{"User-Agent", "Probe/2"}}, tagged, "Probe/2"},
  };
  // One client serves the whole table, so a row also shows that nothing sticks from the one
  // before: the last GET follows a PUT with a payload and must still arrive with an empty body.
  HttpClient client;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& row = cases[i];
    SCOPED_TRACE(row.name);
    // The answer is registered by path alone: "/v1/get?a=1&b=x" becomes "/v1/get". Without a
    // question mark find gives npos, and substr then keeps the whole target.
    std::string path = row.target.substr(0, row.target.find('?'));
    cloud.answer(path, row.answer);

    HttpRequest request;
    request.method = row.method;
    request.url = cloud.url(row.target);
    request.body = row.body;
    request.headers = row.headers;
    if (row.method != "GET")
      request.headers.emplace_back("Content-Type", "application/json");
    auto result = client.send(request);

    // A status of 500 must pass here as well: the result fails when no answer came, not when the
    // answer reports an error.
    ASSERT_TRUE(result.ok()) << result.error();
    EXPECT_EQ(result->status, row.answer.status);
    EXPECT_EQ(result->body, row.answer.body);
    // The server sends "X-Answer" and the lookup asks for "x-answer", so header names have to
    // match whatever their case. A header that is absent reads as an empty string.
    EXPECT_EQ(result->header("x-answer"), row.answer.headers.empty() ? "" : "tagged");
    EXPECT_EQ(result->effective_url, request.url);

    // Requests go out one at a time, so once i + 1 are recorded the last one belongs to this row;
    // the second row, with i = 1, waits for two.
    ASSERT_TRUE(cloud.wait_for_requests(i + 1));
    const auto seen = cloud.requests().back();
    EXPECT_EQ(seen.method, row.method);
    EXPECT_EQ(seen.path, path);
    // The case without a query needs its own branch: npos + 1 wraps to 0, and substr would then
    // give the whole target instead of nothing.
    EXPECT_EQ(seen.query, row.target.find('?') == std::string::npos
                              ? ""
                              : row.target.substr(row.target.find('?') + 1));
    EXPECT_EQ(seen.body, row.body);
    EXPECT_EQ(seen.header("User-Agent"), row.expected_user_agent);
  }
}

TEST_F(HttpClientTest, ShorthandsSendGetAndJsonPost) {
  cloud.answer("/v1/orders", FakeAnswer::json(R"({"ok":1})"));
  HttpClient client;

  // These paths have no leading slash, while the table above passes them with one; cloud.url must
  // lead to the registered path either way.
  auto got = client.get(cloud.url("v1/orders"), {{"X-Key", "abc"}});
  auto posted = client.post_json(cloud.url("v1/orders"), R"({"a":1})");

  ASSERT_TRUE(got.ok()) << got.error();
  ASSERT_TRUE(posted.ok()) << posted.error();
  EXPECT_EQ(posted->body, R"({"ok":1})");
  ASSERT_TRUE(cloud.wait_for_requests(2));
  // The order is certain because the POST starts only after the GET has returned.
  auto seen = cloud.requests();
  EXPECT_EQ(seen[0].method, "GET");
  EXPECT_EQ(seen[0].header("X-Key"), "abc");
  EXPECT_EQ(seen[1].method, "POST");
  EXPECT_EQ(seen[1].header("Content-Type"), "application/json");
  EXPECT_EQ(seen[1].body, R"({"a":1})");
}

// A line break inside a name or a value would end the header early and let "X-Evil: 1" through as
// a header of its own.
TEST_F(HttpClientTest, RefusesHeadersThatWouldSplitTheRequest) {
  HttpClient client;
  for (const HttpHeaders& headers :
       {HttpHeaders{{"X-Key", "a\r\nX-Evil: 1"}}, HttpHeaders{{"X-Key\r\nX-Evil", "1"}}}) {
    auto result = client.get(cloud.url("v1/x"), headers);
    EXPECT_FALSE(result.ok());
  }
  // A failed result alone could also come from an answer gone wrong; the empty list shows that
  // neither request reached the server.
  EXPECT_TRUE(cloud.requests().empty());
}

// The time-out bounds each wait for data, never the whole exchange.
TEST_F(HttpClientTest, IdleTimeOutAppliesToEachWaitForData) {
  // 400 ms lies well between the 100 ms waits that must pass and the 5 s one that must not, which
  // leaves room for a slow machine.
  HttpClient client(with_timeout(400ms));

  FakeAnswer late = FakeAnswer::json("{}");
  late.delay = 5s;
  FakeAnswer trickle = FakeAnswer::text("");
  trickle.pieces = {"a", "b", "c", "d", "e", "f", "g", "h"};
  trickle.piece_delay = 100ms;  // eight pieces: twice the time-out in all
  FakeAnswer slow_start = FakeAnswer::text("late but in time");
  slow_start.delay = 100ms;
  cloud.answer("/late", late);
  cloud.answer("/silent", FakeAnswer::silence());
  cloud.answer("/trickle", trickle);
  cloud.answer("/slow-start", slow_start);

  for (const char* path : {"late", "silent"}) {
    SCOPED_TRACE(path);
    auto result = client.get(cloud.url(path));
    ASSERT_FALSE(result.ok());
    EXPECT_TRUE(contains(result.error(), "Timeout was reached")) << result.error();
  }
  // The eight pieces take about 800 ms together, so a limit on the whole exchange would cut the
  // text short.
  auto trickled = client.get(cloud.url("trickle"));
  ASSERT_TRUE(trickled.ok()) << trickled.error();
  EXPECT_EQ(trickled->body, "abcdefgh");
  auto slow = client.get(cloud.url("slow-start"));
  ASSERT_TRUE(slow.ok()) << slow.error();
  EXPECT_EQ(slow->body, "late but in time");
}

TEST_F(HttpClientTest, DeadlineEndsAnExchangeThatTricklesWithinTheIdleTimeOut) {
  HttpClientOptions options = with_timeout(400ms);
  // The deadline counts over the whole exchange. The trickle's 100 ms waits never reach the 400 ms
  // idle limit, so only the deadline can end it.
  options.deadline = 600ms;
  HttpClient client(options);
  FakeAnswer trickle = FakeAnswer::text("");
  trickle.pieces = {"a"};
  trickle.piece_repeats = {100};
  trickle.piece_delay = 100ms;  // every wait well inside the idle time-out, ten seconds in all
  cloud.answer("/trickle", trickle);
  cloud.answer("/quick", FakeAnswer::text("quick"));

  auto trickled = client.get(cloud.url("trickle"));
  ASSERT_FALSE(trickled.ok());
  EXPECT_TRUE(contains(trickled.error(), "the exchange took longer than 600 ms"))
      << trickled.error();
  // By now more than 600 ms have passed since the client was made, so this succeeds only if the
  // deadline starts afresh with each exchange.
  auto quick = client.get(cloud.url("quick"));
  ASSERT_TRUE(quick.ok()) << quick.error();
  EXPECT_EQ(quick->body, "quick");
}

TEST_F(HttpClientTest, BoundedBodiesAreRefusedWhenAnnouncedOrAsTheyArrive) {
  HttpClientOptions options = with_timeout(2s);
  options.max_body_bytes = 1000;
  HttpClient client(options);
  // Repeats one piece of 100 bytes: a count of 10 gives exactly 1000 bytes, 11 gives 1100. A
  // chunked answer announces no length, so the client can find the excess only by counting what
  // arrives.
  auto pieces = [](size_t count, bool chunked) {
    FakeAnswer answer = FakeAnswer::text("");
    answer.pieces = {std::string(100, 'x')};
    answer.piece_repeats = {count};
    answer.chunked = chunked;
    return answer;
  };
  struct Case {
    const char* name;
    FakeAnswer answer;
    bool ok;
  };
  const Case cases[] = {
      {"announced, at the bound", FakeAnswer::text(std::string(1000, 'x')), true},
      {"announced, one past", FakeAnswer::text(std::string(1001, 'x')), false},
      {"chunked, at the bound", pieces(10, true), true},
      {"chunked, one piece past", pieces(11, true), false},
      // Far more than the bound: refused after the first bytes past it, not read to the end.
      {"chunked, endless", pieces(1'000'000, true), false},
      {"error status, one past", FakeAnswer::text(std::string(1001, 'x'), 500), false},
  };
  // Each round replaces the answer at the same path. The bound holds for error statuses too: the
  // oversized 500 comes back as a failure, not as an answer with its status.
  for (const auto& c : cases) {
    cloud.answer("/answer", c.answer);
    auto result = client.get(cloud.url("answer"));
    EXPECT_EQ(result.ok(), c.ok) << c.name << ": " << (result ? "" : result.error());
    if (result.ok())
      EXPECT_EQ(result->body.size(), 1000u) << c.name;
    else
      EXPECT_EQ(result.error(), "the answer is larger than 1000 bytes") << c.name;
  }
}

TEST(HttpClientConnectTest, ConnectionRefusedFailsWithCurlsText) {
  // A long time-out: only a refusal, not a time-out, can end this quickly and with this text.
  HttpClient client(with_timeout(60s));
  // No server is started on this port, so the connection has nothing to reach.
  auto result = client.get("http://127.0.0.1:" + std::to_string(testing::free_port()) + "/");
  ASSERT_FALSE(result.ok());
  EXPECT_TRUE(contains(result.error(), "Couldn't connect to server")) << result.error();
  EXPECT_TRUE(contains(result.error(), "127.0.0.1")) << result.error();
}

TEST(HttpClientConnectTest, UnusableUrlsFail) {
  HttpClient client;
  // Linux systems have /etc/passwd, so a client that let curl's file scheme through would succeed
  // on that row.
  for (const char* url : {"", "not a url", "file:///etc/passwd", "ftp://127.0.0.1/x"}) {
    SCOPED_TRACE(url);
    auto result = client.get(url);
    ASSERT_FALSE(result.ok());
    EXPECT_FALSE(result.error().empty());
  }
}

// The chain is /a to /b to /final, two hops, the first with a relative target and the second with
// an absolute one. A limit of 10 lets it through; a limit of 1 fails at the second hop and does
// not hand back the redirect as an answer.
TEST_F(HttpClientTest, FollowsRedirectsOnlyWhenAsked) {
  FakeAnswer hop_b = FakeAnswer::redirect(cloud.url("final"));
  FakeAnswer final_answer = FakeAnswer::text("arrived");
  final_answer.headers = {{"X-Hop", "final"}};
  cloud.answer("/a", FakeAnswer::redirect("/b", 301));
  cloud.answer("/b", hop_b);
  cloud.answer("/final", final_answer);
  // The scheme has to be checked again for a redirect's target, as the first address is plain
  // http.
  cloud.answer("/to-file", FakeAnswer::redirect("file:///etc/passwd"));

  struct Case {
    const char* name;
    const char* path;
    bool follow;
    long max_redirects;
    bool ok;
    long status;
    std::string body;
    std::string effective_path;
    std::string hop_header;
  };
  const Case cases[] = {
      {"followed", "a", true, 10, true, 200, "arrived", "final", "final"},
      {"not followed", "a", false, 10, true, 301, "", "a", ""},
      {"too many hops", "a", true, 1, false, 0, "", "", ""},
      {"to another scheme", "to-file", true, 10, false, 0, "", "", ""},
  };
  HttpClient client;
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    HttpRequest request;
    request.url = cloud.url(row.path);
    request.follow_redirects = row.follow;
    request.max_redirects = row.max_redirects;
    auto result = client.send(request);
    ASSERT_EQ(result.ok(), row.ok) << result.error();
    // A failed result holds no answer, so the checks below must not run for it.
    if (!row.ok) {
      EXPECT_FALSE(result.error().empty());
      continue;
    }
    EXPECT_EQ(result->status, row.status);
    EXPECT_EQ(result->body, row.body);
    EXPECT_EQ(result->effective_url, cloud.url(row.effective_path));
    EXPECT_EQ(result->header("X-Hop"), row.hop_header);
    // Location comes back as the server sent it, relative and unresolved.
    if (!row.follow) {
      EXPECT_EQ(result->header("Location"), "/b");
    }
  }
}

TEST_F(HttpClientTest, StreamsTheBodyAfterTheHeaders) {
  FakeAnswer pieces = FakeAnswer::text("");
  pieces.pieces = {"first,", "second,", "third"};
  // 18 is the length of the three pieces together: 6 + 7 + 5.
  pieces.headers = {{"X-Size", "18"}};
  cloud.answer("/download", pieces);
  HttpClient client;

  std::vector<std::string> events;
  HttpRequest request;
  request.url = cloud.url("download");
  request.on_headers = [&](long status, const HttpHeaders& headers) {
    std::string size;
    for (const auto& [name, value] : headers) {
      if (name == "X-Size")
        size = value;
    }
    events.push_back("headers " + std::to_string(status) + " " + size);
  };
  std::string streamed;
  request.on_body = [&](std::string_view chunk) {
    // How many chunks the body arrives in depends on the network, so calls in a row count as one
    // event. A headers call in between would still show up in the list.
    if (events.back() != "body")
      events.push_back("body");
    streamed += chunk;
    return true;
  };
  auto result = client.send(request);

  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_EQ(streamed, "first,second,third");
  // With on_body set, the receiver has the bytes and the result's own body stays empty.
  EXPECT_EQ(result->body, "");
  EXPECT_EQ(events, (std::vector<std::string>{"headers 200 18", "body"}));
}

TEST_F(HttpClientTest, ReceiverStoppingTheBodyFailsTheSend) {
  FakeAnswer pieces = FakeAnswer::text("");
  pieces.pieces = {"one", "two", "three"};
  pieces.piece_delay = 20ms;  // the rest of the body is still on its way when the receiver stops
  cloud.answer("/download", pieces);
  cloud.answer("/after", FakeAnswer::text("still fine"));
  HttpClient client;

  HttpRequest request;
  request.url = cloud.url("download");
  int calls = 0;
  request.on_body = [&](std::string_view) {
    ++calls;
    return false;
  };
  auto result = client.send(request);

  ASSERT_FALSE(result.ok());
  EXPECT_FALSE(result.error().empty());
  // Once the receiver returns false it is not called again, though more pieces follow.
  EXPECT_EQ(calls, 1);
  // The cut-off connection is not handed to the next request.
  auto after = client.get(cloud.url("after"));
  ASSERT_TRUE(after.ok()) << after.error();
  EXPECT_EQ(after->body, "still fine");
}

TEST(HttpClientTlsTest, VerifiesTheServerAgainstTheGivenAuthorities) {
  testing::TempDir dir;
  testing::TempDir other_dir;
  auto certs = testing::write_test_certs(dir.path());
  // A second authority in a folder of its own, so its files do not replace the first set. It did
  // not sign the server's certificate, which makes it the wrong one to trust.
  auto other = testing::write_test_certs(other_dir.path());
  FakeCloud cloud(FakeCloud::Tls{certs.server_cert, certs.server_key});
  cloud.answer("/secure", FakeAnswer::json(R"({"tls":true})"));
  ASSERT_EQ(cloud.url().substr(0, 8), "https://");

  struct Case {
    const char* name;
    std::string ca_bundle;
    bool ok;
  };
  // An empty ca_bundle leaves the system's authorities, which do not know the one made for this
  // test. Otherwise the option takes either a file's path or the certificate text itself.
  const Case cases[] = {
      {"system authorities", "", false},
      {"authority file", certs.ca_cert.string(), true},
      {"authority text", testing::read_file(certs.ca_cert), true},
      {"another authority", other.ca_cert.string(), false},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    HttpClientOptions options;
    options.ca_bundle = row.ca_bundle;
    HttpClient client(options);
    auto result = client.get(cloud.url("secure"));
    ASSERT_EQ(result.ok(), row.ok) << result.error();
    if (row.ok) {
      EXPECT_EQ(result->body, R"({"tls":true})");
    } else {
      // The word tells a failed verification from a server that could not be reached.
      EXPECT_TRUE(contains(result.error(), "certificate")) << result.error();
    }
  }
}

TEST_F(HttpClientTest, ThreadsShareOneClientAndItsConnections) {
  constexpr int THREADS = 8;
  constexpr int REQUESTS_EACH = 25;
  cloud.answer("/v1/poll", FakeAnswer::json("[]"));
  HttpClient client;

  // The threads only count, and the checks follow after the join. The counter is atomic because
  // all eight raise it; the sum must be 8 * 25 = 200.
  std::atomic<int> succeeded{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < THREADS; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < REQUESTS_EACH; ++i) {
        auto result = client.get(cloud.url("v1/poll"));
        if (result.ok() && result->status == 200 && result->body == "[]")
          ++succeeded;
      }
    });
  }
  for (auto& thread : threads)
    thread.join();

  EXPECT_EQ(succeeded.load(), THREADS * REQUESTS_EACH);
  ASSERT_TRUE(cloud.wait_for_requests(THREADS * REQUESTS_EACH));
  // Never more connections than requests in flight at once: every other request reused one.
  EXPECT_LE(cloud.connection_count(), static_cast<std::size_t>(THREADS));
}

}  // namespace
}  // namespace korvane::common
