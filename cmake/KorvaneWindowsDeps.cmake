# The dependencies of the Windows build, under the names the Linux build's find_package calls
# give, so that the layers' CMake files read the same on both systems. Header-only libraries come
# from KORVANE_WINDOWS_HEADERS (links into the Debian -dev packages' headers), libzip and
# GoogleTest from KORVANE_WINDOWS_DEPS (cross-built from Debian's sources by
# scripts/build-windows). There is no curl and no OpenSSL: WinHTTP, BCrypt, crypt32 and wintrust
# are the system's own.
set(KORVANE_WINDOWS_HEADERS "" CACHE PATH "Folder with the header-only libraries for Windows")
if(NOT IS_DIRECTORY "${KORVANE_WINDOWS_HEADERS}")
  message(FATAL_ERROR "KORVANE_WINDOWS_HEADERS is not a folder; build with scripts/build-windows")
endif()

add_library(korvane_windows_headers INTERFACE)
target_include_directories(korvane_windows_headers SYSTEM INTERFACE ${KORVANE_WINDOWS_HEADERS})
add_library(nlohmann_json::nlohmann_json ALIAS korvane_windows_headers)
add_library(Boost::headers ALIAS korvane_windows_headers)
add_library(korvane_windows_spdlog INTERFACE)
target_link_libraries(korvane_windows_spdlog INTERFACE korvane_windows_headers)
target_compile_definitions(korvane_windows_spdlog INTERFACE SPDLOG_HEADER_ONLY FMT_HEADER_ONLY)
add_library(spdlog::spdlog ALIAS korvane_windows_spdlog)

# The static zlib (libz.a), not the import library of zlib1.dll that lies beside it.
set(ZLIB_USE_STATIC_LIBS ON)
find_library(ZLIB_LIBRARY NAMES libz.a REQUIRED)
find_package(ZLIB REQUIRED)
find_package(libzip CONFIG REQUIRED)
add_library(korvane_windows_libzip INTERFACE)
target_link_libraries(korvane_windows_libzip INTERFACE libzip::zip ZLIB::ZLIB)
add_library(PkgConfig::LIBZIP ALIAS korvane_windows_libzip)

# pixman, static, cross-built from Debian's source by scripts/build-windows.
find_library(KORVANE_PIXMAN_LIBRARY NAMES libpixman-1.a REQUIRED)
find_path(KORVANE_PIXMAN_INCLUDE_DIR pixman.h PATH_SUFFIXES pixman-1 REQUIRED)
add_library(PkgConfig::PIXMAN INTERFACE IMPORTED)
set_target_properties(PkgConfig::PIXMAN PROPERTIES
  INTERFACE_INCLUDE_DIRECTORIES ${KORVANE_PIXMAN_INCLUDE_DIR}
  INTERFACE_LINK_LIBRARIES ${KORVANE_PIXMAN_LIBRARY})

# Qt, static, cross-built once per machine into a cache outside the checkout
# (scripts/build-qt-windows); its host tools (moc, rcc, uic) are the build machine's, of the same
# version (qt6-base-dev-tools).
set(KORVANE_WINDOWS_QT "" CACHE PATH "Prefix of Qt cross-built for Windows")
if(NOT EXISTS "${KORVANE_WINDOWS_QT}/lib/cmake/Qt6/Qt6Config.cmake")
  message(FATAL_ERROR "KORVANE_WINDOWS_QT holds no Qt; build with scripts/build-windows")
endif()
# A new Qt (its cache key changed) replaces the one an existing build folder found.
if(NOT KORVANE_WINDOWS_QT STREQUAL KORVANE_WINDOWS_QT_FOUND)
  get_cmake_property(cached CACHE_VARIABLES)
  foreach(variable ${cached})
    if(variable MATCHES "^(Qt6|WrapVulkanHeaders|WrapOpenGL).*_DIR$")
      unset(${variable} CACHE)
    endif()
  endforeach()
  set(KORVANE_WINDOWS_QT_FOUND ${KORVANE_WINDOWS_QT} CACHE INTERNAL "The Qt the build found")
endif()
list(APPEND CMAKE_FIND_ROOT_PATH ${KORVANE_WINDOWS_QT})
list(APPEND CMAKE_PREFIX_PATH ${KORVANE_WINDOWS_QT})
set(QT_HOST_PATH /usr CACHE PATH "The build machine's Qt, for its tools")
file(GLOB korvane_host_qt_tools /usr/lib/*/cmake/Qt6CoreTools)
if(NOT korvane_host_qt_tools)
  message(FATAL_ERROR "The build machine has no Qt tools: install qt6-base-dev-tools")
endif()
list(GET korvane_host_qt_tools 0 korvane_host_qt_tools)
get_filename_component(korvane_host_qt_cmake ${korvane_host_qt_tools} DIRECTORY)
set(QT_HOST_PATH_CMAKE_DIR ${korvane_host_qt_cmake} CACHE PATH "The build machine's Qt CMake files")

# cpp-httplib, header-only (KORVANE_WINDOWS_HEADERS), for the tests' servers; no TLS.
add_library(korvane_windows_httplib INTERFACE)
target_link_libraries(korvane_windows_httplib INTERFACE korvane_windows_headers ws2_32)
add_library(PkgConfig::HTTPLIB ALIAS korvane_windows_httplib)
