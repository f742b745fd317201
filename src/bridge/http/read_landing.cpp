#include "bridge/http/read_landing.h"

#include <boost/asio/error.hpp>

namespace korvane::bridge::http {

namespace {

enum Performed { NOT_DONE = 0, DONE = 1, DONE_AND_EXHAUSTED = 2 };

}  // namespace

LandingBlock* ReadLanding::block() {
  if (!block_)
    block_ = LandingShelf::take();
  if (!block_)
    block_ = LandingShelf::Held(new LandingBlock);
  return block_.get();
}

int perform_landing_read(platform::SocketHandle socket, ReadLanding& landing,
                         boost::system::error_code& ec, size_t& bytes_transferred) {
  const platform::Received received =
      platform::receive_noting_unread(socket, landing.block()->bytes, LandingBlock::BYTES);
  bytes_transferred = 0;
  if (received.bytes < 0) {
    landing.release();
    if (received.would_block)
      return NOT_DONE;
    ec = boost::system::error_code(received.error, boost::asio::error::get_system_category());
    return DONE;
  }
  if (received.bytes == 0) {
    landing.release();
    ec = boost::asio::error::eof;
    return DONE_AND_EXHAUSTED;
  }
  bytes_transferred = static_cast<size_t>(received.bytes);
  return received.unread == 0 ? DONE_AND_EXHAUSTED : DONE;
}

}  // namespace korvane::bridge::http
