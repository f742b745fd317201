# What an installed Korvane needs beyond its programs and data files: the systemd user unit, the
# desktop menu entry with its icons and AppStream metainfo, manual pages and the package's
# documentation; and the Debian package that CPack makes of the whole (scripts/package).
# Included last, so that every program target is known.

set(KORVANE_HOMEPAGE "https://korvane.com/" CACHE STRING "Home page named by the package")
set(KORVANE_SCREENSHOT_URL "${KORVANE_HOMEPAGE}screenshots/launcher.png"
    CACHE STRING "Where the release publishes packaging/screenshots/launcher.png")
set(KORVANE_PACKAGE_MAINTAINER "Korvane <packages@korvane.com>"
    CACHE STRING "Maintainer field of the package")

# The release date: today, or the date SOURCE_DATE_EPOCH gives (scripts/package passes the last
# commit's, so that the same tree makes the same package).
string(TIMESTAMP KORVANE_RELEASE_DATE "%Y-%m-%d" UTC)
string(TIMESTAMP KORVANE_RELEASE_STAMP "%a, %d %b %Y %H:%M:%S +0000" UTC)

set(korvane_packaging ${PROJECT_SOURCE_DIR}/packaging)
set(korvane_packaging_out ${PROJECT_BINARY_DIR}/packaging)

# Debian wants manual pages and the changelog compressed with gzip -9n (no name, no time stamp).
set(korvane_gzipped "")
function(korvane_install_gzipped source name destination)
  set(copy ${korvane_packaging_out}/${name})
  add_custom_command(OUTPUT ${copy}.gz
                     COMMAND ${CMAKE_COMMAND} -E copy ${source} ${copy}
                     COMMAND gzip -9nf ${copy}
                     DEPENDS ${source}
                     VERBATIM)
  install(FILES ${copy}.gz DESTINATION ${destination})
  set(korvane_gzipped ${korvane_gzipped} ${copy}.gz PARENT_SCOPE)
endfunction()

install(FILES ${korvane_packaging}/korvane-bridge.service DESTINATION lib/systemd/user)

korvane_install_gzipped(${korvane_packaging}/man/KorvaneBridge.1 KorvaneBridge.1 share/man/man1)
if(TARGET korvanectl)
  korvane_install_gzipped(${korvane_packaging}/man/korvanectl.1 korvanectl.1 share/man/man1)
endif()

# The window's own install rule puts KorvaneLauncher into bin/.
if(TARGET KorvaneLauncher)
  korvane_install_gzipped(${korvane_packaging}/man/KorvaneLauncher.1 KorvaneLauncher.1
                          share/man/man1)
  install(FILES ${korvane_packaging}/com.korvane.launcher.desktop DESTINATION share/applications)
  install(DIRECTORY ${korvane_packaging}/icons/hicolor DESTINATION share/icons)
endif()
# Made whether or not the window is built, so that the package check can validate it.
configure_file(${korvane_packaging}/com.korvane.launcher.metainfo.xml.in
               ${korvane_packaging_out}/com.korvane.launcher.metainfo.xml @ONLY)
if(TARGET KorvaneLauncher)
  install(FILES ${korvane_packaging_out}/com.korvane.launcher.metainfo.xml
          DESTINATION share/metainfo)
endif()

configure_file(${korvane_packaging}/changelog.in ${korvane_packaging_out}/changelog.src @ONLY)
korvane_install_gzipped(${korvane_packaging_out}/changelog.src changelog share/doc/korvane)
install(FILES ${korvane_packaging}/copyright DESTINATION share/doc/korvane)
install(FILES ${korvane_packaging}/lintian-overrides DESTINATION share/lintian/overrides
        RENAME korvane)

add_custom_target(korvane_packaging_files ALL DEPENDS ${korvane_gzipped})

# The Debian package. Its library dependencies come from dpkg-shlibdeps; what it needs at run
# time that is not a linked library is named here.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME korvane)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR Korvane)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# Stripped as dh_strip does it, .comment and .note included (pack_staging.cmake).
set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/pack_staging.cmake)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "copy trades between MetaTrader terminals on one machine")
# Lines of the extended description stay within 80 columns.
string(CONCAT CPACK_DEBIAN_PACKAGE_DESCRIPTION
       "Korvane relays the trades of a master EA in one MetaTrader 4 or 5 terminal\n"
       "to the follower EAs of the other terminals on the same machine, backed by a\n"
       "cloud service for remote followers. MetaTrader runs under Wine.\n"
       "\n"
       "The package holds the local service KorvaneBridge; the launcher window\n"
       "KorvaneLauncher, which installs and starts the service and installs the EAs\n"
       "into the terminals it finds; and korvanectl, the same operations on the\n"
       "command line. A systemd user unit runs the service on machines without a\n"
       "desktop session.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${KORVANE_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${KORVANE_HOMEPAGE}")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
if(TARGET KorvaneLauncher)
  # Qt loads its display plugins at run time, so dpkg-shlibdeps cannot see them, and Qt's own
  # package only recommends them; without them the window cannot open.
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins")
endif()
# osslsigncode checks a downloaded installer's signature, xdg-open opens links and folders, a CJK
# font renders the Chinese texts, Qt's translations put its standard buttons in Chinese; wine runs
# the installer and MetaTrader itself.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS
    "osslsigncode, xdg-utils, fonts-noto-cjk | fonts-wqy-microhei, qt6-translations-l10n")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "wine")
include(CPack)
