// One libFuzzer target: KORVANE_FUZZ_ENTRY names its entry function. A broken check aborts, so
// libFuzzer keeps the input as a crash.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "fuzz_entries.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  if (const auto finding = korvane::fuzzing::KORVANE_FUZZ_ENTRY(input)) {
    std::fprintf(stderr, "check failed: %s\n", finding->c_str());
    std::abort();
  }
  return 0;
}
