#include "platform/threads.h"

#include <pthread.h>

#include <cstring>
#include <string>

namespace korvane::platform {

void name_this_thread(const char* name) {
  // Linux takes at most 15 bytes and refuses a longer name whole.
  const std::string cut(name, std::min<std::size_t>(std::strlen(name), 15));
  pthread_setname_np(pthread_self(), cut.c_str());
}

}  // namespace korvane::platform
