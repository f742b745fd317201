#pragma once

#include <optional>

// The PID file: the process number of the last service this launcher started.
namespace korvane::launcher {

// Failures to write or remove the file are ignored: the file only helps a later stop.
void write_pid(int pid);
// Nothing when the file is missing, unreadable or holds anything but a whole number.
std::optional<int> read_pid();
void clear_pid();

// The process lives and is the service executable, so a stale number that now belongs to an
// unrelated process never counts.
bool pid_alive(int pid);

}  // namespace korvane::launcher
