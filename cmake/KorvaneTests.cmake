# The one way a test is declared: one executable per test file (so that `ctest -j` runs them side
# by side), named after its folder under tests/ and its file (tests/unit/common/strings_test.cpp
# is unit_common_strings_test), labelled with its folder's first part (unit, http, e2e, wine, gui,
# windows).
#
#   korvane_add_test(<source> LIBS <library>... [DEFINES <definition>...] [DEPENDS <target>...]
#                    [ARGS <argument>...])
#
# On Windows (cross-built, run under Wine) every test also carries the label "windows". A test that
# cannot run there says so where it is written, with the reason, and nowhere else:
#
#   // Linux only: <why>                      at the top of the file: the whole file
#   // Linux only (<gtest filter>): <why>     above those GoogleTest cases (EaInstall.Refusals)
#
# (a QtTest case: QSKIP("Linux only: <why>") under _WIN32 in the case itself). A file so marked is
# still declared on Windows, as a disabled test, so the stage lists it.
include_guard(GLOBAL)

# A path of the build machine as the Windows programs see it: Wine maps / to drive Z:.
if(WIN32)
  set(KORVANE_TEST_HOST_ROOT "Z:")
else()
  set(KORVANE_TEST_HOST_ROOT "")
endif()

function(korvane_add_test source)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "LIBS;DEFINES;DEPENDS;ARGS")
  file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR}/tests ${source})
  string(REGEX REPLACE "\\.cpp$" "" rel "${rel}")
  string(REPLACE "/" "_" target "${rel}")
  string(REGEX MATCH "^[^/]+" folder "${rel}")
  set(labels ${folder})
  if(WIN32 AND NOT folder STREQUAL "windows")
    list(APPEND labels windows)
  endif()
  set(args ${arg_ARGS})
  if(WIN32)
    # A mark added or removed takes effect at the next build.
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${source})
    file(STRINGS ${source} linux_only REGEX "^// Linux only")
    foreach(line ${linux_only})
      if(line MATCHES "^// Linux only \\(([^)]+)\\):")
        list(APPEND excluded ${CMAKE_MATCH_1})
      elseif(line MATCHES "^// Linux only:")
        add_test(NAME ${target} COMMAND ${CMAKE_COMMAND} -E true)
        set_tests_properties(${target} PROPERTIES DISABLED TRUE LABELS "${labels}")
        return()
      endif()
    endforeach()
    if(excluded)
      list(JOIN excluded ":" excluded)
      list(APPEND args "--gtest_filter=-${excluded}")
    endif()
  endif()
  add_executable(${target} ${source})
  target_link_libraries(${target} PRIVATE ${arg_LIBS})
  target_compile_definitions(${target} PRIVATE KORVANE_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
                                               ${arg_DEFINES})
  if(arg_DEPENDS)
    add_dependencies(${target} ${arg_DEPENDS})
  endif()
  korvane_target_options(${target})
  add_test(NAME ${target} COMMAND ${target} ${args})
  set_tests_properties(${target} PROPERTIES TIMEOUT 300 LABELS "${labels}")
  if(WIN32)
    set_tests_properties(${target} PROPERTIES
      ENVIRONMENT "KORVANE_WINE_PREFIX=${PROJECT_BINARY_DIR}/wine-prefix")
  endif()
endfunction()
