#pragma once

namespace korvane::testing {

// Whether this build runs under AddressSanitizer or ThreadSanitizer, whose runtimes reserve
// shadow memory and keep freed blocks of their own: sizes and address-space limits then say
// nothing about the program.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool SANITIZED = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
inline constexpr bool SANITIZED = true;
#else
inline constexpr bool SANITIZED = false;
#endif
#else
inline constexpr bool SANITIZED = false;
#endif

}  // namespace korvane::testing
