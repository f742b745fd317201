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
