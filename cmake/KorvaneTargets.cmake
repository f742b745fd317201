# Warning and sanitizer flags for the project's own targets. They are PRIVATE so that
# nothing leaks into code that links us.
function(korvane_target_options target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic)
  if(KORVANE_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
  if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    target_compile_options(${target} PRIVATE -Wthread-safety)
  endif()
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
    # GCC 12 at -O3 reports a false -Wrestrict inside std::string wherever a literal is put in
    # front of a temporary string ("." + name): GCC bug 105651. Only the Release flags meet it.
    target_compile_options(${target} PRIVATE $<$<CONFIG:Release>:-Wno-restrict>)
  endif()
  if(NOT KORVANE_SANITIZE STREQUAL "" AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    # GCC's flow analysis reports false maybe-uninitialized warnings inside the standard library
    # once sanitizer instrumentation is on.
    target_compile_options(${target} PRIVATE -Wno-maybe-uninitialized)
  endif()
  if(KORVANE_FUZZ)
    # Coverage feedback for libFuzzer in every library the targets link.
    target_compile_options(${target} PRIVATE -fsanitize=fuzzer-no-link)
  endif()
  if(KORVANE_SANITIZE STREQUAL "address")
    target_compile_options(${target} PRIVATE -fsanitize=address,undefined -fno-omit-frame-pointer
                                             -fno-sanitize-recover=undefined)
    target_link_options(${target} PRIVATE -fsanitize=address,undefined)
  elseif(KORVANE_SANITIZE STREQUAL "thread")
    target_compile_options(${target} PRIVATE -fsanitize=thread -fno-omit-frame-pointer)
    target_link_options(${target} PRIVATE -fsanitize=thread)
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
      # Asio ends each handler's run with a memory fence, which ThreadSanitizer does not follow
      # (GCC warns of it); handlers pass between threads under the scheduler's lock, which it
      # does follow.
      target_compile_options(${target} PRIVATE -Wno-tsan)
    endif()
  elseif(NOT KORVANE_SANITIZE STREQUAL "")
    message(FATAL_ERROR "KORVANE_SANITIZE must be empty, 'address' or 'thread'")
  endif()
endfunction()

# One static library per layer: every .cpp of the folder, headers included as "layer/file.h".
# Which layer may include which is checked by tests/layers (the include root is shared).
# A layer's code for one system only lies in its posix/ or windows/ folder; the build takes the
# folder of the system it builds for.
if(WIN32)
  set(KORVANE_SYSTEM_FOLDER windows)
else()
  set(KORVANE_SYSTEM_FOLDER posix)
endif()
function(korvane_layer_library target dir)
  file(GLOB_RECURSE all_sources CONFIGURE_DEPENDS ${dir}/*.cpp)
  set(sources "")
  foreach(source ${all_sources})
    file(RELATIVE_PATH rel ${dir} ${source})
    if(NOT rel MATCHES "^(posix|windows)/" OR rel MATCHES "^${KORVANE_SYSTEM_FOLDER}/")
      list(APPEND sources ${source})
    endif()
  endforeach()
  add_library(${target} STATIC ${sources})
  target_link_libraries(${target} PUBLIC korvane_base)
  korvane_target_options(${target})
endfunction()
