# The Debian package (scripts/package): the station as /usr/bin/quorvel-station,
# its resources (with the font's licence beside the font) in
# /usr/share/quorvel-station/resources, a desktop entry and its icon. The
# runtime libraries become dependencies through dpkg-shlibdeps. Installed
# this way the station keeps its files per user in
# $XDG_DATA_HOME/quorvel-station (config::app_dir), since /usr is not the
# user's to write in.
if(NOT UNIX OR APPLE)
  return()
endif()

install(TARGETS station RUNTIME DESTINATION bin)
# Under its own name in bin/ (the target keeps its short name in the build).
install(CODE [[
  set(_bin "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/bin")
  file(RENAME "${_bin}/station" "${_bin}/quorvel-station")
]])
install(DIRECTORY ${PROJECT_SOURCE_DIR}/resources/ DESTINATION share/quorvel-station/resources)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/quorvel-station.desktop DESTINATION share/applications)
install(FILES ${PROJECT_SOURCE_DIR}/resources/dk_logo.png DESTINATION share/icons/hicolor/512x512/apps
        RENAME quorvel-station.png)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/copyright DESTINATION share/doc/quorvel-station)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quorvel-station)
# The project's version and the commit it was built from, counted so that a
# later commit's package is a newer version and installs over this one:
# 1.0.0+612.g1a2b3c4d5e. Without git (a source archive) the version alone.
set(STATION_PACKAGE_VERSION ${PROJECT_VERSION})
find_package(Git QUIET)
if(GIT_FOUND)
  execute_process(COMMAND ${GIT_EXECUTABLE} -C ${PROJECT_SOURCE_DIR} rev-list --count HEAD
                  OUTPUT_VARIABLE _commits OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE _count_rc)
  execute_process(COMMAND ${GIT_EXECUTABLE} -C ${PROJECT_SOURCE_DIR} rev-parse --short=10 HEAD
                  OUTPUT_VARIABLE _commit OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE _hash_rc)
  if(_count_rc EQUAL 0 AND _hash_rc EQUAL 0 AND _commits MATCHES "^[0-9]+$" AND _commit MATCHES "^[0-9a-f]+$")
    set(STATION_PACKAGE_VERSION "${PROJECT_VERSION}+${_commits}.g${_commit}")
  endif()
endif()
set(CPACK_PACKAGE_VERSION ${STATION_PACKAGE_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Operator station for serialising parts on a fiber laser through LightBurn")
set(CPACK_PACKAGE_DESCRIPTION
    "A full-screen station that reserves each part's serial in its register, has LightBurn mark it and checks the scan.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES TRUE)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Quorvel station team")
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# What dpkg-shlibdeps can't see: Qt's platform plugins (loaded at run time),
# and the fonts the screens' text and signs are drawn with.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins, fonts-dejavu-core")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-noto-color-emoji, xdg-utils")
set(CPACK_DEBIAN_COMPRESSION_TYPE gzip)
include(CPack)
