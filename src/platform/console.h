#pragma once

namespace korvane::platform {

// Standard error is a terminal (a person watches), not a file or a pipe.
bool stderr_is_terminal();

// Makes std::cout and std::cerr, which the programs fill with UTF-8, readable wherever they go.
// On Windows a stream that is a console is written with WriteConsoleW, whatever the console's
// code page (936 on a Chinese system); a file or a pipe gets the UTF-8 bytes unchanged. Elsewhere
// terminals take UTF-8 and this does nothing. Called once, first thing in main.
void use_readable_console_streams();

}  // namespace korvane::platform
