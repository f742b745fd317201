#pragma once

// Names for the programs' threads, as debuggers and process viewers show them.
namespace korvane::platform {

// Names the calling thread; a name longer than the system allows is cut. Failures are ignored:
// a name is only a help for people reading a thread list.
void name_this_thread(const char* name);

}  // namespace korvane::platform
