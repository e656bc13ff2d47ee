# Run by CPack between the staged install and the package: Debian keeps the
# programs of games in /usr/games, so the launcher moves there, and the desktop
# entry names it there. It finds the rest of the game from its own place, which
# stays one folder below the prefix.
file(GLOB staged LIST_DIRECTORIES true "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*/usr/bin"
  "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/usr/bin")
foreach(bin IN LISTS staged)
  get_filename_component(usr ${bin} DIRECTORY)
  file(MAKE_DIRECTORY ${usr}/games)
  file(RENAME ${bin}/karomix ${usr}/games/karomix)
  file(GLOB entries ${usr}/share/applications/*.desktop)
  foreach(entry IN LISTS entries)
    file(READ ${entry} text)
    string(REPLACE "/usr/bin/karomix" "/usr/games/karomix" text "${text}")
    file(WRITE ${entry} "${text}")
  endforeach()
  file(GLOB left ${bin}/*)
  if(NOT left)
    file(REMOVE_RECURSE ${bin})
  endif()
endforeach()
if(NOT staged)
  message(FATAL_ERROR "no staged usr/bin under ${CPACK_TEMPORARY_INSTALL_DIRECTORY}")
endif()
