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
// A connection holds a request reader only while a request is under way.
using ReaderShelf = LoopShelf<RequestReader, 16>;
// Bodies up to this size are copied behind the head and sent with it from one buffer.
constexpr size_t JOINED_BODY_BYTES = 4 * 1024;

constexpr Clock::time_point NEVER = Clock::time_point::max();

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
    give_back_reader();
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
        if (self->in_request_ && self->reader_ && !self->reader_->complete()) {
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
    const size_t taken = reader_->feed(bytes);
    if (taken < bytes.size())
      pending_.assign(bytes.substr(taken));
    return after_feed();
  }

  // The same for bytes already kept (an unfinished head, or a pipelined request).
  bool take_pending() {
    if (!begin_request())
      return false;
    const size_t taken = reader_->feed(pending_);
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
    take_reader();
    in_request_ = true;
    request_deadline_ = Clock::now() + std::chrono::seconds(limits_.request_deadline_seconds);
    return true;
  }

  bool after_feed() {
    // A whole request is answered now and may no longer be made to yield.
    if (!reader_->failed() && !account(!reader_->complete())) {
      refuse_held();
      return false;
    }
    if (reader_->complete() || reader_->failed()) {
      answer();
      return false;
    }
    if (reader_->head_done() && reader_->expects_continue() && !continue_sent_) {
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
  // reply until it has left.
  size_t held_now() const {
    return pending_.capacity() + (reader_ ? reader_->held_bytes() : 0) + head_.capacity() +
           reply_.body.capacity();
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

  // What the connection keeps for its next request stays within what it may hold freely.
  void shed_storage() {
    if (held_now() <= CONNECTION_FREE_BYTES)
      return;
    head_ = std::string();
    if (pending_.capacity() > pending_.size() + CONNECTION_FREE_BYTES / 2)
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
    std::string().swap(reader_->request().body);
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
    return caller_is_allowed(reader_->caller_headers(), CallerScope{limits_.listen_host, local_});
  }

  // Answering. A handler that may wait runs on a worker; every other one here on the loop.
  void answer() {
    if (!context_.table.request_read(*this))
      return close();
    // No time-out while the request is being answered.
    set_deadline(NEVER);
    if (reader_->failed()) {
      linger_ = true;
      return send_reply(error_reply(reader_->error_status(), reader_->error_message()));
    }
    if (!caller_allowed()) {
      // Refused before its body was asked for: what the client still sends is dropped.
      linger_ = !reader_->complete();
      return send_reply(error_reply(403, "only programs on this machine may use this service"));
    }
    int status = 0;
    const Router::Route* route = context_.router.find(reader_->request(), status);
    if (!route)
      return send_reply(error_page(status));
    const bool large = reader_->request().body.size() > LOOP_BODY_BYTES;
    if (route->blocking == Blocking::no && !large)
      return send_reply(context_.router.run(*route, reader_->request()));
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
                        : self->context_.router.run(*route, self->reader_->request());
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
    keep_ = !last && !linger_ && reader_->keep_alive();
    reply_ = std::move(reply);
    ReplyFraming framing;
    framing.head_only = reader_->request().method == "HEAD";
    framing.close = !keep_;
    framing.http_1_0_keep_alive = keep_ && reader_->http_1_0();
    framing.keep_alive_timeout_seconds = limits_.keep_alive_timeout_seconds;
    framing.keep_alive_max_requests = limits_.keep_alive_max_requests;
    head_.swap(loop_head());
    head_.clear();
    append_reply_head(reply_, framing, head_);
    context_.access.write(remote_, reader_->request().method, reader_->raw_path(),
                          reader_->version(), reply_.status, reply_.body.size());
    body_size_ = framing.head_only ? 0 : reply_.body.size();
    // A small body goes out in the head's buffer: one plain send, with no vector of buffers
    // for the kernel to take apart.
    if (body_size_ <= JOINED_BODY_BYTES) {
      head_.append(reply_.body.data(), body_size_);
      body_size_ = 0;
    }
    written_ = 0;
    // Usually the whole reply fits in the socket's buffer and leaves here in one call.
    error_code ec;
    written_ = body_size_ == 0 ? socket_.write_some(asio::buffer(head_), ec)
                               : socket_.write_some(reply_buffers(), ec);
    if (ec && ec != asio::error::would_block && ec != asio::error::try_again)
      return close();
    if (written_ == head_.size() + body_size_) {
      head_.swap(loop_head());
      return after_reply();
    }
    // The caller reads slowly: the reply waits, counted against the budget (the request's body
    // is no longer needed). Without room, the connection ends.
    std::string().swap(reader_->request().body);
    if (!account(true)) {
      warn_refused("Reply dropped");
      return close();
    }
    // Held until the caller has read it.
    reply_held_ = head_.size() + body_size_ - written_;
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
    const size_t head_done = std::min(written_, head_.size());
    const size_t body_done = written_ - head_done;
    return {asio::buffer(head_.data() + head_done, head_.size() - head_done),
            asio::buffer(reply_.body.data() + body_done, body_size_ - body_done)};
  }

  void release_reply() {
    context_.heavy.replies.release(reply_held_);
    reply_held_ = 0;
  }

  void after_reply() {
    if (closed_)
      return;
    release_reply();
    // The next reply's body is moved in whole: nothing of this one is worth keeping.
    reply_ = Reply{};
    if (!keep_) {
      context_.budget.release(*this);
      budget_bytes_ = 0;
      return linger_ ? start_linger() : close();
    }
    give_back_reader();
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
    give_back_reader();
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

  // A reader from the loop's shelf, set for this listener.
  void take_reader() {
    const ReaderLimits limits{limits_, limits_.max_body_bytes};
    reader_ = ReaderShelf::take();
    if (reader_)
      reader_->set_limits(limits);
    else
      reader_ = ReaderShelf::Held(new RequestReader(limits));
  }

  // Back on the shelf, forgetting its request; storage past what a connection may hold freely
  // is given back first.
  void give_back_reader() {
    if (!reader_)
      return;
    reader_->start(reader_->held_bytes() > CONNECTION_FREE_BYTES);
    reader_.reset();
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
  ReaderShelf::Held reader_;
  // Received bytes not yet taken by the reader.
  std::string pending_;
  std::string remote_;
  std::string local_;
  Reply reply_;
  std::string head_;
  size_t body_size_ = 0;
  size_t written_ = 0;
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
