#pragma once

// How the system's event loop learns that a socket has bytes to read.
namespace korvane::platform {

// POSIX (epoll): the loop reports that a socket turned readable, and a read follows; waiting for
// that report before reading costs nothing more. Windows (completion ports): the read itself is
// what waits, and a wait for readiness alone would take a second loop of the socket library's own.
#ifdef _WIN32
inline constexpr bool LOOP_REPORTS_READINESS = false;
#else
inline constexpr bool LOOP_REPORTS_READINESS = true;
#endif

}  // namespace korvane::platform
