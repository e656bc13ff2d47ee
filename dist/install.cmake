# What `cmake --install` puts where, and the Debian package built from it by CPack.
# Paths are relative to the prefix, so that an installed tree can be moved: the
# launcher finds the game and the shipped record from its own place.

# Who the game is to the desktop and to Debian.
set(KAROMIX_RELEASE_DATE 2026-12-24)
set(KAROMIX_APP_ID io.github.karomix.karomix)
set(KAROMIX_HOMEPAGE https://github.com/karomix/karomix)
set(KAROMIX_SCREENSHOT_URL https://raw.githubusercontent.com/karomix/karomix/main/data/screenshots/round.png)
set(KAROMIX_MAINTAINER "KAROMIX developers <karomix@users.noreply.github.com>")
set(KAROMIX_SUMMARY "Arcade game: keep the ball in play and score on the bricks")

set(KAROMIX_GAME_DIR lib/karomix)
set(KAROMIX_SHARE_DIR share/karomix)
set(KAROMIX_DOC_DIR share/doc/karomix)
set(dist ${CMAKE_SOURCE_DIR}/dist)
set(generated ${CMAKE_BINARY_DIR}/dist)

# Writes the launcher with the shell lines that say where the game and the shipped record are.
function(karomix_launcher output places)
  set(LAUNCHER_PLACES "${places}")
  configure_file(${dist}/karomix.sh.in ${output} @ONLY
    FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
endfunction()

function(shell_quoted out text)
  string(REPLACE "'" "'\\''" text "${text}")
  set(${out} "'${text}'" PARENT_SCOPE)
endfunction()

# The clone's launcher, for `make play`: the game from the build folder, the record from data/.
shell_quoted(build_dir "${CMAKE_BINARY_DIR}")
shell_quoted(source_record "${CMAKE_SOURCE_DIR}/data/topscore.dat")
karomix_launcher(${CMAKE_BINARY_DIR}/karomix-launcher "game_dir=${build_dir}\nshipped_record=${source_record}")

# The installed launcher, in bin/ under the prefix.
set(installed_places [=[root=$(CDPATH= cd -- "$(dirname -- "$(readlink -f -- "$0")")/.." && pwd) || fail "cannot find the folder the game is installed in"
game_dir=$root/@KAROMIX_GAME_DIR@
shipped_record=$root/@KAROMIX_SHARE_DIR@/topscore.dat]=])
string(CONFIGURE "${installed_places}" installed_places @ONLY)
karomix_launcher(${generated}/karomix "${installed_places}")

configure_file(${dist}/karomix.metainfo.xml.in ${generated}/${KAROMIX_APP_ID}.metainfo.xml @ONLY)
execute_process(COMMAND date -u -R -d ${KAROMIX_RELEASE_DATE} OUTPUT_VARIABLE KAROMIX_CHANGELOG_DATE
  OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
configure_file(${dist}/changelog.in ${generated}/changelog @ONLY)

# The copyright file in Debian's form, its licence paragraphs from the licence texts.
function(dep5_text out file first_line)
  file(READ ${file} text)
  string(FIND "${text}" "${first_line}" start)
  string(SUBSTRING "${text}" ${start} -1 text)
  string(STRIP "${text}" text)
  string(REGEX REPLACE "\n\n" "\n.\n" text "${text}")
  string(REPLACE "\n" "\n " text "${text}")
  set(${out} " ${text}" PARENT_SCOPE)
endfunction()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
  ${CMAKE_SOURCE_DIR}/LICENSE ${CMAKE_SOURCE_DIR}/LICENSE.font ${dist}/description.txt)
dep5_text(EXPAT_TEXT ${CMAKE_SOURCE_DIR}/LICENSE "Permission is hereby granted")
dep5_text(OFL_TEXT ${CMAKE_SOURCE_DIR}/LICENSE.font "SIL OPEN FONT LICENSE")
configure_file(${dist}/copyright.in ${generated}/copyright @ONLY)

# Debian keeps changelogs compressed, without a time stamp.
add_custom_command(OUTPUT ${generated}/changelog.gz
  COMMAND gzip -9 -n -c ${generated}/changelog > ${generated}/changelog.gz
  DEPENDS ${generated}/changelog VERBATIM)
add_custom_target(karomix_dist ALL DEPENDS ${generated}/changelog.gz)

install(PROGRAMS ${generated}/karomix DESTINATION bin)
install(TARGETS karomix karomix-command opening DESTINATION ${KAROMIX_GAME_DIR})
install(FILES ${CMAKE_SOURCE_DIR}/data/topscore.dat DESTINATION ${KAROMIX_SHARE_DIR})
# The desktop entry is written at install time, when the prefix is known.
install(CODE "set(template [[${dist}/karomix.desktop.in]])
  set(entry [[${KAROMIX_APP_ID}.desktop]])
  set(work_dir [[${generated}/installed]])")
install(SCRIPT ${dist}/desktop_entry.cmake)
install(FILES ${generated}/${KAROMIX_APP_ID}.metainfo.xml DESTINATION share/metainfo)
# Every size tools/make_icon.py draws.
file(GLOB icons CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/data/icons/karomix-*.png)
foreach(icon IN LISTS icons)
  string(REGEX REPLACE ".*karomix-([0-9]+)\\.png$" "\\1" size ${icon})
  install(FILES ${icon} DESTINATION share/icons/hicolor/${size}x${size}/apps RENAME karomix.png)
endforeach()
install(FILES ${CMAKE_SOURCE_DIR}/data/icons/karomix.svg DESTINATION share/icons/hicolor/scalable/apps)
# The manual page too, naming the folders under the prefix.
install(CODE "set(template [[${dist}/karomix.6.in]])
  set(work_dir [[${generated}/manual]])
  set(KAROMIX_VERSION [[${KAROMIX_VERSION}]])
  set(KAROMIX_RELEASE_DATE [[${KAROMIX_RELEASE_DATE}]])
  set(KAROMIX_GAME_DIR [[${KAROMIX_GAME_DIR}]])
  set(KAROMIX_SHARE_DIR [[${KAROMIX_SHARE_DIR}]])
  set(KAROMIX_DOC_DIR [[${KAROMIX_DOC_DIR}]])")
install(SCRIPT ${dist}/manual_page.cmake)
install(FILES ${CMAKE_SOURCE_DIR}/README.md ${CMAKE_SOURCE_DIR}/LICENSE ${CMAKE_SOURCE_DIR}/LICENSE.font
  ${generated}/copyright ${generated}/changelog.gz DESTINATION ${KAROMIX_DOC_DIR})

# `cpack -G DEB`: the package's dependencies come from the binaries' shared libraries.
set(CPACK_PACKAGE_NAME karomix)
set(CPACK_PACKAGE_VERSION ${KAROMIX_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${KAROMIX_SUMMARY}")
set(CPACK_PACKAGE_CONTACT "${KAROMIX_MAINTAINER}")
set(CPACK_STRIP_FILES ON)
set(CPACK_GENERATOR DEB)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION games)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE ${KAROMIX_HOMEPAGE})
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_PRE_BUILD_SCRIPTS ${dist}/debian_layout.cmake)
# The summary comes first, then the text of description.txt.
file(READ ${dist}/description.txt CPACK_DEBIAN_PACKAGE_DESCRIPTION)
include(CPack)
