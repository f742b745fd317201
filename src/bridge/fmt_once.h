#pragma once

// Formatting a log line's arguments is compiled once, in the shared fmt library, rather than in
// every file that logs: that one function template is most of what such a file costs the
// compiler. The build puts this header in front of every file of the service library (not of
// the programs and tests that link it); a header-only fmt (the Windows build) compiles it in as
// before.
#include <fmt/format.h>

// GCC only: clang names this function template differently from the GCC that built the library.
#if !defined(FMT_HEADER_ONLY) && FMT_VERSION >= 90000 && FMT_VERSION < 100000 && \
    defined(__GNUC__) && !defined(__clang__)
namespace fmt {
inline namespace v9 {
namespace detail {
extern template void vformat_to<char>(buffer<char>&, basic_string_view<char>,
                                      basic_format_args<buffer_context<char>>, locale_ref);
}  // namespace detail
}  // namespace v9
}  // namespace fmt
#endif
