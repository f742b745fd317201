#pragma once

#include <boost/asio/buffer.hpp>
#include <boost/asio/socket_base.hpp>
#include <boost/system/error_code.hpp>
#include <boost/version.hpp>

#include <cstddef>
#include <string_view>

#include "bridge/http/loop_shelf.h"
#include "platform/listen_socket.h"

// Where Asio waits with epoll (Linux), with the Boost release whose read operation is matched
// below, a read takes its block at the moment the socket has bytes, and one that leaves the socket
// empty tells the loop so (the next read then waits for the next arrival instead of trying at once
// and failing). Anywhere else a read is Asio's own, its block taken when it starts.
#if defined(BOOST_ASIO_HAS_EPOLL) && BOOST_VERSION == 107400 && !defined(BOOST_ASIO_HAS_IO_URING)
#define KORVANE_READ_LANDS_ON_ARRIVAL 1
#else
#define KORVANE_READ_LANDS_ON_ARRIVAL 0
#endif

namespace korvane::bridge::http {

struct LandingBlock {
  static constexpr size_t BYTES = 2048;
  char bytes[BYTES];
};
using LandingShelf = LoopShelf<LandingBlock, 16>;

class ReadLanding;

// The buffer a connection's read is given: the landing's block, or (where the block is taken on
// arrival) a stand-in of its size.
struct LandingBuffer : boost::asio::mutable_buffer {
  LandingBuffer(ReadLanding& owner, void* data)
      : boost::asio::mutable_buffer(data, LandingBlock::BYTES), landing(&owner) {}
  ReadLanding* landing;
};

// Where a connection's reads land: a block from its loop's shelf, held from the read that fills
// it until the bytes are taken, so that an idle connection holds none.
class ReadLanding {
 public:
  // What the next read is given.
  LandingBuffer buffer() {
#if KORVANE_READ_LANDS_ON_ARRIVAL
    return LandingBuffer(*this, nullptr);
#else
    return LandingBuffer(*this, block()->bytes);
#endif
  }

  // The block the last read filled, taken from the landing: the next read lands in another.
  LandingShelf::Held take() noexcept {
    return std::move(block_);
  }

  // The block a read fills, taken from the shelf when none is held.
  LandingBlock* block();
  // A read that found nothing gives its block back at once.
  void release() noexcept {
    block_.reset();
  }

 private:
  LandingShelf::Held block_;
};

// The read itself, where it lands on arrival: what Asio's operation does with the landing, its
// result as Asio's reactor_op::status (0 not done, 1 done, 2 done and the socket left empty).
int perform_landing_read(platform::SocketHandle socket, ReadLanding& landing,
                         boost::system::error_code& ec, size_t& bytes_transferred);

}  // namespace korvane::bridge::http

#if KORVANE_READ_LANDS_ON_ARRIVAL
#include <boost/asio/detail/reactive_socket_recv_op.hpp>

namespace boost::asio::detail {

// Asio's read operation for the landing's buffer, as Boost 1.74's own but for where the bytes
// land and for a read that leaves the socket empty (reported done and exhausted: Asio then waits
// for the next arrival, where it would try again at once and fail after every request). The
// sockets are edge-triggered: whatever arrives after that read is still reported and read.
template <>
class reactive_socket_recv_op_base<korvane::bridge::http::LandingBuffer> : public reactor_op {
 public:
  reactive_socket_recv_op_base(const boost::system::error_code& success_ec, socket_type socket,
                               socket_ops::state_type,
                               const korvane::bridge::http::LandingBuffer& buffer,
                               socket_base::message_flags, func_type complete_func)
      : reactor_op(success_ec, &reactive_socket_recv_op_base::do_perform, complete_func),
        socket_(socket),
        landing_(buffer.landing) {}

  static status do_perform(reactor_op* base) {
    auto* o = static_cast<reactive_socket_recv_op_base*>(base);
    return static_cast<status>(korvane::bridge::http::perform_landing_read(
        static_cast<korvane::platform::SocketHandle>(o->socket_), *o->landing_, o->ec_,
        o->bytes_transferred_));
  }

 private:
  socket_type socket_;
  korvane::bridge::http::ReadLanding* landing_;
};

}  // namespace boost::asio::detail
#endif
