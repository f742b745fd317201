#pragma once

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
