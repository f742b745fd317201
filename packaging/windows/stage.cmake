# Lays out the installer's folder as the installed tree: cmake -DSTAGE=... -DRESOURCES=...
# -DGUIDE=... -DICON=... -DBRIDGE=... -DPROGRAMS="a.exe|b.exe" [-DPAYLOAD=...]
# [-DSUPPORT_IMAGE=...] -P stage.cmake
# The same content as `cmake --install` ships from resources/: no files that keep empty folders
# in git, no packager's note about the payload; the EA payload given to the build over the
# shipped layout; the Windows guide in place of the Linux one.
file(REMOVE_RECURSE ${STAGE})
file(MAKE_DIRECTORY ${STAGE}/bin ${STAGE}/share/korvane/bridge/dist)
file(COPY ${RESOURCES}/ DESTINATION ${STAGE}/share/korvane
     PATTERN ".git*" EXCLUDE
     REGEX "/ea_payload/README\\.md$" EXCLUDE)
if(PAYLOAD)
  # File by file: file(COPY) leaves out a file whose copy has the same time stamp, as the shipped
  # layout's version.txt may have in a fresh checkout, and the payload must win.
  file(GLOB_RECURSE payload_files RELATIVE ${PAYLOAD} ${PAYLOAD}/*)
  foreach(file IN LISTS payload_files)
    if(NOT file MATCHES "(^|/)\\.git")
      get_filename_component(folder ${file} DIRECTORY)
      file(MAKE_DIRECTORY ${STAGE}/share/korvane/bridge/ea_payload/${folder})
      file(COPY_FILE ${PAYLOAD}/${file} ${STAGE}/share/korvane/bridge/ea_payload/${file})
    endif()
  endforeach()
endif()
if(SUPPORT_IMAGE)
  file(COPY_FILE ${SUPPORT_IMAGE} ${STAGE}/share/korvane/bridge/assets/wechat_support_qr.png)
endif()
file(COPY_FILE ${GUIDE} ${STAGE}/share/korvane/bridge/README.md)
file(COPY_FILE ${ICON} ${STAGE}/korvane.ico)
string(REPLACE "|" ";" PROGRAMS "${PROGRAMS}")
file(COPY ${PROGRAMS} DESTINATION ${STAGE}/bin)
file(COPY ${BRIDGE} DESTINATION ${STAGE}/share/korvane/bridge/dist)
