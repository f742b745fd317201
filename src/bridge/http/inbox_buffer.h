#pragma once

#include <boost/asio/buffer.hpp>
#include <boost/version.hpp>

namespace korvane::bridge::http {

// A connection's inbox as the event loop sees it: one buffer that a request is read into. On
// Linux a read into it that comes back short has emptied the socket, and the loop then waits for
// the next arrival before it reads again, where Asio would try at once and fail with EAGAIN
// after every request (it counts a socket as emptied only at its end). The sockets are
// edge-triggered, so bytes arriving after that read are still reported and read.
struct InboxBuffer : boost::asio::mutable_buffer {
  InboxBuffer(void* data, std::size_t size) : boost::asio::mutable_buffer(data, size) {}
};

}  // namespace korvane::bridge::http

// Asio's read operation for this one buffer type, as Boost 1.74's own but for the short read.
// Any other Boost, or Windows (completion ports make no such read), reads as Asio does.
#if !defined(_WIN32) && BOOST_VERSION == 107400 && !defined(BOOST_ASIO_HAS_IO_URING)
#include <boost/asio/detail/reactive_socket_recv_op.hpp>

namespace boost::asio::detail {

template <>
class reactive_socket_recv_op_base<korvane::bridge::http::InboxBuffer> : public reactor_op {
 public:
  reactive_socket_recv_op_base(const boost::system::error_code& success_ec, socket_type socket,
                               socket_ops::state_type state,
                               const korvane::bridge::http::InboxBuffer& buffer,
                               socket_base::message_flags flags, func_type complete_func)
      : reactor_op(success_ec, &reactive_socket_recv_op_base::do_perform, complete_func),
        socket_(socket),
        state_(state),
        buffer_(buffer),
        flags_(flags) {}

  static status do_perform(reactor_op* base) {
    auto* o = static_cast<reactive_socket_recv_op_base*>(base);
    const bool stream = (o->state_ & socket_ops::stream_oriented) != 0;
    if (!socket_ops::non_blocking_recv1(o->socket_, o->buffer_.data(), o->buffer_.size(), o->flags_,
                                        stream, o->ec_, o->bytes_transferred_))
      return not_done;
    // Short (or the end, or an error): nothing is left to read until the next arrival.
    if (stream && o->bytes_transferred_ < o->buffer_.size())
      return done_and_exhausted;
    return done;
  }

 private:
  socket_type socket_;
  socket_ops::state_type state_;
  korvane::bridge::http::InboxBuffer buffer_;
  socket_base::message_flags flags_;
};

}  // namespace boost::asio::detail
#endif
