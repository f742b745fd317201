#include "bridge/http/connection.h"

#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/require.hpp>
#include <boost/asio/write.hpp>

#include <spdlog/logger.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <memory>
#include <string>

#include <spdlog/spdlog.h>

#include "bridge/http/caller_check.h"
#include "bridge/http/connection_slabs.h"
#include "bridge/http/deadline_wheel.h"
#include "bridge/http/loop_shelf.h"
#include "bridge/http/op_room.h"
#include "bridge/http/read_landing.h"
#include "bridge/http/request_reader.h"
#include "bridge/http/response_writer.h"
#include "platform/listen_socket.h"

namespace korvane::bridge::http {

namespace {

namespace asio = boost::asio;
using boost::system::error_code;
using Clock = std::chrono::steady_clock;

constexpr std::string_view CONTINUE_REPLY = "HTTP/1.1 100 Continue\r\n\r\n";
// After a refused request the rest of what the client sends is read and dropped for a moment,
// so that closing does not reset the connection before the client has read the refusal.
constexpr std::chrono::milliseconds LINGER_WAIT{1000};
constexpr std::chrono::milliseconds LINGER_TOTAL{2000};
// Past a landing block, each loop reads into one buffer of its own; only what a request leaves
// unfinished (or a pipelined request behind it) is copied into the connection.
constexpr size_t READ_CHUNK_BYTES = 64 * 1024;
// Bodies up to this size are copied behind the head and sent with it from one buffer.
constexpr size_t JOINED_BODY_BYTES = 4 * 1024;

constexpr Clock::time_point NEVER = Clock::time_point::max();

// What a connection holds only while a request is under way: the request's reader, and the reply
// until it has left. Between requests it is on the loop's shelf for any connection's next one.
struct Exchange {
  explicit Exchange(const ReaderLimits& limits) : reader(limits) {}
  RequestReader reader;
  Reply reply;
  std::string head;
  size_t body_size = 0;
  size_t written = 0;
  // What the reader held when last measured.
  size_t reader_held = 0;
};
using ExchangeShelf = LoopShelf<Exchange, 16>;

// The reply gone, its storage too.
void forget_reply(Exchange& exchange) {
  std::string().swap(exchange.reply.body);
  exchange.reply = Reply{};
  exchange.body_size = exchange.written = 0;
}

char* read_chunk() {
  thread_local std::array<char, READ_CHUNK_BYTES> chunk;
  return chunk.data();
}

// Each loop also writes its replies' heads into one buffer of its own; a connection keeps one
// only while its reply has not left whole.
std::string& loop_head() {
  thread_local std::string head;
  return head;
}

// The connections of this thread's loop, and the most of them since memory was last given back:
// once many have gone, what the allocator holds free for them is handed back to the system, so
// that a burst (every EA reconnecting, or a flood) does not leave the service large.
struct LoopConnections {
  size_t open = 0;
  size_t peak = 0;
};
constexpr size_t kGoneBeforeGivingBack = 256;

LoopConnections& loop_connections() {
  thread_local LoopConnections connections;
  return connections;
}

void connection_opened() {
  LoopConnections& loop = loop_connections();
  loop.peak = std::max(loop.peak, ++loop.open);
}

void connection_gone() {
  LoopConnections& loop = loop_connections();
  // One that ends off its loop (the loop itself gone) is not counted on this thread.
  if (loop.open == 0)
    return;
  --loop.open;
  if (loop.peak - loop.open >= kGoneBeforeGivingBack && loop.open <= loop.peak / 2) {
    platform::give_back_free_memory();
    loop.peak = loop.open;
  }
}

Reply busy_reply(std::string_view message = "service busy, try again shortly") {
  Reply reply = error_reply(503, message);
  reply.retry_after_seconds = 1;
  return reply;
}

constexpr std::string_view HELD_MESSAGE =
    "the service holds too many unfinished requests, try again shortly";

size_t mib(size_t bytes) {
  return bytes / (1024 * 1024);
}

// A refusal sent in one try, if the socket takes it at once, before the connection is closed.
void send_last_reply(LoopSocket& socket, const Reply& reply) {
  ReplyFraming framing;
  framing.close = true;
  std::string bytes;
  append_reply(reply, framing, bytes);
  error_code ec;
  socket.non_blocking(true, ec);
  socket.write_some(asio::buffer(bytes), ec);
  socket.shutdown(LoopSocket::shutdown_send, ec);
}

// At the cap with no connection that may go: the newcomer is told so in one send, if its socket
// takes it at once, and closed.
void refuse_connection(LoopSocket& socket, const ConnectionContext& context) {
  const size_t cap = context.limits.max_connections;
  size_t skipped = 0;
  if (context.log && context.cap_warning.due(&skipped)) {
    context.log->warn(
        "Connection refused: all {} places are held by callers that completed requests "
        "recently; {} more refused since the last warning",
        cap, skipped);
  }
  send_last_reply(socket, busy_reply("too many connections (at most " + std::to_string(cap) + ")"));
}

Reply heavy_refusal(const HeavyLane& heavy, bool replies_waiting) {
  Reply reply = error_reply(
      503, replies_waiting ? "service busy: too many replies waiting to be read (at most " +
                                 std::to_string(heavy.replies.bound() / (1024 * 1024)) +
                                 " MiB), try again shortly"
                           : "service busy: too many large or long requests at once (at most " +
                                 std::to_string(heavy.capacity) + "), try again shortly");
  reply.retry_after_seconds = 1;
  return reply;
}

class Connection final : public ConnectionEntry,
                         public BudgetHolder,
                         public WheelEntry,
                         public std::enable_shared_from_this<Connection> {
 public:
  Connection(LoopSocket socket, const ConnectionContext& context)
      : socket_(std::move(socket)),
        deadlines_(DeadlineWheel::of(socket_.get_executor().context())),
        context_(context),
        limits_(context.limits) {
    connection_opened();
  }

  ~Connection() override {
    give_back_exchange();
    context_.budget.release(*this);
    release_reply();
    context_.table.remove(*this);
    connection_gone();
  }

  // Not admitted: refused at once; the socket closes with the connection.
  void refuse() { refuse_connection(socket_, context_); }

  void start(const asio::ip::tcp::endpoint& peer) {
    error_code ec;
    if (!context_.no_delay_inherited)
      socket_.set_option(asio::ip::tcp::no_delay(true), ec);
    socket_.non_blocking(true, ec);
    if (ec)
      return close();
    remote_ = peer.address().to_string();
    // Off loopback a request may also name the address it came in on.
    if (!context_.loopback_listener) {
      const auto local = socket_.local_endpoint(ec);
      if (!ec)
        local_ = local.address().to_string();
    }
    set_deadline(Clock::now() + std::chrono::seconds(limits_.keep_alive_timeout_seconds));
    read_next();
  }

 protected:
  void take_away() override {
    if (auto self = weak_from_this().lock())
      asio::post(socket_.get_executor(), [self] { self->close(); });
  }
  // Its room went to a newer request: a request still arriving is told so, then it ends.
  void yield() override {
    if (auto self = weak_from_this().lock()) {
      asio::post(socket_.get_executor(), [self] {
        if (self->closed_)
          return;
        if (self->in_request_ && self->exchange_ && !self->exchange_->reader.complete()) {
          self->warn_refused("Request refused as busy");
          send_last_reply(self->socket_, busy_reply(HELD_MESSAGE));
        }
        self->close();
      });
    }
  }
  void expire() override { close(); }

 private:
  // Reading. A request usually arrives whole in one segment and lands in a block of the loop's,
  // taken by the read when the socket turns readable (see ReadLanding). A read that leaves the
  // socket empty lets the next one wait for the next arrival; one that leaves bytes or the end of
  // the stream behind (an end sent right behind the request) is followed by another at once.
  // When more may follow a full block, the socket is emptied into the loop's larger buffer.
  void read_next() {
    auto landed = [self = shared_from_this()](const error_code& ec, size_t n) {
      // The block is the handler's: whatever this starts reads into another.
      const LandingShelf::Held block = self->landing_.take();
      if (ec || n == 0 || !block)
        return self->close();
      if (!self->take_or_drop(std::string_view(block->bytes, n)))
        return;
      if (n == LandingBlock::BYTES)
        return self->read_available();
      self->read_next();
    };
    socket_.async_read_some(landing_.buffer(), in_room(read_room_, std::move(landed)));
  }

  void read_available() {
    for (;;) {
      if (closed_)
        return;
      char* chunk = read_chunk();
      error_code ec;
      const size_t n = socket_.read_some(asio::buffer(chunk, READ_CHUNK_BYTES), ec);
      if (ec == asio::error::would_block || ec == asio::error::try_again)
        return read_next();
      if (ec || n == 0)
        return close();
      if (!take_or_drop(std::string_view(chunk, n)))
        return;
      if (n < READ_CHUNK_BYTES)
        return read_next();
    }
  }

  bool take_or_drop(std::string_view bytes) {
    if (closed_)
      return false;
    return lingering_ ? drop_lingering(bytes.size()) : take(bytes);
  }

  // Feeds new bytes to the request under way; false when reading stops for now (the request is
  // being answered, or the connection ended).
  bool take(std::string_view bytes) {
    if (!pending_.empty()) {
      if (pending_.size() + bytes.size() > limits_.max_head_bytes + READ_CHUNK_BYTES) {
        close();
        return false;
      }
      pending_.append(bytes);
      return take_pending();
    }
    if (!begin_request())
      return false;
    const size_t taken = exchange_->reader.feed(bytes);
    if (taken < bytes.size())
      pending_.assign(bytes.substr(taken));
    return after_feed();
  }

  // The same for bytes already kept (an unfinished head, or a pipelined request).
  bool take_pending() {
    if (!begin_request())
      return false;
    const size_t taken = exchange_->reader.feed(pending_);
    pending_.erase(0, taken);
    return after_feed();
  }

  bool begin_request() {
    if (in_request_)
      return true;
    if (!context_.table.begin_request(*this)) {
      close();
      return false;
    }
    take_exchange();
    in_request_ = true;
    request_deadline_ = Clock::now() + std::chrono::seconds(limits_.request_deadline_seconds);
    return true;
  }

  bool after_feed() {
    // A whole request is answered now and may no longer be made to yield.
    if (!exchange_->reader.failed() && !account(!exchange_->reader.complete())) {
      refuse_held();
      return false;
    }
    if (exchange_->reader.complete() || exchange_->reader.failed()) {
      answer();
      return false;
    }
    if (exchange_->reader.head_done() && exchange_->reader.expects_continue() && !continue_sent_) {
      continue_sent_ = true;
      // The caller is judged before it is asked for the body.
      if (!caller_allowed()) {
        answer();
        return false;
      }
      send_continue();
      return false;
    }
    // Each wait for more is bounded, and so is the whole request.
    set_deadline(std::min(Clock::now() + std::chrono::seconds(limits_.read_timeout_seconds),
                          request_deadline_));
    return true;
  }

  void send_continue() {
    set_deadline(std::min(Clock::now() + std::chrono::seconds(limits_.write_timeout_seconds),
                          request_deadline_));
    asio::async_write(socket_, asio::buffer(CONTINUE_REPLY.data(), CONTINUE_REPLY.size()),
                      [self = shared_from_this()](const error_code& ec, size_t) {
                        if (ec)
                          return self->close();
                        self->set_deadline(std::min(
                            Clock::now() + std::chrono::seconds(self->limits_.read_timeout_seconds),
                            self->request_deadline_));
                        self->read_next();
                      });
  }

  // What the connection holds for its caller: what is pending, the reader's request, and the
  // reply until it has left. What the reader holds is noted for the exchange's return (it holds
  // no more after its request has been read, so it is measured once a request).
  size_t held_now() {
    size_t held = pending_.capacity();
    if (exchange_) {
      Exchange& exchange = *exchange_;
      exchange.reader_held = exchange.reader.held_bytes();
      held += exchange.reader_held + exchange.head.capacity() + exchange.reply.body.capacity();
    }
    return held;
  }

  // Counts what the connection holds against the budget of all connections, once past what it
  // may hold freely; `waiting`: for its caller, so that it may be made to yield. False when no
  // room can be made.
  bool account(bool waiting) {
    const size_t held = held_now();
    const size_t counted = held > CONNECTION_FREE_BYTES ? held : 0;
    if (counted == budget_bytes_ && (counted == 0 || waiting == budget_waiting_))
      return true;
    if (!context_.budget.hold(*this, counted, waiting))
      return false;
    budget_bytes_ = counted;
    budget_waiting_ = waiting;
    return true;
  }

  // What the connection keeps for its next request (only bytes pipelined behind the last one)
  // stays within what it may hold freely.
  void shed_storage() {
    if (held_now() > CONNECTION_FREE_BYTES &&
        pending_.capacity() > pending_.size() + CONNECTION_FREE_BYTES / 2)
      pending_.shrink_to_fit();
  }

  // At most once an interval for every kind of refusal for room together.
  void warn_refused(std::string_view what) {
    size_t skipped = 0;
    if (context_.log && context_.budget.refusal_warning_due(&skipped)) {
      context_.log->warn(
          "{}: {} MiB of unfinished requests and unread replies held (at most {} MiB); {} more "
          "refused since the last warning",
          what, mib(context_.budget.used()), mib(context_.budget.capacity()), skipped);
    }
  }

  // Too many request bytes held at once: this request is refused as busy, what it holds is
  // given back at once, and what the client still sends of it is dropped.
  void refuse_held() {
    std::string().swap(pending_);
    std::string().swap(exchange_->reader.request().body);
    context_.budget.release(*this);
    budget_bytes_ = 0;
    warn_refused("Request refused as busy");
    if (!context_.table.request_read(*this))
      return close();
    set_deadline(NEVER);
    linger_ = true;
    send_reply(busy_reply(HELD_MESSAGE));
  }

  bool caller_allowed() const {
    return caller_is_allowed(exchange_->reader.caller_headers(),
                             CallerScope{limits_.listen_host, local_});
  }

  // Answering. A handler that may wait runs on a worker; every other one here on the loop.
  void answer() {
    if (!context_.table.request_read(*this))
      return close();
    // No time-out while the request is being answered.
    set_deadline(NEVER);
    if (exchange_->reader.failed()) {
      linger_ = true;
      return send_reply(
          error_reply(exchange_->reader.error_status(), exchange_->reader.error_message()));
    }
    if (!caller_allowed()) {
      // Refused before its body was asked for: what the client still sends is dropped.
      linger_ = !exchange_->reader.complete();
      return send_reply(error_reply(403, "only programs on this machine may use this service"));
    }
    int status = 0;
    const Router::Route* route = context_.router.find(exchange_->reader.request(), status);
    if (!route)
      return send_reply(error_page(status));
    const bool large = exchange_->reader.request().body.size() > LOOP_BODY_BYTES;
    if (route->blocking == Blocking::no && !large)
      return send_reply(context_.router.run(*route, exchange_->reader.request()));
    if (route->blocking == Blocking::may_wait) {
      if (!run_off_loop(context_.workers, route))
        send_reply(busy_reply());
      return;
    }
    HeavyLane& heavy = context_.heavy;
    if (heavy.replies.over())
      return send_reply(refuse_heavy(true));
    if (!run_off_loop(heavy.workers, route, &heavy.replies))
      send_reply(refuse_heavy(false));
  }

  // A heavy request refused as busy, with a warning at most once a WARNING_INTERVAL.
  Reply refuse_heavy(bool replies_waiting) const {
    size_t skipped = 0;
    if (context_.log && context_.heavy.refusals.due(&skipped)) {
      context_.log->warn(
          "Busy: a large or long request refused ({}; {} more refused since the last warning)",
          replies_waiting ? "replies waiting to be read hold the bound" : "the heavy lane is full",
          skipped);
    }
    return heavy_refusal(context_.heavy, replies_waiting);
  }

  // Runs the route's handler on `workers`; false when they have no room for it.
  // With `replies`, a job that finds the replies waiting over their bound when its turn comes
  // is refused then (the bound may have been reached while it waited).
  bool run_off_loop(WorkerPool& workers, const Router::Route* route,
                    const ReplyBudget* replies = nullptr) {
    // The loop's executor, counted as work: the loop does not end before the reply is back.
    auto loop = asio::require(socket_.get_executor(), asio::execution::outstanding_work.tracked);
    return workers.try_submit([self = shared_from_this(), route, loop, replies]() mutable {
      Reply reply = replies && replies->over()
                        ? self->refuse_heavy(true)
                        : self->context_.router.run(*route, self->exchange_->reader.request());
      // The connection goes back to its loop whole, so that it ends there, before the loop
      // (still counting this job as work) may finish.
      asio::post(loop, [self = std::move(self), reply = std::move(reply)]() mutable {
        self->send_reply(std::move(reply));
      });
    });
  }

  void send_reply(Reply reply) {
    if (closed_)
      return;
    ++served_;
    const bool last = served_ >= limits_.keep_alive_max_requests;
    keep_ = !last && !linger_ && exchange_->reader.keep_alive();
    exchange_->reply = std::move(reply);
    ReplyFraming framing;
    framing.head_only = exchange_->reader.request().method == "HEAD";
    framing.close = !keep_;
    framing.http_1_0_keep_alive = keep_ && exchange_->reader.http_1_0();
    framing.keep_alive_timeout_seconds = limits_.keep_alive_timeout_seconds;
    framing.keep_alive_max_requests = limits_.keep_alive_max_requests;
    exchange_->head.swap(loop_head());
    exchange_->head.clear();
    append_reply_head(exchange_->reply, framing, exchange_->head);
    context_.access.write(remote_, exchange_->reader.request().method, exchange_->reader.raw_path(),
                          exchange_->reader.version(), exchange_->reply.status,
                          exchange_->reply.body.size());
    exchange_->body_size = framing.head_only ? 0 : exchange_->reply.body.size();
    // A small body goes out in the head's buffer: one plain send, with no vector of buffers
    // for the kernel to take apart.
    if (exchange_->body_size <= JOINED_BODY_BYTES) {
      exchange_->head.append(exchange_->reply.body.data(), exchange_->body_size);
      exchange_->body_size = 0;
    }
    exchange_->written = 0;
    // Usually the whole reply fits in the socket's buffer and leaves here in one call.
    error_code ec;
    exchange_->written = exchange_->body_size == 0
                             ? socket_.write_some(asio::buffer(exchange_->head), ec)
                             : socket_.write_some(reply_buffers(), ec);
    if (ec && ec != asio::error::would_block && ec != asio::error::try_again)
      return close();
    if (exchange_->written == exchange_->head.size() + exchange_->body_size) {
      exchange_->head.swap(loop_head());
      return after_reply();
    }
    // The caller reads slowly: the reply waits, counted against the budget (the request's body
    // is no longer needed). Without room, the connection ends.
    std::string().swap(exchange_->reader.request().body);
    if (!account(true)) {
      warn_refused("Reply dropped");
      return close();
    }
    // Held until the caller has read it.
    reply_held_ = exchange_->head.size() + exchange_->body_size - exchange_->written;
    context_.heavy.replies.hold(reply_held_);
    set_deadline(Clock::now() + std::chrono::seconds(limits_.write_timeout_seconds));
    asio::async_write(socket_, reply_buffers(),
                      [self = shared_from_this()](const error_code& ec, size_t) {
                        if (ec)
                          return self->close();
                        self->after_reply();
                      });
  }

  // What of the head and body has not left yet.
  std::array<asio::const_buffer, 2> reply_buffers() const {
    const size_t head_done = std::min(exchange_->written, exchange_->head.size());
    const size_t body_done = exchange_->written - head_done;
    return {
        asio::buffer(exchange_->head.data() + head_done, exchange_->head.size() - head_done),
        asio::buffer(exchange_->reply.body.data() + body_done, exchange_->body_size - body_done)};
  }

  void release_reply() {
    context_.heavy.replies.release(reply_held_);
    reply_held_ = 0;
  }

  void after_reply() {
    if (closed_)
      return;
    release_reply();
    // The next reply's body is moved in whole: nothing of this one is worth keeping (assigning an
    // empty reply would keep the body's storage).
    forget_reply(*exchange_);
    if (!keep_) {
      context_.budget.release(*this);
      budget_bytes_ = 0;
      return linger_ ? start_linger() : close();
    }
    give_back_exchange();
    in_request_ = false;
    continue_sent_ = false;
    shed_storage();
    // Only pipelined bytes can still be held; they wait for the loop, not for the caller.
    if (!account(false))
      return close();
    if (!context_.table.end_request(*this))
      return close();
    set_deadline(Clock::now() + std::chrono::seconds(limits_.keep_alive_timeout_seconds));
    // A pipelined request already waiting is served before anything more is read, once the
    // loop's other connections have had their turn: a caller that pipelines hundreds of
    // requests is served one of them at a time, between the EAs' requests.
    if (!pending_.empty()) {
      asio::post(socket_.get_executor(), [self = shared_from_this()] {
        if (!self->closed_ && self->take_pending())
          self->read_next();
      });
      return;
    }
    read_next();
  }

  // After a refusal: no more replies, what arrives is dropped until the client closes, a
  // bound of bytes or the linger time.
  void start_linger() {
    lingering_ = true;
    std::string().swap(pending_);
    give_back_exchange();
    error_code ec;
    socket_.shutdown(LoopSocket::shutdown_send, ec);
    linger_until_ = Clock::now() + LINGER_TOTAL;
    set_deadline(std::min(Clock::now() + LINGER_WAIT, linger_until_));
    read_next();
  }

  bool drop_lingering(size_t n) {
    dropped_ += n;
    if (dropped_ >= limits_.max_body_bytes + limits_.max_head_bytes) {
      close();
      return false;
    }
    set_deadline(std::min(Clock::now() + LINGER_WAIT, linger_until_));
    return true;
  }

  // An exchange from the loop's shelf, its reader set for this listener.
  void take_exchange() {
    const ReaderLimits limits{limits_, limits_.max_body_bytes};
    exchange_ = ExchangeShelf::take();
    if (exchange_)
      exchange_->reader.set_limits(limits);
    else
      exchange_ = ExchangeShelf::Held(new Exchange(limits));
  }

  // Back on the shelf, its request and reply forgotten; storage past what a connection may hold
  // freely is given back first.
  void give_back_exchange() {
    if (!exchange_)
      return;
    Exchange& exchange = *exchange_;
    forget_reply(exchange);
    // A request begins with what its connection may hold freely, counted against no budget.
    const bool large = exchange.reader_held + exchange.head.capacity() > CONNECTION_FREE_BYTES;
    exchange.reader.start(large);
    if (large) {
      exchange.head = std::string();
      exchange.reader_held = 0;
    }
    exchange_.reset();
  }

  // Time-outs: each connection's one deadline is on its loop's wheel, where moving it costs no
  // system call.
  void set_deadline(Clock::time_point deadline) {
    if (deadline == NEVER)
      DeadlineWheel::clear(*this);
    else
      deadlines_.set(*this, deadline);
  }

  void close() {
    if (closed_)
      return;
    closed_ = true;
    error_code ec;
    socket_.close(ec);
    DeadlineWheel::clear(*this);
  }

  LoopSocket socket_;
  DeadlineWheel& deadlines_;
  ReadLanding landing_;
  // Where the loop's record of the waiting read is made.
  OpRoom read_room_;
  const ConnectionContext& context_;
  const ServerLimits& limits_;
  // While a request is under way.
  ExchangeShelf::Held exchange_;
  // Received bytes not yet taken by the reader.
  std::string pending_;
  std::string remote_;
  std::string local_;
  size_t served_ = 0;
  size_t dropped_ = 0;
  // What is counted against the budget of all connections, and whether as waiting for the
  // caller.
  size_t budget_bytes_ = 0;
  bool budget_waiting_ = false;
  // Reply bytes waiting to be written, counted in the heavy lane's budget.
  size_t reply_held_ = 0;
  Clock::time_point request_deadline_{};
  Clock::time_point linger_until_{};
  bool in_request_ = false;
  bool continue_sent_ = false;
  bool keep_ = false;
  // The request was refused for its framing or before its body came: the connection ends after
  // the reply, once what the client still sends has been dropped.
  bool linger_ = false;
  bool lingering_ = false;
  bool closed_ = false;
};

}  // namespace

void start_connection(LoopSocket socket, const asio::ip::tcp::endpoint& peer,
                      const ConnectionContext& context) noexcept {
  try {
    auto connection =
        std::allocate_shared<Connection>(SlabAllocator<Connection>(), std::move(socket), context);
    if (!context.table.admit(*connection))
      return connection->refuse();
    connection->start(peer);
  } catch (...) {
    // Memory ran out for this connection; it ends, the service goes on.
  }
}

}  // namespace korvane::bridge::http
