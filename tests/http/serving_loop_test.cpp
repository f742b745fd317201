// The serving loop over real sockets: idle crowds, handlers that wait, the stop, and the caller
// check before a body is asked for.
#include <gtest/gtest.h>
#include <malloc.h>
#include <sys/resource.h>

#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "bridge/http/server.h"
#include "common/json_rules.h"
#include "support/bridge_harness.h"
#include "support/raw_http.h"
#include "support/sanitizers.h"

namespace korvane {
namespace {

using namespace std::chrono_literals;
using testing::RawConnection;

const std::string kGetWait = "GET /wait HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
const std::string kGetNow = "GET /now HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
const std::string kGetHold = "GET /hold-loop HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";

// A listener whose /wait (a handler that may wait), /heavy (one for the heavy lane) and POST
// /hold (one for the loop, held only when its body is large) handlers block until released, and
// whose /now answers at once; GET /hold-loop holds the loop itself until let go, so that what
// clients send meanwhile is there all at once when the loop next looks.
class WaitingServer {
 public:
  explicit WaitingServer(std::shared_ptr<bridge::http::WorkerPool> workers,
                         bridge::http::ServerLimits limits = {},
                         std::shared_ptr<bridge::http::HeavyLane> heavy = nullptr)
      : released_(release_.get_future().share()), router_(nullptr) {
    auto waiting = [this](const bridge::http::Request&) {
      released_.wait();
      return bridge::http::json_reply(200, Json{{"waited", true}});
    };
    router_.add("GET", "/wait", waiting, bridge::http::Blocking::may_wait);
    router_.add("GET", "/heavy", waiting, bridge::http::Blocking::heavy);
    router_.add("POST", "/hold", waiting);
    router_.add("GET", "/now", [](const bridge::http::Request&) {
      return bridge::http::json_reply(200, Json{{"now", true}});
    });
    router_.add("GET", "/hold-loop", [this](const bridge::http::Request&) {
      std::unique_lock lock(hold_mutex_);
      held_ = true;
      hold_changed_.notify_all();
      hold_changed_.wait(lock, [this] { return let_go_; });
      held_ = let_go_ = false;
      return bridge::http::json_reply(200, Json{{"held", true}});
    });
    server_ = std::make_unique<bridge::http::HttpServer>(
        router_, nullptr, limits, std::move(workers), nullptr, std::move(heavy));
    if (!server_->bind("127.0.0.1", 0))
      throw std::runtime_error("cannot bind");
    serving_ = std::thread([this] { server_->serve(); });
  }
  ~WaitingServer() {
    release();
    server_->stop();
    if (serving_.joinable())
      serving_.join();
  }
  int port() const { return server_->port(); }
  void release() {
    if (!released_flag_.exchange(true))
      release_.set_value();
  }
  void stop() { server_->stop(); }
  void join() { serving_.join(); }
  // For one /hold-loop at a time: waits until its handler holds the loop; lets it go.
  void wait_held() {
    std::unique_lock lock(hold_mutex_);
    hold_changed_.wait(lock, [this] { return held_; });
  }
  void let_go() {
    std::lock_guard lock(hold_mutex_);
    let_go_ = true;
    hold_changed_.notify_all();
  }

 private:
  std::mutex hold_mutex_;
  std::condition_variable hold_changed_;
  bool held_ = false;
  bool let_go_ = false;
  std::promise<void> release_;
  std::shared_future<void> released_;
  std::atomic<bool> released_flag_{false};
  bridge::http::Router router_;
  std::unique_ptr<bridge::http::HttpServer> server_;
  std::thread serving_;
};

// Handlers that may wait, heavy ones and any request with a large body run off the loop, each
// kind on threads of its own (one, with room for one more waiting here); past that bound one
// more is refused as busy, and the loop answers others throughout.
TEST(WaitingHandlers, RunOffTheLoopAndPastTheQueueBoundAreRefusedAsBusy) {
  const std::string large_body(bridge::http::LOOP_BODY_BYTES + 1, ' ');
  const std::string large_post = "POST /hold HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " +
                                 std::to_string(large_body.size()) + "\r\n\r\n" + large_body;
  struct Case {
    const char* name;
    std::string request;
    const char* message;
  };
  const Case cases[] = {
      {"may wait", kGetWait, "service busy, try again shortly"},
      {"heavy", "GET /heavy HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n",
       "service busy: too many large or long requests at once (at most 2), try again shortly"},
      {"large body", large_post,
       "service busy: too many large or long requests at once (at most 2), try again shortly"},
  };
  for (const Case& c : cases) {
    WaitingServer server(std::make_shared<bridge::http::WorkerPool>(1, 1), {},
                         std::make_shared<bridge::http::HeavyLane>(1, 1));
    RawConnection running(server.port());
    RawConnection queued(server.port());
    ASSERT_TRUE(running.send(c.request)) << c.name;
    ASSERT_TRUE(queued.send(c.request)) << c.name;

    // Both are held, and the loop answers others meanwhile.
    RawConnection other(server.port());
    ASSERT_TRUE(other.send(kGetNow));
    EXPECT_NE(other.receive(5s).find("{\"now\":true}"), std::string::npos) << c.name;

    RawConnection refused(server.port());
    ASSERT_TRUE(refused.send(c.request));
    const std::string busy = refused.receive(5s);
    EXPECT_TRUE(busy.starts_with("HTTP/1.1 503 Service Unavailable\r\n")) << c.name << busy;
    EXPECT_NE(busy.find("\r\nRetry-After: 1\r\n"), std::string::npos) << c.name << busy;
    const auto body = common::parse_json(busy.substr(busy.find("\r\n\r\n") + 4));
    ASSERT_TRUE(body) << c.name << busy;
    EXPECT_EQ(body->value("status", ""), "error") << c.name;
    EXPECT_EQ(body->value("message", ""), c.message) << c.name;

    server.release();
    for (RawConnection* held : {&running, &queued})
      EXPECT_NE(held->receive(5s).find("{\"waited\":true}"), std::string::npos) << c.name;
    // The refused connection stays usable.
    ASSERT_TRUE(refused.send(kGetNow));
    EXPECT_NE(refused.receive(5s).find("200 OK"), std::string::npos) << c.name;
  }
}

// What arrives while a connection is not reading (its request answered by a worker), and a head
// that comes in pieces, are read, and each connection goes on to its next request.
TEST(Reading, ARequestArrivingWhileAWorkerAnswersAndAHeadInPiecesAreBothRead) {
  WaitingServer server(std::make_shared<bridge::http::WorkerPool>(1, 1));
  // A round trip on another connection: the loop has handled what was sent before it.
  const auto loop_caught_up = [&] {
    RawConnection other(server.port());
    return other.send(kGetNow) && other.receive(5s).find("{\"now\":true}") != std::string::npos;
  };

  RawConnection pipelined(server.port());
  ASSERT_TRUE(pipelined.send(kGetWait));
  ASSERT_TRUE(loop_caught_up());
  ASSERT_TRUE(pipelined.send(kGetNow));  // arrives while the worker holds the first
  ASSERT_TRUE(loop_caught_up());
  server.release();
  std::string both = pipelined.receive(5s);
  if (both.find("{\"now\":true}") == std::string::npos)
    both += pipelined.receive(5s);
  EXPECT_NE(both.find("{\"waited\":true}"), std::string::npos) << both;
  EXPECT_NE(both.find("{\"now\":true}"), std::string::npos) << both;

  RawConnection pieces(server.port());
  ASSERT_TRUE(pieces.send(kGetNow.substr(0, 20)));
  ASSERT_TRUE(loop_caught_up());
  ASSERT_TRUE(pieces.send(kGetNow.substr(20)));
  EXPECT_NE(pieces.receive(5s).find("{\"now\":true}"), std::string::npos);

  // And each kept-alive connection goes on to its next request.
  for (RawConnection* connection : {&pipelined, &pieces}) {
    ASSERT_TRUE(connection->send(kGetNow));
    EXPECT_NE(connection->receive(5s).find("{\"now\":true}"), std::string::npos);
  }
}

// A client that sends its request and at once the end of its stream is answered and closed at
// once, not at the keep-alive time-out: the end may arrive with the request and be reported with
// it, so the short read that took the request has not yet seen it. Both on a kept-alive
// connection and on a new one, for a handler on the loop and one on a worker.
TEST(Reading, TheEndOfTheStreamSentWithARequestIsSeenAtOnce) {
  bridge::http::ServerLimits limits;
  // Far beyond the waits below: only the client's end can close these connections.
  limits.keep_alive_timeout_seconds = 120;
  limits.read_timeout_seconds = 120;
  limits.request_deadline_seconds = 120;
  WaitingServer server(std::make_shared<bridge::http::WorkerPool>(1, 1), limits);
  server.release();
  struct Case {
    const char* name;
    bool kept_alive;
    const std::string& request;
    const char* answer;
  };
  const Case cases[] = {
      {"kept-alive, handler on the loop", true, kGetNow, "{\"now\":true}"},
      {"kept-alive, handler on a worker", true, kGetWait, "{\"waited\":true}"},
      {"new connection, handler on the loop", false, kGetNow, "{\"now\":true}"},
      {"new connection, handler on a worker", false, kGetWait, "{\"waited\":true}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<RawConnection> client;
    if (c.kept_alive) {
      client = std::make_unique<RawConnection>(server.port());
      ASSERT_TRUE(client->send(kGetNow));
      ASSERT_NE(client->receive(5s).find("{\"now\":true}"), std::string::npos);
    }
    RawConnection holder(server.port());
    ASSERT_TRUE(holder.send(kGetHold));
    server.wait_held();
    // While the loop is held, the request and the end arrive together.
    if (!client)
      client = std::make_unique<RawConnection>(server.port());
    ASSERT_TRUE(client->send(c.request));
    ASSERT_TRUE(client->finish_sending());
    server.let_go();
    EXPECT_NE(holder.receive(5s).find("{\"held\":true}"), std::string::npos);
    const std::string answer = client->receive(5s);
    EXPECT_NE(answer.find(c.answer), std::string::npos) << answer;
    EXPECT_TRUE(client->closed_by_peer(20s)) << "the connection was kept open";
  }
}

TEST(Stop, EndsEveryConnectionAtOnceAndWaitsForRunningHandlers) {
  bridge::http::ServerLimits limits;
  // Far beyond the waits below: only the stop can end these connections.
  limits.keep_alive_timeout_seconds = 120;
  limits.read_timeout_seconds = 120;
  limits.request_deadline_seconds = 120;
  WaitingServer server(std::make_shared<bridge::http::WorkerPool>(1, 1), limits);
  RawConnection idle(server.port());
  ASSERT_TRUE(idle.send(kGetNow));
  ASSERT_NE(idle.receive(5s).find("200 OK"), std::string::npos);
  RawConnection half(server.port());
  ASSERT_TRUE(half.send("GET /now HTTP/1.1\r\n"));
  RawConnection waiting(server.port());
  ASSERT_TRUE(waiting.send(kGetWait));
  RawConnection fresh(server.port());
  // The fresh connection is accepted before the stop.
  ASSERT_TRUE(fresh.send(kGetNow));
  ASSERT_NE(fresh.receive(5s).find("200 OK"), std::string::npos);

  server.stop();
  for (RawConnection* connection : {&idle, &half, &waiting, &fresh})
    EXPECT_TRUE(connection->closed_by_peer(30s));
  EXPECT_EQ(testing::raw_status(server.port(), kGetNow), 0) << "the listener is closed";
  // The handler still running keeps the loop until it returns; then serving ends.
  server.release();
  server.join();
}

// Raises the open-files limit of this process to what `wanted` needs, when the hard limit
// allows.
bool allow_open_files(rlim_t wanted) {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0)
    return false;
  if (limit.rlim_cur >= wanted)
    return true;
  if (limit.rlim_max < wanted) {
    limit.rlim_max = wanted;  // as root
    limit.rlim_cur = wanted;
    return ::setrlimit(RLIMIT_NOFILE, &limit) == 0;
  }
  limit.rlim_cur = wanted;
  return ::setrlimit(RLIMIT_NOFILE, &limit) == 0;
}

// Replies of every size leave whole and in order: small bodies sent in the head's buffer, large
// ones gathered, and one past what the sockets hold before the client reads anything.
TEST(Writing, RepliesOfEverySizeLeaveWholeAndInOrder) {
  auto pattern = [](size_t size) {
    std::string text(size, ' ');
    for (size_t i = 0; i < size; ++i)
      text[i] = static_cast<char>('a' + i % 26);
    return text;
  };
  bridge::http::Router router(nullptr);
  router.add("GET", "/body", [&](const bridge::http::Request& request) {
    const std::string size(request.query_value("size").value_or("0"));
    return bridge::http::Reply{200, pattern(std::stoul(size)), "application/json"};
  });
  bridge::http::HttpServer server(router, nullptr);
  ASSERT_TRUE(server.bind("127.0.0.1", 0));
  std::thread serving([&] { server.serve(); });
  const size_t sizes[] = {0, 3, 4095, 4096, 4097, 100000, 1u << 20, 5};
  std::string requests;
  for (const size_t size : sizes) {
    requests += "GET /body?size=" + std::to_string(size) + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    requests += size == sizes[std::size(sizes) - 1] ? "Connection: close\r\n\r\n" : "\r\n";
  }
  RawConnection client(server.port());
  ASSERT_TRUE(client.send(requests));
  // Everything, up to the close that follows the last reply.
  std::string received;
  for (std::string part; !(part = client.receive(10s)).empty();)
    received += part;
  server.stop();
  serving.join();
  size_t at = 0;
  for (const size_t size : sizes) {
    const size_t head_end = received.find("\r\n\r\n", at);
    ASSERT_NE(head_end, std::string::npos) << size;
    const std::string head = received.substr(at, head_end + 2 - at);
    EXPECT_EQ(head.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << head;
    EXPECT_NE(head.find("\r\nContent-Length: " + std::to_string(size) + "\r\n"), std::string::npos)
        << head;
    ASSERT_EQ(received.compare(head_end + 4, size, pattern(size)), 0) << size;
    at = head_end + 4 + size;
  }
  EXPECT_EQ(at, received.size()) << "nothing after the last reply";
}

// Replies the caller does not read are held within the budget of bytes held for callers: past it
// the reply is dropped and its connection ended, so that unread replies cannot fill memory.
TEST(Writing, UnreadRepliesAreHeldWithinTheBudget) {
  constexpr size_t MiB = 1024 * 1024;
  constexpr size_t kReply = 4 * MiB;
  bridge::http::Router router(nullptr);
  router.add("GET", "/big", [](const bridge::http::Request&) {
    return bridge::http::Reply{200, std::string(kReply, 'b'), "application/json"};
  });
  router.add("GET", "/now", [](const bridge::http::Request&) {
    return bridge::http::json_reply(200, Json{{"now", true}});
  });
  // Room for two such replies (12 MiB for large ones), not three.
  auto budget = std::make_shared<bridge::http::RequestBudget>(16 * MiB, 4 * MiB, 1h);
  // The replies kept wait for their readers however slow the build.
  bridge::http::ServerLimits limits;
  limits.write_timeout_seconds = 120;
  bridge::http::HttpServer server(router, nullptr, limits, nullptr, budget);
  ASSERT_TRUE(server.bind("127.0.0.1", 0));
  std::thread serving([&] { server.serve(); });
  std::vector<std::unique_ptr<RawConnection>> callers;
  for (int i = 0; i < 8; ++i) {
    callers.push_back(std::make_unique<RawConnection>(server.port()));
    ASSERT_TRUE(
        callers.back()->send("GET /big HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n"));
  }
  // The loop takes connections in turn and reads each at once: once a later one is answered,
  // every request before it has been read and answered.
  RawConnection later(server.port());
  ASSERT_TRUE(later.send(kGetNow));
  ASSERT_NE(later.receive(500ms).find("200 OK"), std::string::npos);
  EXPECT_LE(budget->used(), budget->capacity());
  EXPECT_GT(budget->used(), 0u) << "the replies left waiting are counted";

  // All read at once, each within the reply's write time-out.
  std::vector<std::string> received(callers.size());
  std::vector<std::thread> readers;
  for (size_t i = 0; i < callers.size(); ++i) {
    readers.emplace_back([&, i] {
      for (std::string part; !(part = callers[i]->receive(2s)).empty();)
        received[i] += part;
    });
  }
  for (std::thread& reader : readers)
    reader.join();
  size_t whole = 0;
  size_t dropped = 0;
  for (const std::string& reply : received) {
    const size_t body = reply.find("\r\n\r\n");
    if (body != std::string::npos && reply.size() == body + 4 + kReply)
      ++whole;
    else
      ++dropped;
  }
  server.stop();
  serving.join();
  EXPECT_GE(whole, 1u);
  EXPECT_GE(dropped, 1u) << "eight unread replies are more than the budget holds";
  EXPECT_EQ(budget->used(), 0u) << "every connection gave its room back";
}

// Once a large reply has left, its kept-alive connection holds none of it: the storage was kept
// after each reply, and counted against the budget of all connections until the next reply came
// (an idle connection that once read a full registry's diagnostics held them for good).
TEST(Writing, AConnectionHoldsNothingOfAReplyThatHasLeft) {
  constexpr size_t MiB = 1024 * 1024;
  bridge::http::Router router(nullptr);
  router.add("GET", "/big", [](const bridge::http::Request&) {
    return bridge::http::Reply{200, std::string(4 * MiB, 'b'), "application/json"};
  });
  auto budget = std::make_shared<bridge::http::RequestBudget>(16 * MiB, 4 * MiB, 1h);
  bridge::http::HttpServer server(router, nullptr, {}, nullptr, budget);
  ASSERT_TRUE(server.bind("127.0.0.1", 0));
  std::thread serving([&] { server.serve(); });
  RawConnection reader(server.port());
  ASSERT_TRUE(reader.send("GET /big HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
  EXPECT_GT(reader.receive(5s).size(), 4 * MiB);
  // The connection is still open, between requests.
  for (int i = 0; i < 100 && budget->used() != 0; ++i)
    std::this_thread::sleep_for(10ms);
  EXPECT_EQ(budget->used(), 0u);
  server.stop();
  serving.join();
}

TEST(IdleConnections, FiveThousandIdleConnectionsDoNotStopAnEasPoll) {
  constexpr int kIdle = 5000;
  // Both ends live in this process.
  if (!allow_open_files(2 * kIdle + 512))
    GTEST_SKIP() << "the open-files limit cannot be raised far enough";
  testing::BridgeHarness bridge;
  ASSERT_EQ(bridge
                .post_json("/v1/register",
                           R"({"mode":"follower","userKey":"K","account":"F","cloudUrl":"x"})")
                ->status,
            200);
  std::vector<std::unique_ptr<RawConnection>> crowd;
  crowd.reserve(kIdle);
  for (int i = 0; i < kIdle; ++i) {
    crowd.push_back(std::make_unique<RawConnection>(bridge.port()));
    ASSERT_TRUE(crowd.back()->connected()) << i;
  }
  // Some of the crowd have begun a request and gone quiet.
  for (int i = 0; i < kIdle; i += 10)
    ASSERT_TRUE(crowd[static_cast<size_t>(i)]->send("GET /v1/follower/orders HTTP/1.1\r\n"));

  auto ea = bridge.client();
  for (int poll = 0; poll < 3; ++poll) {
    auto reply = ea->Get("/v1/follower/orders?userKey=K&account=F");
    ASSERT_TRUE(reply) << poll;
    EXPECT_EQ(reply->status, 200);
    EXPECT_EQ(reply->body, "[]\n");
  }
  // The crowd was kept, not evicted to make room.
  ASSERT_TRUE(crowd.back()->send("GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
  EXPECT_NE(crowd.back()->receive(5s).find("200 OK"), std::string::npos);
}

// Between requests a kept-alive connection holds only its own record, its pending read and the
// loop's record of its socket (under 1 KiB together): the block its request was read into and the
// request's reader go back to the loop. Two thousand EAs' connections that have each polled once
// stay within 1.5 KiB apiece (an inbox and a reader of their own made it 2.6 KiB).
TEST(IdleConnections, AConnectionBetweenRequestsHoldsNoBuffers) {
  constexpr size_t kConnections = 2000;
  constexpr size_t kMostBytesEach = 1536;
  if (testing::SANITIZED)
    GTEST_SKIP() << "a sanitizer's allocator keeps its own books";
  if (!allow_open_files(2 * kConnections + 512))
    GTEST_SKIP() << "the open-files limit cannot be raised far enough";
  // Everything allocated is counted from the heap: below this threshold nothing is mapped on its
  // own (glibc's threshold otherwise rises with the large blocks the tests before this one freed).
  ::mallopt(M_MMAP_THRESHOLD, 1 << 20);
  WaitingServer server(std::make_shared<bridge::http::WorkerPool>(1, 1), {});
  // The loops' shelves and the allocator's caches are filled first, by as many requests.
  {
    RawConnection warm(server.port());
    for (int i = 0; i < 64; ++i) {
      ASSERT_TRUE(warm.send(kGetNow));
      ASSERT_NE(warm.receive(1s).find("{\"now\":true}"), std::string::npos);
    }
  }
  const auto allocated = [] { return ::mallinfo2().uordblks; };
  std::vector<std::unique_ptr<RawConnection>> eas;
  eas.reserve(kConnections);
  const size_t before = allocated();
  for (size_t i = 0; i < kConnections; ++i) {
    eas.push_back(std::make_unique<RawConnection>(server.port()));
    ASSERT_TRUE(eas.back()->send(kGetNow)) << i;
    ASSERT_NE(eas.back()->receive(5s).find("{\"now\":true}"), std::string::npos) << i;
  }
  const size_t after = allocated();
  EXPECT_LT(after - before, kConnections * kMostBytesEach)
      << (after - before) / kConnections << " bytes a connection";
}

TEST(CallerCheck, AForeignCallerIsRefusedBeforeItIsAskedForTheBody) {
  testing::BridgeHarness bridge;
  RawConnection connection(bridge.port());
  ASSERT_TRUE(
      connection.send("POST /v1/register HTTP/1.1\r\nHost: attacker.example\r\n"
                      "Content-Type: application/json\r\nContent-Length: 2\r\n"
                      "Expect: 100-continue\r\n\r\n"));
  const std::string answer = connection.receive(5s);
  EXPECT_TRUE(answer.starts_with("HTTP/1.1 403 Forbidden\r\n")) << answer;
  EXPECT_EQ(answer.find("100 Continue"), std::string::npos) << answer;
  EXPECT_TRUE(connection.closed_by_peer(5s)) << "its body can no longer be told apart";
}

}  // namespace
}  // namespace korvane
