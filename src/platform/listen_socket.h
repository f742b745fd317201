#pragma once

#include <cstddef>
#include <cstdint>

// What a listening socket needs from the system beyond the portable calls of the socket library.
namespace korvane::platform {

// A socket's handle as the system knows it: a descriptor on POSIX, a SOCKET on Windows.
using SocketHandle = std::uintptr_t;

// Who else may bind a listener's address. POSIX: address reuse, so that a restarted service binds
// past the connections of the last one still in TIME_WAIT. Windows: exclusive use, since address
// reuse there would let another program bind the same port and take the EAs' requests (exclusive
// use also binds past TIME_WAIT). False when the system refuses the option.
bool set_listener_address_use(SocketHandle socket);

// The backlog to pass to listen() so that at least `at_least` connections opened at once wait to
// be accepted (every EA reconnecting after a restart) rather than have their SYN dropped and sent
// again a second later. POSIX: the larger of `at_least` and the system's own cap (somaxconn on
// Linux), which the kernel applies anyway. Windows: the hint form, whose plain maximum is only a
// few hundred.
int listen_backlog(int at_least);

// Sets on a listener what every connection taken from it should have: small replies sent at once
// (no delay), and on Linux the count of bytes left unread after each read (see
// receive_noting_unread). True when accepted connections inherit both (Linux); false when each
// connection must still ask for no delay itself (Windows).
bool set_connection_options_on_listener(SocketHandle listener);

// One non-blocking read of at most `size` bytes from a connection accepted from a listener set up
// as above, and what the system says is still unread after it: 0 when the read left the socket
// empty, above 0 when more bytes or the end of the stream wait behind it (so that an end sent
// right behind a request is known without another read), -1 when the system does not say.
struct Received {
  // As recv(): the bytes read, 0 at the end of the stream, -1 on an error.
  long bytes = -1;
  // The error when `bytes` is -1: nothing to read yet, or the system's error code.
  bool would_block = false;
  int error = 0;
  long unread = -1;
};
Received receive_noting_unread(SocketHandle socket, void* data, std::size_t size);

// Hands the memory the allocator holds free back to the system (after many connections went).
void give_back_free_memory();

// One descriptor kept in reserve for a listener out of descriptors: given up for a moment so that
// the caller waiting longest can be taken and closed (refused) rather than left to be tried again
// in a busy loop. Windows has no per-process descriptor limit to run into (what fails there is
// memory, which one closed socket does not give back), so there it holds nothing and refuses none.
class RefusalReserve {
 public:
  RefusalReserve();
  ~RefusalReserve();
  RefusalReserve(const RefusalReserve&) = delete;
  RefusalReserve& operator=(const RefusalReserve&) = delete;

  // Takes one waiting connection from the non-blocking `listener` and closes it.
  void refuse_one(SocketHandle listener);

 private:
  int reserve_ = -1;
};

}  // namespace korvane::platform
