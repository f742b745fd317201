#pragma once

namespace korvane::platform {

// Standard error is a terminal (a person watches), not a file or a pipe.
bool stderr_is_terminal();

}  // namespace korvane::platform
